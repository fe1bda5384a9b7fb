#include "devices/LeaderLight.h"

LeaderLight::LeaderLight()
    : AnnouncingDevice(DeviceKind::LeaderLight)
{
}
