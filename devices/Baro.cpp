#include "devices/Baro.h"

Baro::Baro()
    : Device(DeviceKind::Baro)
{
}

bool Baro::acceptsIdentifier(quint32 id) const
{
    // Wide arithmetic: a base near the top of the 11-bit space must not wrap.
    const quint32 base = canId;
    const quint32 last = base + (canMode == BothMode ? 4 : 2);
    return id >= base && id <= last;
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
