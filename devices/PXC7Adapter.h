#pragma once

// Record of a C7 adapter, known by its serial number only; it has no panel.

#include "devices/AnnouncingDevice.h"

class PXC7Adapter : public AnnouncingDevice
{
public:
    PXC7Adapter();
};
