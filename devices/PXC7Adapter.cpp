#include "devices/PXC7Adapter.h"

PXC7Adapter::PXC7Adapter()
    : Device(DeviceKind::PXC7Adapter)
{
}

bool PXC7Adapter::acceptsIdentifier(quint32 id) const
{
    return isOnSerialPair(kBase, id);
}

void PXC7Adapter::enterBootloader(CANControl *controller) const
{
    sendBootloaderRequest(serialPairToModule(kBase), controller);
}
