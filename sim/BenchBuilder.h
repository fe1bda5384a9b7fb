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

    // Words the descriptions share with pavex-sim's own options.
    // Bus bit rates, in the order of their index: 125k, 250k, 500k, 1m.
    static QStringList bitRateWords();
    // Seconds, fractions allowed, never negative.
    static bool parseSeconds(const QString &text, double *seconds);

    // The most error frames one fault option sends.
    static constexpr int kMaxFaultCount = 10000;
    // "COUNT@SECONDS": a count from 1 to kMaxFaultCount, and seconds as above.
    static bool parseCountAt(const QString &text, int *count, double *seconds);
    // "ID:RATE": a hexadecimal identifier (prefix optional) up to 1FFFFFFF and frames
    // a second, FloodModule::kMinRate to kMaxRate.
    static bool parseFlood(const QString &text, quint32 *id, int *framesPerSecond);
};

} // namespace sim
