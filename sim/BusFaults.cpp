#include "BusFaults.h"

namespace sim {
namespace busfaults {

namespace {
constexpr qint64 kRecoveryAfterMs = 1000;

// The i-th of `count` moments spread evenly from 0 to `spreadMs`.
qint64 spreadAt(int i, int count, int spreadMs)
{
    return count > 1 ? qint64(i) * qMax(0, spreadMs) / (count - 1) : 0;
}
} // namespace

QCanBusFrame errorFrame(const ErrorReport &report)
{
    QByteArray data(8, '\0');
    data[1] = char(report.controller);
    data[2] = char(report.violation);
    data[3] = char(report.location);
    data[6] = char(report.txErrors);
    data[7] = char(report.rxErrors);
    QCanBusFrame frame(report.classes, data);
    frame.setExtendedFrameFormat(false);
    frame.setErrorStateIndicator(true);
    return frame;
}

QVector<TimedReport> errorBurst(int count, int spreadMs)
{
    QVector<TimedReport> out;
    if (count <= 0)
        return out;
    out.reserve(count + 1);
    for (int i = 0; i < count; ++i) {
        const int tx = qMin(8 * (i + 1), 255);
        ErrorReport r;
        r.classes = kBusError | kProtocolViolation | kCountersPresent;
        r.violation = kStuffError;
        r.txErrors = quint8(tx);
        if (tx >= kWarningLevel) {
            r.classes |= kControllerProblem;
            r.controller |= kTxWarning;
        }
        if (tx >= kPassiveLevel)
            r.controller |= kTxPassive;
        out.append({spreadAt(i, count, spreadMs), r});
    }
    ErrorReport recovered;
    recovered.classes = kControllerProblem | kCountersPresent;
    recovered.controller = kBackToActive;
    out.append({out.last().atMs + kRecoveryAfterMs, recovered});
    return out;
}

ErrorReport busOff()
{
    ErrorReport r;
    r.classes = kBusOff | kCountersPresent;
    r.txErrors = 255;
    return r;
}

QVector<TimedReport> lostFrames(int count, int spreadMs)
{
    QVector<TimedReport> out;
    ErrorReport r;
    r.classes = kControllerProblem;
    r.controller = kRxOverflow;
    for (int i = 0; i < count; ++i)
        out.append({spreadAt(i, count, spreadMs), r});
    return out;
}

} // namespace busfaults
} // namespace sim
