#include "devices/ModuleFamily.h"

#include "devices/Baro.h"
#include "devices/IMU.h"
#include "devices/KV8.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"

#include <QtGlobal>

#include <cstring>

namespace families {

namespace {

// Package and bootloader device codes: the four letters as written, the first in the
// top byte ("KOLL" is 0x4B4F4C4C; a little-endian field then holds "LLOK").
constexpr quint32 code(const char (&letters)[5])
{
    return quint32(quint8(letters[0])) << 24 | quint32(quint8(letters[1])) << 16
         | quint32(quint8(letters[2])) << 8 | quint32(quint8(letters[3]));
}

QVector<ModuleFamily> makeTable()
{
    QVector<ModuleFamily> rows;
    ModuleFamily f;

    // The measuring modules, in the order the window's discovery cycle asks them.
    f = {};
    f.kind = DeviceKind::IMU;
    f.displayName = "IMU";
    f.discoveryRequestId = 0x006;
    f.discoveryRequest = "IMUDIS";
    f.discoveryReplyId = IMU::kDiscoveryReplyId;
    rows.append(f);

    f = {};
    f.kind = DeviceKind::KV8;
    f.displayName = "KV8";
    f.discoveryRequestId = 0x009;
    f.discoveryRequest = "PXKV8D";
    f.discoveryReplyId = KV8::kDiscoveryReplyId;
    rows.append(f);

    f = {};
    f.kind = DeviceKind::Baro;
    f.displayName = "Baro8";
    f.discoveryRequestId = 0x006;
    f.discoveryRequest = "BARODS";
    f.discoveryReplyId = Baro::kDiscoveryReplyId;
    rows.append(f);

    // The current board is asked with a check byte and no key, and also announces.
    f = {};
    f.kind = DeviceKind::CurrentBoard;
    f.displayName = "PX Current";
    f.discoveryRequestId = 0x00A;
    f.discoveryRequest = "HELOBRO";
    f.discoveryReplyId = 0x012;
    f.discoveryReplyWord = "COOLBRO";
    f.announcement = "CUR";
    f.firmwareCode = code("CURB");
    f.firmwareType = 1;
    f.firmwareName = "Pavex 6 Channel Current Sensing Device";
    rows.append(f);

    // Announcing modules without a panel.
    f = {};
    f.kind = DeviceKind::LeaderLight;
    f.displayName = "leader light";
    f.announcement = "KOL";
    f.announcementBase = 0x101000;
    f.firmwareCode = code("KOLL");
    f.firmwareType = 3;
    f.firmwareName = "Kora Leader Light";
    f.promptTitle = QT_TRANSLATE_NOOP("Manager", "LL Flash");
    f.promptText = QT_TRANSLATE_NOOP(
        "Manager", "Discovered a new leader light with serial number %1, update firmware?");
    f.announcementLog = "LL DISC";
    rows.append(f);

    f = {};
    f.kind = DeviceKind::PXMXU;
    f.displayName = "PXMXU";
    f.announcement = "PMX";
    f.announcementBase = 0x201000;
    f.firmwareCode = code("PMXU");
    f.firmwareType = 4;
    f.firmwareName = "PX MXU";
    f.promptTitle = QT_TRANSLATE_NOOP("Manager", "PMXU Flash");
    f.promptText = QT_TRANSLATE_NOOP(
        "Manager",
        "Discovered a new PXMXU with serial number %1, update firmware? If you would like to "
        "update the settigns on a compatible MXU device, click No. Device auto-detection will "
        "be done after this prompt.");
    f.announcementLog = "PMXU DISC";
    rows.append(f);

    f = {};
    f.kind = DeviceKind::PXCanIso;
    f.displayName = "PX CAN Isolation device";
    f.announcement = "PCI";
    f.announcementBase = 0x301000;
    f.firmwareCode = code("PXCI");
    f.firmwareType = 5;
    f.firmwareName = "PX Can Isolation";
    f.promptTitle = QT_TRANSLATE_NOOP("Manager", "PX CAN Iso Flash");
    f.promptText = QT_TRANSLATE_NOOP(
        "Manager",
        "Discovered a new PX CAN Isolation device with serial number %1, update firmware?");
    f.announcementLog = "PXCANISO DISC";
    rows.append(f);

    f = {};
    f.kind = DeviceKind::PXC7Adapter;
    f.displayName = "C7 Adapter";
    f.announcement = "C7A";
    f.announcementBase = 0x401000;
    f.firmwareCode = code("C7AD");
    f.firmwareType = 6;
    f.firmwareName = "C7 Adapter";
    f.promptTitle = QT_TRANSLATE_NOOP("Manager", "C7 Adapter Flash");
    f.promptText = QT_TRANSLATE_NOOP(
        "Manager", "Discovered a new C7 Adapter device with serial number %1, update firmware?");
    f.announcementLog = "C7 ADAPTER";
    rows.append(f);

    // Firmware only: the S550 adapter is a current board with a bootloader of its own kind.
    f = {};
    f.kind = DeviceKind::CurrentBoard;
    f.displayName = "S550 Adapter";
    f.firmwareCode = code("S550");
    f.firmwareType = 2;
    f.firmwareName = "S550 Mustang Adapter";
    rows.append(f);

    return rows;
}

} // namespace

const QVector<ModuleFamily> &all()
{
    static const QVector<ModuleFamily> table = makeTable();
    return table;
}

const ModuleFamily *byKind(DeviceKind kind)
{
    for (const ModuleFamily &f : all()) {
        if (f.kind == kind)
            return &f;
    }
    return nullptr;
}

const ModuleFamily *byFirmwareCode(quint32 firmwareCode)
{
    for (const ModuleFamily &f : all()) {
        if (f.firmwareCode != 0 && f.firmwareCode == firmwareCode)
            return &f;
    }
    return nullptr;
}

const ModuleFamily *byFirmwareType(int type)
{
    for (const ModuleFamily &f : all()) {
        if (f.firmwareType != 0 && f.firmwareType == type)
            return &f;
    }
    return nullptr;
}

const ModuleFamily *byAnnouncement(const CANMessage &frame)
{
    if (!frame.checksumOk())
        return nullptr;
    for (const ModuleFamily &f : all()) {
        if (f.announcement && frame.startsWith(QLatin1String(f.announcement)))
            return &f;
    }
    return nullptr;
}

quint32 announcedSerial(const CANMessage &frame)
{
    return can::littleEndian32(frame.data + 3);
}

CANMessage discoveryRequest(const ModuleFamily &family, quint16 sessionKey)
{
    CANMessage msg = CANMessage::make(family.discoveryRequestId);
    const char *word = family.discoveryRequest ? family.discoveryRequest : "";
    const int n = int(std::strlen(word));
    msg.setData(reinterpret_cast<const quint8 *>(word), n);
    if (n >= 7) {
        // Seven letters leave room only for the check byte.
        msg.setChecksum();
    } else {
        can::putBigEndian16(msg.data + 6, sessionKey);
    }
    return msg;
}

quint16 replyKey(const CANMessage &frame)
{
    return can::bigEndian16(frame.data + 6);
}

} // namespace families
