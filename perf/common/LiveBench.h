#pragma once

// The whole program on a live simulated bench, for the benchmarks: the bench runs on
// its own thread (as it would in its own process beside the program), the window,
// controller and virtual bus are the real ones. Also the per-thread CPU and resident
// memory readings the benchmarks print.

#include "Bench.h"
#include "BenchBuilder.h"
#include "FloodModule.h"

#include "support/BusControls.h"
#include "support/ModalAnswerer.h"

#include "app/Manager.h"
#include "can/CANControl.h"
#include "pcan/QtCanBusBackend.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace perf {

// What a 1 Mbit/s bus carries at most: 8-byte standard frames of 111 bits.
constexpr int kFullBusFrames = 9009;

// A pressure module at 1000 Hz sending pressures and voltages fills most of a
// 1 Mbit/s bus; one module of every other kind shares it, and a filler on an
// identifier nobody uses (LiveBench::start) sends the rest.
inline QStringList fullBusModules()
{
    QStringList modules{QStringLiteral("baro,serial=1,id=100,mode=both,rate=1000")};
    for (const QString &d : sim::BenchBuilder::defaultDescriptions()) {
        if (!d.startsWith(QLatin1String("baro")))
            modules << d;
    }
    return modules;
}

// CPU time a thread of this process has run, in seconds (scheduler accounting, ns).
inline double threadCpuSeconds(long tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return -1.0;
    return f.readAll().split(' ').value(0).toDouble() / 1e9;
}

// How often a thread of this process went to sleep and was woken again (its voluntary
// context switches), or -1.
inline double threadWakeups(long tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toDouble();
    }
    return -1.0;
}

// The id of the first thread of this process with that name, or -1.
inline long threadNamed(const QByteArray &name)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &t : tasks) {
        QFile f(QStringLiteral("/proc/self/task/%1/comm").arg(t));
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == name)
            return t.toLong();
    }
    return -1;
}

inline double residentMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1.0;
}

// Runs the event loop for `ms` milliseconds, sleeping whenever it has nothing to do,
// as the program's own loop does.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

class LiveBench
{
public:
    explicit LiveBench(quint16 port)
        : m_port(port)
    {
        qRegisterMetaType<CANMessage>("CANMessage");
        m_thread.setObjectName(QStringLiteral("sim-bench"));
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }

    ~LiveBench()
    {
        window.reset();
        guard.reset();
        onBenchThread([this] {
            delete bench;
            bench = nullptr;
            return true;
        });
        m_thread.quit();
        m_thread.wait();
    }

    // Starts the bench with these modules and, with `fillTo` frames a second, a
    // filler that tops the bus up to that rate; opens the window at the given size and
    // connects it to the virtual channel; counts every frame the controller delivers.
    bool start(const QStringList &modules, int fillTo = 0, QSize size = QSize(1920, 1080))
    {
        const quint16 port = m_port;
        const bool benchUp = onBenchThread([this, modules, port, fillTo] {
            bench = new sim::Bench;
            for (const QString &d : modules) {
                QString why;
                if (!sim::BenchBuilder::addModule(*bench, d, &why)) {
                    std::fprintf(stderr, "bad module %s: %s\n", qPrintable(d), qPrintable(why));
                    return false;
                }
            }
            if (fillTo > 0 && !bench->addFiller(sim::FloodModule::kFillerId, fillTo)) {
                std::fprintf(stderr, "bad filler rate %d\n", fillTo);
                return false;
            }
            QString why;
            if (!bench->start(port, QStringLiteral("127.0.0.1"), &why)) {
                std::fprintf(stderr, "bench did not start: %s\n", qPrintable(why));
                return false;
            }
            return true;
        });
        if (!benchUp)
            return false;
        guard = std::make_unique<pcan::ScopedBackend>(
            std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), m_port));
        window = std::make_unique<Manager>();
        window->resize(size);
        window->show();
        QObject::connect(window->controller(), &CANControl::message, window->controller(),
                         [this](int, const CANMessage &) {
                             if (m_workerTid.load(std::memory_order_relaxed) == 0)
                                 m_workerTid = long(syscall(SYS_gettid));
                             m_delivered.fetch_add(1, std::memory_order_relaxed);
                         },
                         Qt::DirectConnection);
        // A module's box (a question or a warning) would hold the run up: answer it,
        // and say so.
        m_boxes = std::make_unique<ModalAnswerer>();
        m_boxes->setPollInterval(100);
        m_boxes->setFallback(&ModalAnswerer::declineAndReport);
        return pavex::test::initializeChannel(*window);
    }

    // Stops or restarts the modules (the window stays connected to the bus).
    bool setBenchRunning(bool on)
    {
        const quint16 port = m_port;
        return onBenchThread([this, on, port] {
            if (!on) {
                bench->stop();
                return true;
            }
            return bench->start(port, QStringLiteral("127.0.0.1"), nullptr);
        });
    }

    quint64 framesSent() { return countOnBench(&sim::Bench::framesSent); }
    // Of those, the filler's.
    quint64 fillerFramesSent() { return countOnBench(&sim::Bench::floodFramesSent); }
    quint64 framesDelivered() const { return m_delivered.load(); }
    long workerTid() const { return m_workerTid.load(); }

    QTabWidget *tabs() const { return window->findChild<QTabWidget *>(QStringLiteral("_tabs")); }

    sim::Bench *bench = nullptr; // lives on the bench thread
    std::unique_ptr<pcan::ScopedBackend> guard;
    std::unique_ptr<Manager> window;

private:
    quint64 countOnBench(quint64 (sim::Bench::*count)() const)
    {
        quint64 n = 0;
        onBenchThread([&] {
            n = (bench->*count)();
            return true;
        });
        return n;
    }

    template<typename F>
    bool onBenchThread(F f)
    {
        bool result = false;
        QMetaObject::invokeMethod(&m_context, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    quint16 m_port;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<ModalAnswerer> m_boxes;
    std::atomic<quint64> m_delivered{0};
    std::atomic<long> m_workerTid{0};
};

// One event handler run on the GUI thread, outermost (not inside another event): its
// event type, the receiver's class and object name, how long it ran, and the longest
// event it delivered in turn (a paint of one widget inside a window's update request,
// a mouse event inside the benchmark's timer).
struct HandlerRecord
{
    int type = 0;
    const char *className = "";
    QString name;
    qint64 ns = 0;
    int innerType = 0;
    const char *innerClass = "";
    QString innerName;
    qint64 innerNs = 0;

    QString text() const
    {
        QString out = QStringLiteral("%1 ms: %2 %3").arg(ns / 1e6, 0, 'f', 1).arg(type).arg(QLatin1String(className));
        if (!name.isEmpty())
            out += QStringLiteral(" \"%1\"").arg(name);
        if (innerNs > 0) {
            out += QStringLiteral(" (longest inside %1 ms: %2 %3").arg(innerNs / 1e6, 0, 'f', 1).arg(innerType).arg(
                QLatin1String(innerClass));
            if (!innerName.isEmpty())
                out += QStringLiteral(" \"%1\"").arg(innerName);
            out += QLatin1Char(')');
        }
        return out;
    }
};

// What a gap held: how long the GUI thread ran in it (the rest it waited for a core
// or slept) and its longest handlers, longest first.
struct GapRecord
{
    qint64 cpuNs = 0;
    QVector<HandlerRecord> handlers;
};

// CPU time the calling thread has run, in ns.
inline qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Longest time between two turns of the GUI thread's event loop, seen by a 5 ms timer.
// A gap in which the benchmark acted as a user (actionDone) is kept apart, so the
// loop's own longest gap and the longest with a user's action show side by side; the
// longest gap holding each thing done (told apart by name, user's action or not) is
// kept as well, and with each longest gap what it held: the GUI thread's CPU time in
// it and its longest event handlers (TimedApplication tells them).
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 ns = m_clock.nsecsElapsed();
            m_clock.start();
            const qint64 cpu = threadCpuNs();
            const GapRecord gap{cpu - m_cpuAtTick, m_handlers};
            m_cpuAtTick = cpu;
            qint64 &longest = m_acted ? m_longestActing : m_longest;
            if (!m_done.isEmpty() && ns > m_byAction[m_done]) {
                m_byAction[m_done] = ns;
                m_culpritsByAction[m_done] = gap;
            }
            m_acted = false;
            m_done.clear();
            if (ns > longest) {
                longest = ns;
                (&longest == &m_longest ? m_culprits : m_culpritsActing) = gap;
            }
            m_handlers.clear();
        });
    }
    // An outermost handler that ran in the gap running now (TimedApplication tells);
    // the longest few are kept with the gap.
    void handled(const HandlerRecord &record)
    {
        if (record.ns < kCulpritNs)
            return;
        auto at = std::find_if(m_handlers.begin(), m_handlers.end(),
                               [&](const HandlerRecord &r) { return r.ns < record.ns; });
        m_handlers.insert(at, record);
        if (m_handlers.size() > kCulprits)
            m_handlers.removeLast();
    }
    // What the longest gap (with a user's action or without one, or the one holding
    // `what`) held.
    GapRecord culprits(bool acting) const { return acting ? m_culpritsActing : m_culprits; }
    GapRecord culpritsOf(const QString &what) const { return m_culpritsByAction.value(what); }
    void start()
    {
        m_longest = m_longestActing = 0;
        m_byAction.clear();
        m_culpritsByAction.clear();
        m_culprits = GapRecord();
        m_culpritsActing = GapRecord();
        m_handlers.clear();
        m_cpuAtTick = threadCpuNs();
        m_acted = false;
        m_done.clear();
        m_clock.start();
        m_timer.start();
    }
    // The gap running now holds `what`: a user's action, or something else the
    // benchmark does (a tab shown), which counts as the loop's own.
    void actionDone(const QString &what, bool usersAction = true)
    {
        m_acted = m_acted || usersAction;
        // Two things done in one gap (a tab shown and a zoom at the same turn of the
        // loop) are named together: the gap is neither's alone.
        m_done = m_done.isEmpty() ? what : m_done + QStringLiteral(" + ") + what;
    }
    // The longest gap holding each thing done, in ms.
    QMap<QString, double> longestByAction() const
    {
        QMap<QString, double> out;
        for (auto it = m_byAction.cbegin(); it != m_byAction.cend(); ++it)
            out.insert(it.key(), it.value() / 1e6);
        return out;
    }
    // Gaps without a user's action.
    double longestMs() const { return m_longest / 1e6; }
    // Gaps holding one.
    double longestActingMs() const { return m_longestActing / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    qint64 m_longestActing = 0;
    bool m_acted = false;
    QString m_done;
    QMap<QString, qint64> m_byAction;
    // Handlers shorter than this are not the reason for a stall worth a look.
    static constexpr qint64 kCulpritNs = 1000000;
    static constexpr int kCulprits = 3;
    QVector<HandlerRecord> m_handlers; // of the gap running now
    qint64 m_cpuAtTick = 0;
    GapRecord m_culprits;
    GapRecord m_culpritsActing;
    QMap<QString, GapRecord> m_culpritsByAction;
};

// An application that can tell where the GUI thread's time goes: with breakdown on,
// every outermost event it delivers on the GUI thread is timed and charged to the
// event type and the receiver's class.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool breakdown = false;
    // Told of every outermost handler on the GUI thread, with its longest inner event.
    StallWatch *watch = nullptr;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if ((!breakdown && !watch) || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (!breakdown)
            return watchedNotify(receiver, event);
        if (m_depth > 0) {
            // Inside another event, only paint events are charged (as well), by class.
            if (event->type() != QEvent::Paint)
                return QApplication::notify(receiver, event);
            const QString key = QStringLiteral("    paint %1").arg(QString::fromLatin1(receiver->metaObject()->className()));
            QElapsedTimer timer;
            timer.start();
            const bool result = QApplication::notify(receiver, event);
            Entry &e = m_entries[key];
            e.ns += timer.nsecsElapsed();
            ++e.count;
            return result;
        }
        // Taken first: the event may delete its receiver.
        const QString key = QStringLiteral("%1 %2").arg(int(event->type()), 3).arg(
            QString::fromLatin1(receiver->metaObject()->className()));
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        --m_depth;
        Entry &e = m_entries[key];
        e.ns += ns;
        ++e.count;
        return result;
    }

    void printBreakdown(double seconds) const
    {
        QVector<QPair<qint64, QString>> rows;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            rows.append(qMakePair(it.value().ns, it.key()));
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::printf("  GUI thread by event (type, receiver): CPU ms per wall s, events per s\n");
        for (int i = 0; i < rows.size() && i < 25; ++i) {
            const Entry &e = m_entries[rows[i].second];
            std::printf("    %-60s %7.2f ms/s %8.1f /s\n", qPrintable(rows[i].second), e.ns / 1e6 / seconds,
                        e.count / seconds);
        }
    }

private:
    // Times each outermost handler and the events it delivers in turn (the first
    // level only), for the stall watch. Taken before the call: the event may delete
    // its receiver.
    bool watchedNotify(QObject *receiver, QEvent *event)
    {
        const int type = int(event->type());
        const char *className = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        QElapsedTimer timer;
        timer.start();
        if (m_watchDepth > 0) {
            ++m_watchDepth;
            const bool result = QApplication::notify(receiver, event);
            --m_watchDepth;
            const qint64 ns = timer.nsecsElapsed();
            if (m_watchDepth == 1 && ns > m_inner.innerNs) {
                m_inner.innerType = type;
                m_inner.innerClass = className;
                m_inner.innerName = name;
                m_inner.innerNs = ns;
            }
            return result;
        }
        m_inner = HandlerRecord();
        ++m_watchDepth;
        const bool result = QApplication::notify(receiver, event);
        --m_watchDepth;
        HandlerRecord record = m_inner;
        record.type = type;
        record.className = className;
        record.name = name;
        record.ns = timer.nsecsElapsed();
        if (watch)
            watch->handled(record);
        return result;
    }

    struct Entry
    {
        qint64 ns = 0;
        qint64 count = 0;
    };
    int m_watchDepth = 0;
    HandlerRecord m_inner;
    int m_depth = 0;
    QHash<QString, Entry> m_entries;
};

// Reads --name value from the command line, or the fallback.
inline double option(const QStringList &args, const QString &name, double fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toDouble() : fallback;
}

} // namespace perf
