#pragma once

// Record of an 8-channel temperature module in its E888 emulation or standard modes.

#include "devices/MeasuringDevice.h"

class KV8 : public MeasuringDevice<KV8, DeviceKind::KV8>
{
public:
    // 0..3 are the E888 emulation modes on the fixed identifiers 0x0F0, 0x0F4,
    // 0x0F8 and 0x0FC.
    enum OutputMode : quint8 { StandardCelsius = 4, StandardMillivolts = 5 };

    // Configuration and bit-rate commands go to this identifier.
    static constexpr quint32 kConfigurationId = 0x011;
    // Its discovery reply.
    static constexpr quint32 kDiscoveryReplyId = 0x008;
    // The E888 modes send on fixed identifiers: 0x0F0 + 4 x mode.
    static constexpr quint8 kLastE888Mode = 3;

    // Its discovery reply carries the output mode as the configuration, the version at
    // byte 3 and the serial number at 4; modules before version 1.47 belong to the
    // previous program.
    static constexpr ReplyFormat kReplyFormat{4, 3, 147};

    // The configuration command from the record's mode and identifier, with the
    // transmit period in milliseconds (E888 modes: 0x0001, their rate is fixed).
    CANMessage configurationCommand(quint16 periodMs) const;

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
    void takeReplyConfiguration(quint8 configuration) override;
    bool isE888Mode() const { return outputMode < StandardCelsius; }
    bool decodeE888Channels(const quint8 *data);
};
