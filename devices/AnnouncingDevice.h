#pragma once

// Record of a module that announces itself and talks on its serial pair (base +
// 2 x serial from the module, the identifier after it to the module); the family
// table gives the base.

#include "devices/Device.h"

class AnnouncingDevice : public Device
{
public:
    bool acceptsIdentifier(quint32 id) const override;

    // Asks the module to restart into its bootloader for a firmware update.
    void enterBootloader(CANControl *controller) const;

protected:
    explicit AnnouncingDevice(DeviceKind kind);

    // Where the module listens, kInvalidIdentifier past the 29-bit space.
    quint32 toModuleId() const { return serialPairToModule(m_base); }
    // Where the module talks, kInvalidIdentifier past the 29-bit space.
    quint32 fromModuleId() const { return serialIdentifier(m_base, 2, serialNumber); }

private:
    quint32 m_base = 0;
};
