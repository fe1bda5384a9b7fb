#include "devices/PXCanIso.h"

PXCanIso::PXCanIso()
    : AnnouncingDevice(DeviceKind::PXCanIso)
{
}
