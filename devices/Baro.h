#pragma once

// Record of an 8-port pressure module: port pressures and voltages, supply and temperature.

#include "devices/Device.h"

class CANMessage;

class Baro : public Device
{
public:
    enum CanMode : quint8 { PressureMode = 0, VoltageMode = 1, BothMode = 2 };

    // Where the module takes its commands: bit rate and zero on the first, the
    // configuration on the second.
    static constexpr quint32 kCommandId = 0x008;
    static constexpr quint32 kConfigurationId = 0x009;
    // Its discovery reply; the request is in the family table.
    static constexpr quint32 kDiscoveryReplyId = 0x006;

    // What a module says of itself in its discovery reply.
    struct Reply
    {
        quint16 canId = 0;
        quint8 configuration = 0; // rate index, CAN mode and flag bits
        quint8 versionByte = 0;   // version x 100
        quint16 serial = 0;
    };
    static Reply readReply(const CANMessage &frame);
    // Modules before version 1.51 belong to the previous program. Compared as the
    // byte: 151 / 100 as a float lies just below 1.51.
    static bool isSupported(const Reply &reply) { return reply.versionByte >= 151; }
    // A reply of all zeros names no module.
    static bool namesModule(const Reply &reply) { return reply.serial != 0 || reply.canId != 0; }
    void takeReply(const Reply &reply);

    // The configuration command from the record's identifier, rate, mode and flag.
    CANMessage configurationCommand(quint16 sessionKey) const;

    static constexpr DeviceKind kKind = DeviceKind::Baro;

    Baro();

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
};
