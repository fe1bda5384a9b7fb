#pragma once

// The one bus controller: owns the adapter channels, polls them for frames on
// its worker thread, writes queued frames and reports status texts.

#include "can/BusMonitor.h"
#include "can/CANMessage.h"
#include "can/FrameTap.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>

namespace pcan {
class Backend;
struct Msg;
}

class CANControl : public QThread
{
    Q_OBJECT

public:
    static constexpr int kChannelCount = 16;
    // A transmit queue never holds more than this; the oldest frames go first
    // (by then they are stale discovery requests and keep-alives).
    static constexpr int kTransmitQueueLimit = 4096;
    // How often the worker asks the adapter for its bus state and counters.
    static constexpr int kHealthPollMs = 100;
    // A stock Windows timer tick, in microseconds: a short timed wait there lasts this.
    static constexpr int kWindowsTimerTickUs = 15600;

    // For tests and benchmarks: from now on every timed wait of every controller's
    // worker lasts at least `microseconds` (0: as asked), the way a 1 ms wait lasts a
    // whole 15.6 ms timer tick on Windows (kWindowsTimerTickUs). A wake-up (a frame
    // received, a frame queued, a stop) still ends a wait at once, as it does there.
    static void setCoarseWaitForTesting(int microseconds);

    explicit CANControl(QObject *parent = nullptr);
    ~CANControl() override;

    bool initialize(int channel);
    void release(int channel);
    bool channelAvailable(int channel) const;
    QList<int> initialisedChannels() const;

    void setBaud(int index);
    int baudIndex() const;

    // Queues a copy of `msg` on `channel`, or on every open channel when channel < 0.
    void send(int channel, const CANMessage &msg);

    static QString statusName(quint32 code);
    static quint16 bitRateCode(int baudIndex);

    // Starts the worker. A stop request from before is forgotten and frames queued
    // while no worker ran are discarded, both here on the caller's thread: done
    // inside the worker instead, a stop issued right after start would be lost
    // and the owner's wait would never return.
    void start(QThread::Priority priority = QThread::InheritPriority);

    // Frames waiting on a channel (diagnostics and tests).
    int queuedFrames(int channel) const;

    // The bus as the worker sees it: rates, load, errors, lost frames, state. Safe
    // to call from any thread; cheap enough for a few times a second.
    can::BusSnapshot busSnapshot() const;
    // Milliseconds on the clock the snapshots' times are given in.
    qint64 monitorTime() const { return m_monitorClock.elapsed(); }

    // From now on every frame the worker reads or writes goes to `tap` too (null: to
    // no one), stamped in microseconds on tapTime()'s clock. Once this returns, the
    // worker no longer calls the tap it replaced, so that may be deleted.
    void setFrameTap(can::FrameTap *tap);
    qint64 tapTime() const { return m_monitorClock.nsecsElapsed() / 1000; }

public slots:
    void stop();
    void setReceive(bool on);

signals:
    void error(int channel, QString err);
    void message(int channel, CANMessage msg);
    void quit();

protected:
    void run() override;

private:
    static bool mayWrite(quint32 status);
    // A write the driver refused only for want of room: the frame waits and goes again.
    static bool transmitFull(quint32 status);
    void reportError(int channel, quint32 status);
    void pollHealth(pcan::Backend &bus, const bool open[]);
    void tapFrame(const pcan::Msg &record, bool transmitted);
    // Waits for wake() or `timeoutUs` (made coarse by setCoarseWaitForTesting);
    // m_wakeMutex is held.
    void waitForWork(qint64 timeoutUs);

    static std::atomic<int> s_coarseWaitUs;

    quint16 m_handles[kChannelCount];
    const int m_channelCount = kChannelCount;

    // Ends an idle worker's wait as soon as there is something to read, write or
    // stop for, so nothing waits out a sleep (a 1 ms sleep can last a 15.6 ms timer
    // tick on Windows).
    void wake();

    mutable QMutex m_mutex;
    // The wait has its own lock, taken last and held around nothing else: the bus
    // layer wakes the worker from its receiving thread, which may be busy serving
    // a call made under m_mutex (an initialize), so waking must never need m_mutex.
    QMutex m_wakeMutex;
    QWaitCondition m_work;
    bool m_wakePending = false; // guarded by m_wakeMutex
    bool m_stopRequested = false;
    bool m_receiving = true;
    int m_baudIndex = 0;
    bool m_initialised[kChannelCount] = {};
    std::deque<CANMessage> m_transmitQueue[kChannelCount];

    QElapsedTimer m_monitorClock;
    can::BusMonitor m_monitor;

    // Its own lock, held only around handing one frame over (and while the tap is
    // replaced), so a frame is never handed to a tap that is being taken away.
    QMutex m_tapMutex;
    can::FrameTap *m_tap = nullptr; // guarded by m_tapMutex
    std::atomic<bool> m_tapSet{false}; // skips the lock while nobody listens
};
