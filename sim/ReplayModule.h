#pragma once

// A node that plays a recorded bus (Recording.h) with the recording's own timing, or
// faster or slower. Frames the recording program sent itself (direction Tx) were its
// requests, not the bus's traffic, and are left out unless asked for. Not a Pavex
// module: it answers nothing and hears nothing.
//
// The frames are due by a clock of their own, not by counting ticks: every tick sends
// all frames whose time has come, so a long replay does not drift and a burst goes out
// as a burst.

#include "Recording.h"

#include <QCanBusFrame>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

namespace sim {

class ReplayModule : public QObject
{
    Q_OBJECT

public:
    using Sink = std::function<bool(const QCanBusFrame &)>;

    struct Options
    {
        // Above 1 faster, below slower; must be positive.
        double speed = 1.0;
        // Starts again from the top when the recording ends.
        bool loop = false;
        // Plays the frames the recording program sent (Tx) as well.
        bool all = false;
    };

    // `name` names the recording in the summary (the file name).
    ReplayModule(const Recording &recording, const Options &options, const QString &name = QString(),
                 QObject *parent = nullptr);

    const Options &options() const { return m_options; }
    // Frames one pass plays, and the Tx frames left out of it.
    int frameCount() const { return m_frames.size(); }
    int framesLeftOut() const { return m_leftOut; }
    // From the first frame of the recording to the last one played, at speed 1.
    qint64 spanUs() const { return m_times.isEmpty() ? 0 : m_times.constLast(); }

    // One line: the recording, its frames and how it is played.
    QString summary() const;
    // "pass 2 ended: 120 frames played (240 in all)"-like line of the counts so far.
    QString counts() const;

    // Fed by the bench.
    void attach(Sink sink) { m_sink = std::move(sink); }
    // Sends the frames due; the first call starts the clock.
    void tick();
    // Back to before the first tick: the next tick starts from the top.
    void rewind();
    bool isStarted() const { return m_clock.isValid(); }
    // Played to the end, not looping.
    bool isFinished() const { return m_finished; }

    // Frames written to the bus over all passes, and those the bus refused (it was away).
    quint64 framesPlayed() const { return m_played; }
    quint64 framesLost() const { return m_lost; }
    quint64 framesPlayedThisPass() const { return m_passPlayed; }
    // Passes played to their end.
    int passesEnded() const { return m_passes; }

signals:
    // The last frame of a pass went out: at every end of a loop, or at the end.
    void passEnded(int pass, quint64 framesPlayedInPass);

private:
    Options m_options;
    QString m_name;
    QString m_formatName;
    qint64 m_skippedLines = 0;
    QVector<QCanBusFrame> m_frames;
    QVector<qint64> m_times; // µs from the recording's first frame
    int m_leftOut = 0;
    Sink m_sink;
    QElapsedTimer m_clock;
    int m_next = 0;
    bool m_finished = false;
    quint64 m_played = 0;
    quint64 m_lost = 0;
    quint64 m_passPlayed = 0;
    int m_passes = 0;
};

} // namespace sim
