#include "devices/CurrentBoard.h"

#include "can/Bytes.h"

#include <cmath>
#include <limits>

namespace {
constexpr quint32 kStandardBase = 0x131000;
constexpr quint32 kS550Base = 0x231000;
constexpr quint32 kBootloaderBase = 0x16F81000;
constexpr quint32 kBootloaderStep = 32;
}

CurrentBoard::CurrentBoard()
    : Device(DeviceKind::CurrentBoard)
{
}

bool CurrentBoard::acceptsIdentifier(quint32 id) const
{
    const quint32 base = canId;
    if (id == base || id == base + 1 || id == base + 4)
        return true;
    if (!can::fitsOnWire(id))
        return false;
    // Besides its reply identifier the board answers next to where it takes
    // the bootloader request.
    return id == deviceToHostId()
        || id == serialIdentifier(kBootloaderBase + 1, kBootloaderStep, serialNumber);
}

quint32 CurrentBoard::deviceToHostId() const
{
    switch (adapter) {
    case StandardBoard: return serialIdentifier(kStandardBase, 2, serialNumber);
    case S550Adapter: return serialIdentifier(kS550Base, 2, serialNumber);
    default: return discoveryId;
    }
}

quint32 CurrentBoard::hostToDeviceId() const
{
    switch (adapter) {
    case StandardBoard: return serialIdentifier(kStandardBase + 1, 2, serialNumber);
    case S550Adapter: return serialIdentifier(kS550Base + 1, 2, serialNumber);
    default:
        return can::fitsOnWire(quint64(discoveryId) + 1) ? discoveryId + 1 : kInvalidIdentifier;
    }
}

quint32 CurrentBoard::bootloaderRequestId() const
{
    return serialIdentifier(kBootloaderBase, kBootloaderStep, serialNumber);
}

float CurrentBoard::filter(int index) const
{
    return isChannel(index) ? filters[index] : 0.0f;
}

void CurrentBoard::setFilter(int index, float value)
{
    if (isChannel(index))
        filters[index] = value;
}

int CurrentBoard::filterWireValue(int index) const
{
    if (!isChannel(index))
        return 200;
    // Rounded, not truncated: 0.35 is stored as a float just below 0.35 and
    // must still go out as 70.
    const double value = std::round(double(filters[index]) * wireScale());
    if (std::isnan(value))
        return 0;
    return int(qBound(double(std::numeric_limits<int>::min()), value,
                      double(std::numeric_limits<int>::max())));
}

void CurrentBoard::setFiltersFromFrame(const quint8 *data)
{
    if (!data)
        return;
    for (int i = 0; i < kChannelCount; ++i)
        filters[i] = float(data[i + 1] / wireScale());
}
