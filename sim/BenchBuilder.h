#pragma once

// Builds benches from short text descriptions ("baro,serial=1201,rate=1000"), the
// form pavex-sim takes on its command line, and the default bench of one module of
// every kind.

#include <QString>
#include <QStringList>

namespace sim {

class Bench;
class SimModule;

class BenchBuilder
{
public:
    // Adds the module a description names; null with `error` set when the
    // description does not parse (nothing is added then).
    static SimModule *addModule(Bench &bench, const QString &description, QString *error);
    // One module of every kind: pressure module, IMU, temperature module, current
    // board, leader light, serial/CAN converter (Rev E), CAN isolation device, C7 adapter.
    static QStringList defaultDescriptions();
    // The description language, for --help.
    static QString help();
};

} // namespace sim
