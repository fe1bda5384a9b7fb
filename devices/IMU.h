#pragma once

// Record of an IMU: three accelerations, three rotation rates and the filter settings.

#include "devices/MeasuringDevice.h"

class IMU : public MeasuringDevice<IMU, DeviceKind::IMU>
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

    // Its discovery reply carries the ranges and CAN mode bits as the configuration,
    // the serial number at byte 3 and the version at 5; modules before version 2.00
    // belong to the previous program.
    static constexpr ReplyFormat kReplyFormat{3, 5, 200};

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
    void takeReplyConfiguration(quint8 configuration) override;
    void readAccelerations(const quint8 *data, int at);
    void readRates(const quint8 *data, int at);
};
