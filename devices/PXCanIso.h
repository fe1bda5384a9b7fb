#pragma once

// Record of a CAN isolation device, known by its serial number only; it has no panel.

#include "devices/Device.h"

class PXCanIso : public Device
{
public:
    PXCanIso();

    bool acceptsIdentifier(quint32 id) const override;

    // Asks the module to restart into its bootloader for a firmware update.
    void enterBootloader(CANControl *controller) const;

private:
    static constexpr quint32 kBase = 0x301000;
};
