#pragma once

// Record of an 8-port pressure module: port pressures and voltages, supply and temperature.

#include "devices/MeasuringDevice.h"

class Baro : public MeasuringDevice<Baro, DeviceKind::Baro>
{
public:
    enum CanMode : quint8 { PressureMode = 0, VoltageMode = 1, BothMode = 2 };

    // Where the module takes its commands: bit rate and zero on the first, the
    // configuration on the second.
    static constexpr quint32 kCommandId = 0x008;
    static constexpr quint32 kConfigurationId = 0x009;
    // Its discovery reply; the request is in the family table.
    static constexpr quint32 kDiscoveryReplyId = 0x006;

    // Its discovery reply carries the rate index, CAN mode and flag bits as the
    // configuration, the version at byte 3 and the serial number at 4; modules before
    // version 1.51 belong to the previous program.
    static constexpr ReplyFormat kReplyFormat{4, 3, 151};
    // A reply of all zeros names no module.
    static bool namesModule(const Reply &reply) { return reply.serial != 0 || reply.canId != 0; }

    // The configuration command from the record's identifier, rate, mode and flag.
    CANMessage configurationCommand(quint16 sessionKey) const;

    bool acceptsIdentifier(quint32 id) const override;

    // Decodes one data frame; true when a complete set of port values has arrived.
    bool decodeFrame(quint32 id, const quint8 *data);

    quint8 canMode = PressureMode;
    quint8 transmitRateIndex = 0;
    quint8 configFlag = 0;
    double batteryVoltage = 0.0;
    double boardTemperature = 0.0;
    double pressure[8] = {};
    double voltage[8] = {};

private:
    void takeReplyConfiguration(quint8 configuration) override;
};
