#include "devices/PXC7Adapter.h"

PXC7Adapter::PXC7Adapter()
    : AnnouncingDevice(DeviceKind::PXC7Adapter)
{
}
