#pragma once

// Record of an 8-port pressure module: port pressures and voltages, supply and temperature.

#include "devices/Device.h"

class Baro : public Device
{
public:
    enum CanMode : quint8 { PressureMode = 0, VoltageMode = 1, BothMode = 2 };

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
