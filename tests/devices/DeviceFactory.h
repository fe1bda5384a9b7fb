#pragma once

// Builds a record of any kind with its mode field (CAN mode, output mode, adapter) set.

#include "devices/Baro.h"
#include "devices/CurrentBoard.h"
#include "devices/IMU.h"
#include "devices/KV8.h"
#include "devices/LeaderLight.h"
#include "devices/PXC7Adapter.h"
#include "devices/PXCanIso.h"
#include "devices/PXMXU.h"

#include <memory>

namespace devicetest {

inline std::unique_ptr<Device> makeDevice(DeviceKind kind, quint16 canId = 0, int mode = 0,
                                          quint32 serial = 0)
{
    std::unique_ptr<Device> d;
    switch (kind) {
    case DeviceKind::IMU: {
        auto r = std::make_unique<IMU>();
        r->canMode = mode;
        d = std::move(r);
        break;
    }
    case DeviceKind::KV8: {
        auto r = std::make_unique<KV8>();
        r->outputMode = quint8(mode);
        d = std::move(r);
        break;
    }
    case DeviceKind::Baro: {
        auto r = std::make_unique<Baro>();
        r->canMode = quint8(mode);
        d = std::move(r);
        break;
    }
    case DeviceKind::CurrentBoard: {
        auto r = std::make_unique<CurrentBoard>();
        r->adapter = mode;
        d = std::move(r);
        break;
    }
    case DeviceKind::LeaderLight: d = std::make_unique<LeaderLight>(); break;
    case DeviceKind::PXMXU: d = std::make_unique<PXMXU>(); break;
    case DeviceKind::PXCanIso: d = std::make_unique<PXCanIso>(); break;
    case DeviceKind::PXC7Adapter: d = std::make_unique<PXC7Adapter>(); break;
    case DeviceKind::None: break;
    }
    if (d) {
        d->canId = canId;
        d->serialNumber = serial;
    }
    return d;
}

} // namespace devicetest

Q_DECLARE_METATYPE(DeviceKind)
