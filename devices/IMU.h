#pragma once

// Record of an IMU: three accelerations, three rotation rates and the filter settings.

#include "devices/Device.h"

class CANMessage;

class IMU : public Device
{
public:
    // Two identifiers (B accelerations, B + 1 rates), or one identifier with
    // the kind of values told by the first data byte.
    enum CanMode : qint32 { TwoIdentifiers = 0, OneIdentifier = 1 };
    enum Result { NotUsed = -1, AccelerationsUpdated = 0, RatesUpdated = 1 };

    // Commands (configuration ranges, bit rate, zero) and filters go to these.
    static constexpr quint32 kCommandId = 0x008;
    static constexpr quint32 kFilterId = 0x015;
    // Its discovery reply, then the two halves of its filter configuration.
    static constexpr quint32 kDiscoveryReplyId = 0x007;
    static constexpr quint32 kConfigurationReplyId = 0x014;

    // What a module says of itself in its discovery reply.
    struct Reply
    {
        quint16 canId = 0;
        quint8 configuration = 0; // ranges and CAN mode bits
        quint16 serial = 0;
        quint8 versionByte = 0; // version x 100
    };
    static Reply readReply(const CANMessage &frame);
    // Modules before version 2.00 belong to the previous program.
    static bool isSupported(const Reply &reply) { return reply.versionByte >= 200; }
    void takeReply(const Reply &reply);

    // The two halves of the filter configuration reply: part 0 (lateral and gyro
    // filters) and part 1 (longitudinal and vertical) carry the serial number at
    // different places. False for any other part.
    static bool configurationSerial(const CANMessage &frame, quint16 *serial);
    // Takes one half; true once the second half is in (configReceived).
    bool takeConfiguration(const CANMessage &frame);

    // Configuration from the record: ranges and identifier, then the filters.
    CANMessage rangesCommand(quint16 sessionKey) const;
    CANMessage filtersCommand(quint16 sessionKey) const;
    // Asks the module to zero itself.
    CANMessage zeroCommand(quint16 sessionKey) const;

    static constexpr DeviceKind kKind = DeviceKind::IMU;

    IMU();

    bool acceptsIdentifier(quint32 id) const override;

    // Decodes one data frame: 0 accelerations updated, 1 rates updated, -1 not used.
    int decodeFrame(quint32 id, const quint8 *data);

    qint32 accelRange = 0;
    qint32 gyroRange = 0;
    qint32 canMode = TwoIdentifiers;
    double accelerations[3] = {}; // g: lateral, longitudinal, vertical
    double rates[3] = {};         // yaw, pitch, roll
    quint8 filterSettings[4] = {}; // lateral, longitudinal, vertical, gyro

private:
    void readAccelerations(const quint8 *data, int at);
    void readRates(const quint8 *data, int at);
};
