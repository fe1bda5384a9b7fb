#include "devices/LeaderLight.h"

LeaderLight::LeaderLight()
    : Device(DeviceKind::LeaderLight)
{
}

bool LeaderLight::acceptsIdentifier(quint32 id) const
{
    return isOnSerialPair(kBase, id);
}

void LeaderLight::enterBootloader(CANControl *controller) const
{
    sendBootloaderRequest(serialPairToModule(kBase), controller);
}
