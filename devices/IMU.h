#pragma once

// Record of an IMU: three accelerations, three rotation rates and the filter settings.

#include "devices/Device.h"

class IMU : public Device
{
public:
    // Two identifiers (B accelerations, B + 1 rates), or one identifier with
    // the kind of values told by the first data byte.
    enum CanMode : qint32 { TwoIdentifiers = 0, OneIdentifier = 1 };
    enum Result { NotUsed = -1, AccelerationsUpdated = 0, RatesUpdated = 1 };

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
