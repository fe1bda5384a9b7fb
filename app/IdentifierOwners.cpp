/*
 * Finds the first device other than self whose identifiers overlap firstId..lastId.
 */
#include "app/IdentifierOwners.h"

#include "devices/Device.h"
#include "devices/ModuleFamily.h"

namespace identifiers {

QString ownerOf(const QVector<Device *> &devices, quint32 firstId, quint32 lastId,
                const Device *self)
{
    for (const Device *device : devices) {
        // A current board with CAN ID 0 is skipped.
        if (device == self || (device->kind() == DeviceKind::CurrentBoard && device->canId == 0))
            continue;
        for (quint32 id = firstId; id <= lastId; ++id) {
            if (device->acceptsIdentifier(id))
                return families::moduleName(*device);
        }
    }
    return QString();
}

} // namespace identifiers
