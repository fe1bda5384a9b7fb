#include "devices/PXCanIso.h"

PXCanIso::PXCanIso()
    : Device(DeviceKind::PXCanIso)
{
}

bool PXCanIso::acceptsIdentifier(quint32 id) const
{
    return isOnSerialPair(kBase, id);
}

void PXCanIso::enterBootloader(CANControl *controller) const
{
    sendBootloaderRequest(serialPairToModule(kBase), controller);
}
