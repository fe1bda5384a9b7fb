/*
 * Turns a FlashResult into the text the technician reads: a version as x.yy, the outcome as one
 * word, and one report line per module whose wording depends on the outcome.
 */
#include "firmware/FlashResult.h"

QString FlashResult::versionText(int versionTimes100)
{
    if (versionTimes100 < 0)
        return QStringLiteral("?");
    // Versions are stored times 100, so 110 prints as 1.10 and 5 as 0.05.
    return QString::number(versionTimes100 / 100.0, 'f', 2);
}

QString FlashResult::outcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Updated: return QStringLiteral("updated");
    case Skipped: return QStringLiteral("skipped");
    case Refused: return QStringLiteral("refused");
    case Failed: return QStringLiteral("FAILED");
    case NotReached: return QStringLiteral("not reached");
    }
    // Reached only for a value outside the enum.
    return QString();
}

QString FlashResult::line() const
{
    const QString who = QStringLiteral("%1 %2").arg(module).arg(serial);
    // One decimal place: 12345 ms reads 12.3 s.
    const QString seconds = QString::number(durationMs / 1000.0, 'f', 1);
    switch (outcome) {
    case Updated:
        return QStringLiteral("%1: %2 -> %3 updated in %4 s, %5 blocks resent")
            .arg(who, versionText(oldVersion), versionText(newVersion), seconds)
            .arg(blocksResent);
    case Skipped:
        return QStringLiteral("%1: skipped, %2").arg(who, detail);
    case Refused:
        return QStringLiteral("%1: refused, %2").arg(who, detail);
    case Failed:
        // A failure shows the package's version as the target, not newVersion.
        return QStringLiteral("%1: %2 -> %3 FAILED after %4 s: %5")
            .arg(who, versionText(oldVersion), versionText(packageVersion), seconds, detail);
    case NotReached:
        return QStringLiteral("%1: not reached, %2").arg(who, detail);
    }
    return who;
}
