#pragma once

// Record of an 8-channel temperature module in its E888 emulation or standard modes.

#include "devices/Device.h"

class KV8 : public Device
{
public:
    // 0..3 are the E888 emulation modes on the fixed identifiers 0x0F0, 0x0F4,
    // 0x0F8 and 0x0FC.
    enum OutputMode : quint8 { StandardCelsius = 4, StandardMillivolts = 5 };

    KV8();

    bool acceptsIdentifier(quint32 id) const override;

    // Decodes one data frame; true when a complete set of channel values has arrived.
    bool decodeFrame(quint32 id, const quint8 *data);

    // Milliseconds between the module's frames for a transmit-rate index.
    static int transmitPeriodMs(int rateIndex);

    quint8 outputMode = 0;
    double boardTemperature = 0.0;
    double batteryVoltage = 0.0;
    double channels[8] = {}; // degrees Celsius, or millivolts in StandardMillivolts

private:
    bool isE888Mode() const { return outputMode < StandardCelsius; }
    bool decodeE888Channels(const quint8 *data);
};
