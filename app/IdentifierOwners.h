#pragma once

// Which known module already sends on a stretch of identifiers: what a module panel
// asks before its own module is sent there too.

#include <QString>
#include <QVector>
#include <QtGlobal>

class Device;

namespace identifiers {

// "IMU 2301": the first of `devices`, `self` excepted, that sends on an identifier
// from firstId to lastId, as its own record says (acceptsIdentifier); empty when
// none does. A current board that has not yet told its CAN ID takes no part, as in
// the module list.
QString ownerOf(const QVector<Device *> &devices, quint32 firstId, quint32 lastId,
                const Device *self);

} // namespace identifiers
