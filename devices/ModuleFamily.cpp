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

// A measuring module: asked by `request` on `requestId`, it answers on `replyId` with
// the session key. Then the window's box for one too old for this program, and its
// tab's title.
ModuleFamily measuring(DeviceKind kind, const char *name, quint32 requestId, const char *request,
                       quint32 replyId, const char *oldTitle, const char *oldText,
                       const char *tabTitle)
{
    return {kind, name, requestId, request, replyId, nullptr, oldTitle, oldText, tabTitle};
}

// A family with a bootloader of its own: the device code's four letters, the flash
// panel's type and the firmware's name.
ModuleFamily withFirmware(ModuleFamily family, const char (&letters)[5], int type,
                          const char *firmwareName)
{
    family.firmwareCode = code(letters);
    family.firmwareType = type;
    family.firmwareName = firmwareName;
    return family;
}

// An announcing module without a panel: its three letters and identifier base, its
// firmware, then the window's firmware prompt and log line.
ModuleFamily announcing(DeviceKind kind, const char *name, const char *letters, quint32 base,
                        const char (&firmware)[5], int type, const char *firmwareName,
                        const char *promptTitle, const char *promptText, const char *log)
{
    ModuleFamily f = withFirmware({kind, name}, firmware, type, firmwareName);
    f.announcement = letters;
    f.announcementBase = base;
    f.promptTitle = promptTitle;
    f.promptText = promptText;
    f.announcementLog = log;
    return f;
}

// The current board is asked with a check byte and no key, answers with a word (and
// check byte), and also announces.
ModuleFamily currentBoard()
{
    ModuleFamily f = measuring(DeviceKind::CurrentBoard, "PX Current", 0x00A, "HELOBRO", 0x012,
                               nullptr, nullptr, nullptr);
    f.discoveryReplyWord = "COOLBRO";
    f.announcement = "CUR";
    return withFirmware(f, "CURB", 1, "Pavex 6 Channel Current Sensing Device");
}

QVector<ModuleFamily> makeTable()
{
    return {
        // The measuring modules, in the order the window's discovery cycle asks them.
        measuring(DeviceKind::IMU, "IMU", 0x006, "IMUDIS", IMU::kDiscoveryReplyId,
                  QT_TRANSLATE_NOOP("Manager", "Incompatible IMU"),
                  QT_TRANSLATE_NOOP("Manager", "An IMU was found on the bus, however it is older than version "
                                               "2.0 and must be managed using the previous version of Pavex "
                                               "Manager."),
                  QT_TRANSLATE_NOOP("Manager", "IMU: %1")),
        measuring(DeviceKind::KV8, "KV8", 0x009, "PXKV8D", KV8::kDiscoveryReplyId,
                  QT_TRANSLATE_NOOP("Manager", "Incompatible KV8"),
                  QT_TRANSLATE_NOOP("Manager", "A KV8 was found on the bus, however it is older than version "
                                               "2.0 and must be managed using the previous version of Pavex "
                                               "Manager."),
                  QT_TRANSLATE_NOOP("Manager", "KV8: %1")),
        measuring(DeviceKind::Baro, "Baro8", 0x006, "BARODS", Baro::kDiscoveryReplyId,
                  QT_TRANSLATE_NOOP("Manager", "Incompatible Baro8"),
                  QT_TRANSLATE_NOOP("Manager", "An Baro8 was found on the bus, however it is older than version "
                                               "2.0 and must be managed using the previous version of Pavex "
                                               "Manager."),
                  QT_TRANSLATE_NOOP("Manager", "Baro8: %1")),
        currentBoard(),

        // Announcing modules without a panel.
        announcing(DeviceKind::LeaderLight, "leader light", "KOL", 0x101000, "KOLL", 3, "Kora Leader Light",
                   QT_TRANSLATE_NOOP("Manager", "LL Flash"),
                   QT_TRANSLATE_NOOP("Manager", "Discovered a new leader light with serial number %1, update "
                                                "firmware?"),
                   "LL DISC"),
        announcing(DeviceKind::PXMXU, "PXMXU", "PMX", 0x201000, "PMXU", 4, "PX MXU",
                   QT_TRANSLATE_NOOP("Manager", "PMXU Flash"),
                   QT_TRANSLATE_NOOP("Manager", "Discovered a new PXMXU with serial number %1, update firmware? "
                                                "If you would like to update the settigns on a compatible MXU "
                                                "device, click No. Device auto-detection will be done after "
                                                "this prompt."),
                   "PMXU DISC"),
        announcing(DeviceKind::PXCanIso, "PX CAN Isolation device", "PCI", 0x301000, "PXCI", 5,
                   "PX Can Isolation", QT_TRANSLATE_NOOP("Manager", "PX CAN Iso Flash"),
                   QT_TRANSLATE_NOOP("Manager", "Discovered a new PX CAN Isolation device with serial number "
                                                "%1, update firmware?"),
                   "PXCANISO DISC"),
        announcing(DeviceKind::PXC7Adapter, "C7 Adapter", "C7A", 0x401000, "C7AD", 6, "C7 Adapter",
                   QT_TRANSLATE_NOOP("Manager", "C7 Adapter Flash"),
                   QT_TRANSLATE_NOOP("Manager", "Discovered a new C7 Adapter device with serial number %1, "
                                                "update firmware?"),
                   "C7 ADAPTER"),

        // Firmware only: the S550 adapter is a current board with a bootloader of its own kind.
        withFirmware({DeviceKind::CurrentBoard, "S550 Adapter"}, "S550", 2, "S550 Mustang Adapter"),
    };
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

QString kindName(DeviceKind kind)
{
    const ModuleFamily *family = byKind(kind);
    return QLatin1String(family ? family->displayName : "?");
}

QString moduleName(const Device &device)
{
    return QStringLiteral("%1 %2").arg(kindName(device.kind())).arg(device.serialNumber);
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
