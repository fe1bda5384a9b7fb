#pragma once

// Record of a C7 adapter, known by its serial number only; it has no panel.

#include "devices/Device.h"

class PXC7Adapter : public Device
{
public:
    PXC7Adapter();

    bool acceptsIdentifier(quint32 id) const override;

    // Asks the module to restart into its bootloader for a firmware update.
    void enterBootloader(CANControl *controller) const;

private:
    static constexpr quint32 kBase = 0x401000;
};
