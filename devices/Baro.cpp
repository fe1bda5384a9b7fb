#include "devices/Baro.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"

void Baro::takeReplyConfiguration(quint8 configuration)
{
    transmitRateIndex = configuration & 0x07;
    canMode = (configuration >> 3) & 0x03;
    configFlag = (configuration >> 5) & 0x01;
}

CANMessage Baro::configurationCommand(quint16 sessionKey) const
{
    CANMessage frame = CANMessage::make(kConfigurationId);
    can::putBigEndian16(frame.data, canId);
    frame.data[2] = quint8((canMode << 3) | transmitRateIndex);
    can::putBigEndian16(frame.data + 3, quint16(serialNumber & 0xFFFF));
    frame.data[5] = configFlag;
    can::putBigEndian16(frame.data + 6, sessionKey);
    return frame;
}

bool Baro::acceptsIdentifier(quint32 id) const
{
    return isInDataBlock(id, canMode == BothMode ? 4 : 2);
}

bool Baro::decodeFrame(quint32 id, const quint8 *data)
{
    if (!data || id < canId)
        return false;

    auto fourPairs = [data](double *target) {
        for (int i = 0; i < 4; ++i)
            target[i] = signedPair(data, 2 * i) / 1000.0;
    };

    switch (id - canId) {
    case 0:
        if (canMode == VoltageMode)
            fourPairs(voltage);
        else if (canMode == PressureMode || canMode == BothMode)
            fourPairs(pressure);
        return false;
    case 1:
        if (canMode == VoltageMode) {
            fourPairs(voltage + 4);
            return true;
        }
        if (canMode == PressureMode || canMode == BothMode) {
            fourPairs(pressure + 4);
            // In "both" mode the voltages follow on B + 3 and B + 4.
            return canMode == PressureMode;
        }
        return false;
    case 2:
        batteryVoltage = signedPair(data, 0) / 1000.0;
        boardTemperature = signedPair(data, 2) / 10.0;
        return false;
    case 3:
        fourPairs(voltage);
        return false;
    case 4:
        fourPairs(voltage + 4);
        return true;
    default:
        return false;
    }
}
