#pragma once

// Record of a CAN isolation device, known by its serial number only; it has no panel.

#include "devices/AnnouncingDevice.h"

class PXCanIso : public AnnouncingDevice
{
public:
    PXCanIso();
};
