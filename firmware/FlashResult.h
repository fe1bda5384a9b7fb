#pragma once

// How one module's firmware update ended, as the technician reads it: in the module
// list, the status bar, a batch report and the command-line flasher's output.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct FlashResult
{
    enum Outcome {
        // Written, acknowledged and the module reset into the new firmware.
        Updated,
        // The module already runs the package's version; nothing was written.
        Skipped,
        // The package may not go to this module (kind, chip, serial); nothing was erased.
        Refused,
        // The update started and did not finish (silence, CRC errors, erase failure, a
        // step past its limit); the module is probably waiting in its bootloader.
        Failed,
        // The module never came to its bootloader, or the bus went away before it did.
        NotReached,
    };

    QString module;       // family name, "Kora Leader Light"
    quint32 serial = 0;
    int oldVersion = -1;  // version x 100; -1 when unknown
    int newVersion = -1;  // what the module runs afterwards; -1 when unknown
    int packageVersion = -1;
    QByteArray packageSha1;
    qint64 durationMs = 0;
    int blocksResent = 0;
    Outcome outcome = Failed;
    QString detail;       // how it failed, or why it was skipped or refused

    // Success for a batch: the module ends on the package's version.
    bool ok() const { return outcome == Updated || outcome == Skipped; }

    static QString versionText(int versionTimes100);
    static QString outcomeWord(Outcome outcome);
    // "Kora Leader Light 5602: 1.10 -> 1.20 updated in 12.3 s, 0 blocks resent"
    QString line() const;
};

Q_DECLARE_METATYPE(FlashResult)
