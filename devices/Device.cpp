#include "devices/Device.h"

#include "can/Bytes.h"
#include "can/CANControl.h"
#include "can/CANMessage.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcDevices, "pavex.devices")

Device::Device(DeviceKind kind)
    : m_kind(kind)
{
}

Device::~Device() = default;

QString Device::canIdText() const
{
    return QStringLiteral("0x%1").arg(canId, 0, 16);
}

quint32 Device::serialIdentifier(quint32 base, quint32 step, quint32 serial)
{
    const quint64 id = quint64(base) + quint64(step) * quint64(serial);
    return can::fitsOnWire(id) ? quint32(id) : kInvalidIdentifier;
}

qint16 Device::signedPair(const quint8 *data, int at)
{
    return qint16(unsignedPair(data, at));
}

quint16 Device::unsignedPair(const quint8 *data, int at)
{
    Q_ASSERT(at >= 0 && at <= 6);
    return can::bigEndian16(data + at);
}

bool Device::isOnSerialPair(quint32 base, quint32 id) const
{
    return can::fitsOnWire(id)
        && (id == serialIdentifier(base, 2, serialNumber)
            || id == serialIdentifier(base + 1, 2, serialNumber));
}

quint32 Device::serialPairToModule(quint32 base) const
{
    return serialIdentifier(base + 1, 2, serialNumber);
}

CANMessage bitRateCommand(quint32 identifier, quint8 bitRateIndex, quint16 sessionKey)
{
    CANMessage frame = CANMessage::make(identifier);
    const char command[] = "CANSP";
    std::memcpy(frame.data, command, 5);
    frame.data[5] = bitRateIndex;
    can::putBigEndian16(frame.data + 6, sessionKey);
    return frame;
}

void sendBootloaderRequest(quint32 identifier, CANControl *controller)
{
    if (!controller)
        return;
    // The bus refuses such a frame and the refusal would end the connection.
    if (!can::fitsOnWire(identifier)) {
        qCDebug(lcDevices) << "bootloader request not sent: identifier" << Qt::hex
                           << identifier << "does not fit in 29 bits";
        return;
    }
    CANMessage msg = CANMessage::make(identifier);
    static const char kRequest[8] = {'Z', '1', '9', 'D', 'V', 'C', '5', 'K'};
    msg.setData(reinterpret_cast<const quint8 *>(kRequest));
    controller->send(-1, msg);
}
