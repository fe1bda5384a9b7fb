#include "devices/IMU.h"

IMU::IMU()
    : Device(DeviceKind::IMU)
{
}

bool IMU::acceptsIdentifier(quint32 id) const
{
    const quint32 base = canId;
    return id == base || (canMode == TwoIdentifiers && id == base + 1);
}

void IMU::readAccelerations(const quint8 *data, int at)
{
    for (int i = 0; i < 3; ++i)
        accelerations[i] = signedPair(data, at + 2 * i) / 1000.0;
}

void IMU::readRates(const quint8 *data, int at)
{
    for (int i = 0; i < 3; ++i)
        rates[i] = signedPair(data, at + 2 * i) / 2.8;
}

int IMU::decodeFrame(quint32 id, const quint8 *data)
{
    if (!data)
        return NotUsed;

    const quint32 base = canId;
    if (canMode == TwoIdentifiers) {
        if (id == base) {
            readAccelerations(data, 0);
            return AccelerationsUpdated;
        }
        if (id == base + 1) {
            readRates(data, 0);
            return RatesUpdated;
        }
        return NotUsed;
    }

    if (canMode == OneIdentifier) {
        // Routing has already matched the identifier; byte 0 tells the values apart.
        switch (data[0]) {
        case 0:
            readAccelerations(data, 2);
            return AccelerationsUpdated;
        case 1:
            readRates(data, 2);
            return RatesUpdated;
        default:
            return NotUsed;
        }
    }
    return NotUsed;
}
