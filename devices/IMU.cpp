#include "devices/IMU.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"

void IMU::takeReplyConfiguration(quint8 configuration)
{
    accelRange = configuration & 0x03;
    gyroRange = (configuration >> 2) & 0x03;
    canMode = (configuration >> 4) & 0x01;
}

bool IMU::configurationSerial(const CANMessage &frame, quint16 *serial)
{
    if (frame.data[0] == 0)
        *serial = can::bigEndian16(frame.data + 3);
    else if (frame.data[0] == 1)
        *serial = can::bigEndian16(frame.data + 4);
    else
        return false;
    return true;
}

bool IMU::takeConfiguration(const CANMessage &frame)
{
    if (frame.data[0] == 0) {
        filterSettings[0] = frame.data[1]; // lateral
        filterSettings[3] = frame.data[2]; // rate (gyro)
        return false;
    }
    filterSettings[1] = frame.data[1]; // longitudinal
    filterSettings[2] = frame.data[2]; // vertical
    configReceived = true;
    return true;
}

CANMessage IMU::rangesCommand(quint16 sessionKey) const
{
    CANMessage frame = CANMessage::make(kCommandId);
    can::putBigEndian16(frame.data, canId);
    frame.data[2] = quint8(canMode * 16 + gyroRange * 4 + accelRange);
    can::putBigEndian16(frame.data + 3, quint16(serialNumber & 0xFFFF));
    frame.data[5] = 0xFF;
    can::putBigEndian16(frame.data + 6, sessionKey);
    return frame;
}

CANMessage IMU::filtersCommand(quint16 sessionKey) const
{
    CANMessage frame = CANMessage::make(kFilterId);
    for (int i = 0; i < 4; ++i)
        frame.data[i] = filterSettings[i];
    can::putBigEndian16(frame.data + 4, quint16(serialNumber & 0xFFFF));
    can::putBigEndian16(frame.data + 6, sessionKey);
    return frame;
}

CANMessage IMU::zeroCommand(quint16 sessionKey) const
{
    CANMessage frame = CANMessage::make(kCommandId);
    frame.data[0] = 0x00;
    frame.data[1] = 0x02;
    frame.data[2] = 0x04;
    can::putBigEndian16(frame.data + 3, quint16(serialNumber & 0xFFFF));
    frame.data[5] = 0x06;
    can::putBigEndian16(frame.data + 6, sessionKey);
    return frame;
}

bool IMU::acceptsIdentifier(quint32 id) const
{
    const quint32 base = canId;
    return id == base || (canMode == TwoIdentifiers && id == base + 1);
}

void IMU::readAccelerations(const quint8 *data, int at)
{
    for (int i = 0; i < 3; ++i)
        accelerations[i] = signedPair(data, at + 2 * i) / 1000.0;
}

void IMU::readRates(const quint8 *data, int at)
{
    for (int i = 0; i < 3; ++i)
        rates[i] = signedPair(data, at + 2 * i) / 2.8;
}

int IMU::decodeFrame(quint32 id, const quint8 *data)
{
    if (!data)
        return NotUsed;

    const quint32 base = canId;
    if (canMode == TwoIdentifiers) {
        if (id == base) {
            readAccelerations(data, 0);
            return AccelerationsUpdated;
        }
        if (id == base + 1) {
            readRates(data, 0);
            return RatesUpdated;
        }
        return NotUsed;
    }

    if (canMode == OneIdentifier) {
        // Routing has already matched the identifier; byte 0 tells the values apart.
        switch (data[0]) {
        case 0:
            readAccelerations(data, 2);
            return AccelerationsUpdated;
        case 1:
            readRates(data, 2);
            return RatesUpdated;
        default:
            return NotUsed;
        }
    }
    return NotUsed;
}
