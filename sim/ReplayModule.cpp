/*
 * Plays a recording's frames out as CAN bus frames in recorded time, scaled by the speed option.
 * The constructor turns each kept RecordedFrame into a QCanBusFrame, with its time in the parallel
 * m_times list; frames the recording program sent are left out unless the all option is set. Each
 * tick hands every frame whose time has come to the sink, counting it played or lost, and at the
 * end of a pass either loops or finishes before emitting passEnded. rewind starts a fresh pass.
 */
#include "ReplayModule.h"

#include <QFileInfo>

namespace sim {

namespace {
QString counted(quint64 n, const char *one, const char *many)
{
    // Only exactly one takes the singular: 1 gives "1 frame", 0 gives "0 frames".
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}
} // namespace

ReplayModule::ReplayModule(const Recording &recording, const Options &options, const QString &name,
                           QObject *parent)
    : QObject(parent), m_options(options), m_name(QFileInfo(name).fileName()),
      m_formatName(Recording::formatName(recording.format())), m_skippedLines(recording.skippedLines())
{
    // Written negated so that NaN also falls back, along with zero and negative speeds.
    if (!(m_options.speed > 0.0))
        m_options.speed = 1.0;
    const QVector<RecordedFrame> &frames = recording.frames();
    m_frames.reserve(frames.size());
    m_times.reserve(frames.size());
    for (const RecordedFrame &f : frames) {
        if (f.direction == RecordedFrame::Direction::Sent && !m_options.all) {
            ++m_leftOut;
            continue;
        }
        QCanBusFrame frame(f.id, f.payload());
        frame.setExtendedFrameFormat(f.extended);
        if (f.remote)
            frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
        m_frames.append(frame);
        m_times.append(f.atUs);
    }
}

QString ReplayModule::summary() const
{
    const qint64 span = spanUs();
    QString line = QStringLiteral("replay of %1 (%2): %3 over %4.%5 s")
                       .arg(m_name.isEmpty() ? QStringLiteral("a recording") : m_name, m_formatName,
                            counted(quint64(m_frames.size()), "frame", "frames"))
                       .arg(span / 1000000)
                       .arg(span % 1000000 / 1000, 3, 10, QLatin1Char('0'));
    if (m_leftOut > 0)
        line += QStringLiteral(", %1 sent by the recording program (Tx) left out").arg(m_leftOut);
    line += QStringLiteral(", at speed %1, %2")
                .arg(m_options.speed)
                .arg(m_options.loop ? QStringLiteral("looping") : QStringLiteral("once"));
    return line;
}

QString ReplayModule::counts() const
{
    QString line = counted(m_played, "frame", "frames") + QLatin1String(" played, ")
                   + counted(quint64(m_skippedLines), "line", "lines") + QLatin1String(" of the file skipped");
    if (m_lost > 0)
        line += QLatin1String(", ") + counted(m_lost, "frame", "frames") + QLatin1String(" not sent while off the bus");
    return line;
}

void ReplayModule::rewind()
{
    // With the clock invalid, the next tick starts it, so the pass is timed from that tick.
    m_clock.invalidate();
    m_next = 0;
    m_passPlayed = 0;
    m_finished = false;
}

void ReplayModule::tick()
{
    if (m_finished || m_frames.isEmpty())
        return;
    if (!m_clock.isValid())
        m_clock.start();
    // Where the recording's time stands now.
    const double position = double(m_clock.nsecsElapsed()) / 1000.0 * m_options.speed;
    const int n = m_frames.size();
    while (m_next < n && double(m_times.at(m_next)) <= position) {
        if (m_sink && m_sink(m_frames.at(m_next))) {
            ++m_played;
            ++m_passPlayed;
        } else {
            // A frame with no sink, or one the sink refuses, still moves the position on, so it is
            // not retried.
            ++m_lost;
        }
        ++m_next;
    }
    if (m_next < n)
        return;
    ++m_passes;
    const quint64 inPass = m_passPlayed;
    m_passPlayed = 0;
    if (m_options.loop) {
        // The next pass starts on the next tick at the earliest, so even a recording of
        // one instant goes out once a tick, not endlessly within one.
        m_next = 0;
        m_clock.restart();
    } else {
        m_finished = true;
    }
    emit passEnded(m_passes, inPass);
}

} // namespace sim
