#include "devices/AnnouncingDevice.h"

#include "devices/ModuleFamily.h"

AnnouncingDevice::AnnouncingDevice(DeviceKind kind)
    : Device(kind)
{
    // Looked up once: every received frame asks each record whether it is its own.
    if (const ModuleFamily *family = families::byKind(kind))
        m_base = family->announcementBase;
}

bool AnnouncingDevice::acceptsIdentifier(quint32 id) const
{
    return isOnSerialPair(m_base, id);
}

void AnnouncingDevice::enterBootloader(CANControl *controller) const
{
    sendBootloaderRequest(toModuleId(), controller);
}
