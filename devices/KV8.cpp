#include "devices/KV8.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"

void KV8::takeReplyConfiguration(quint8 configuration)
{
    outputMode = configuration;
    // The E888 modes talk on their fixed identifiers whatever CAN ID the reply gave.
    if (outputMode <= kLastE888Mode)
        canId = quint16(0x0F0 + 4 * outputMode);
}

CANMessage KV8::configurationCommand(quint16 periodMs) const
{
    CANMessage frame = CANMessage::make(kConfigurationId);
    can::putBigEndian16(frame.data, periodMs);
    can::putBigEndian16(frame.data + 2, quint16(serialNumber & 0xFFFF));
    frame.data[4] = outputMode;
    can::putBigEndian16(frame.data + 5, canId);
    frame.data[7] = 0x00;
    return frame;
}

bool KV8::acceptsIdentifier(quint32 id) const
{
    return isInDataBlock(id, isE888Mode() ? 1 : 2);
}

int KV8::transmitPeriodMs(int rateIndex)
{
    switch (rateIndex) {
    case 1: return 50;
    case 2: return 100;
    case 3: return 200;
    case 4: return 1000;
    case 5: return 10000;
    case 6: return 30000;
    case 7: return 60000;
    default: return 20;
    }
}

bool KV8::decodeE888Channels(const quint8 *data)
{
    // An E888 frame carries one or two channels, picked by the selector in byte 0;
    // an unknown selector reads as the first pair of channels.
    switch (data[0]) {
    case 0x20:
        channels[2] = unsignedPair(data, 4) * 0.25;
        channels[3] = unsignedPair(data, 6) * 0.25;
        return false;
    case 0x40:
        channels[4] = unsignedPair(data, 4) * 0.25;
        channels[5] = unsignedPair(data, 6) * 0.25;
        return false;
    case 0x60:
        channels[6] = unsignedPair(data, 2) * 0.25;
        return false;
    case 0x80:
        channels[7] = unsignedPair(data, 2) * 0.25;
        return true;
    default:
        channels[0] = unsignedPair(data, 4) * 0.25;
        channels[1] = unsignedPair(data, 6) * 0.25;
        return false;
    }
}

bool KV8::decodeFrame(quint32 id, const quint8 *data)
{
    if (!data || id < canId)
        return false;

    const double factor = outputMode == StandardCelsius ? 0.1 : 1.0;
    auto fourPairs = [&](double *target) {
        for (int i = 0; i < 4; ++i)
            target[i] = unsignedPair(data, 2 * i) * factor;
    };

    switch (id - canId) {
    case 0:
        if (isE888Mode())
            return decodeE888Channels(data);
        fourPairs(channels);
        return false;
    case 1:
        if (!isE888Mode()) {
            fourPairs(channels + 4);
            return true;
        }
        switch (data[0] >> 4) {
        case 0:
            boardTemperature = unsignedPair(data, 4) / 10.0;
            break;
        case 1:
            batteryVoltage = unsignedPair(data, 6) / 100.0;
            break;
        default:
            break;
        }
        return false;
    case 2:
        // Status frame; the module tags it with its serial number.
        if (quint32(unsignedPair(data, 0)) == serialNumber) {
            batteryVoltage = unsignedPair(data, 4) / 1000.0;
            boardTemperature = unsignedPair(data, 6) / 15.55;
        }
        return false;
    default:
        return false;
    }
}
