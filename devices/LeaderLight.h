#pragma once

// Record of a leader light, known by its serial number only; it has no panel.

#include "devices/AnnouncingDevice.h"

class LeaderLight : public AnnouncingDevice
{
public:
    LeaderLight();
};
