// A full 1 Mbit/s bus into the whole program: a pressure module at 1000 Hz sending
// pressures and voltages plus one module of every other kind, and a filler on an
// unused identifier making up the rest of the 9,009 frames a second, on the virtual
// bus, the window at 1920 x 1080 with each module's tab shown in turn. While the
// data streams the benchmark acts as a user would: it zooms into every panel's plots
// and out again, steps each panel's graph scale up and back, and resizes the window.
// Prints frames delivered against frames sent, the CPU load of the bus worker and
// the GUI thread, and the longest stall of the GUI thread's event loop, with and
// without those actions. Built a second time as bench_memory, which runs longer and
// prints the resident memory as it goes.
//
//   --seconds S      how long (60; bench_memory 600)
//   --tab N          keep tab N shown (0 is the bus tab) instead of each in turn
//   --tab-named T    keep the tab whose title starts with T shown (Baro8: the pressure
//                    module's)
//   --fill RATE      the frames a second the filler tops the bus up to (9009; 0: none)
//   --no-actions     no zoom, scale change or resize
//   --coarse-wait    the bus worker's timed waits last 15.6 ms at the least, as with
//                    a stock Windows timer
//   --breakdown      where the GUI thread's time goes, by event and receiver (instead
//                    of the longest handlers in each longest gap, printed otherwise)

#include "../common/LiveBench.h"

#include "vlp/PlotSurface.h"

#include <QDoubleSpinBox>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

#ifdef PAVEX_MEMORY_RUN
constexpr double kDefaultSeconds = 600.0;
constexpr quint16 kPort = 35802;
#else
constexpr double kDefaultSeconds = 60.0;
constexpr quint16 kPort = 35801;
#endif
constexpr double kFullBusFrames = perf::kFullBusFrames;

void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// What a user does on the shown panel while the data streams, one step each call:
// a zoom (a right-button drag over the middle of the first plot row), a step up of
// every graph scale (the Up key and Enter, as typed), the zoom dropped again (a right
// click), the scales stepped back.
class UserActions
{
public:
    explicit UserActions(QTabWidget *tabs) : m_tabs(tabs) {}

    // Returns what it did ("zoom on <tab>"), or nothing.
    QString step(int phase)
    {
        QWidget *panel = m_tabs->currentWidget();
        if (!panel || m_tabs->currentIndex() == 0)
            return {};
        const QString on = QStringLiteral(" on ") + m_tabs->tabText(m_tabs->currentIndex());
        const QList<vlp::PlotSurface *> surfaces = panel->findChildren<vlp::PlotSurface *>();
        const QList<QDoubleSpinBox *> scales = graphScales(panel);
        switch (phase) {
        case 0:
            if (!surfaces.isEmpty()) {
                vlp::PlotSurface *s = surfaces.first();
                const int y = s->height() / 2;
                const QPoint from(s->width() / 3, y), to(2 * s->width() / 3, y);
                mouse(s, QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
                mouse(s, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::RightButton);
                mouse(s, QEvent::MouseMove, to, Qt::NoButton, Qt::RightButton);
                mouse(s, QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
                ++zooms;
                return QStringLiteral("zoom") + on;
            }
            break;
        case 1:
        case 3:
            for (QDoubleSpinBox *box : scales) {
                QTest::keyClick(box, phase == 1 ? Qt::Key_Up : Qt::Key_Down);
                QTest::keyClick(box, Qt::Key_Return);
                ++scaleSteps;
            }
            if (!scales.isEmpty())
                return QStringLiteral("graph scale") + on;
            break;
        case 2:
            if (!surfaces.isEmpty()) {
                vlp::PlotSurface *s = surfaces.first();
                const QPoint at(s->width() / 2, s->height() / 2);
                mouse(s, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
                mouse(s, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
                ++unzooms;
                return QStringLiteral("zoom dropped") + on;
            }
            break;
        default:
            break;
        }
        return {};
    }

    int zooms = 0;
    int unzooms = 0;
    int scaleSteps = 0;

private:
    // The panel's graph scale boxes (the top of the plots' range and, where there is
    // one, the bottom), enabled ones only.
    static QList<QDoubleSpinBox *> graphScales(QWidget *panel)
    {
        QList<QDoubleSpinBox *> boxes;
        for (const char *name : {"_sbGraphScale", "_sbScaleMin"}) {
            auto *box = panel->findChild<QDoubleSpinBox *>(QLatin1String(name));
            if (box && box->isEnabled() && !box->isReadOnly())
                boxes << box;
        }
        return boxes;
    }

    QTabWidget *m_tabs;
};

} // namespace

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false\nsim.*=false\nqt.canbus.*=false"));
    perf::TimedApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double seconds = perf::option(args, QStringLiteral("--seconds"), kDefaultSeconds);
    const double checkpoint = perf::option(args, QStringLiteral("--checkpoint"), 60.0);
    const int fillTo = int(perf::option(args, QStringLiteral("--fill"), kFullBusFrames));
    const bool actions = !args.contains(QStringLiteral("--no-actions"));
    const bool coarse = args.contains(QStringLiteral("--coarse-wait"));
    if (coarse)
        CANControl::setCoarseWaitForTesting(CANControl::kWindowsTimerTickUs);

    perf::LiveBench live(kPort);
    if (!live.start(perf::fullBusModules(), fillTo)) {
        std::fprintf(stderr, "could not start the bench and connect the window\n");
        return 1;
    }
    perf::spin(3000); // discovery: every module gets its tab

    // Frames are counted between two quiet moments, so none is in flight at either end.
    live.setBenchRunning(false);
    perf::spin(500);
    const quint64 sent0 = live.framesSent();
    const quint64 delivered0 = live.framesDelivered();
    live.setBenchRunning(true);

    const long gui = long(getpid());
    const long io = perf::threadNamed("pavex-can-io");
    const long benchThread = perf::threadNamed("sim-bench");
    perf::spin(200);
    const long worker = live.workerTid();
    const double gui0 = perf::threadCpuSeconds(gui);
    const double worker0 = perf::threadCpuSeconds(worker);
    const double workerWakeups0 = perf::threadWakeups(worker);
    const double io0 = perf::threadCpuSeconds(io);
    const double bench0 = perf::threadCpuSeconds(benchThread);
    const double rss0 = perf::residentMiB();
    // The rate offered is taken over the timed stretch alone.
    const quint64 sentAtStart = live.framesSent();
    const quint64 fillerAtStart = live.fillerFramesSent();

    // --breakdown: where the GUI thread's time goes, by event (costs a little itself).
    const bool breakdown = args.contains(QStringLiteral("--breakdown"));
    app.breakdown = breakdown;
    perf::StallWatch stalls;
    app.watch = &stalls;
    stalls.start();
    QElapsedTimer wall;
    wall.start();
    QTabWidget *tabs = live.tabs();
    double rssAtCheckpoint = -1.0;
    // The window's own event loop runs the whole time; the benchmark only adds a tab
    // switch every second and, for the memory run, a reading every minute.
    // --tab N keeps tab N shown instead (0 is the bus tab), to see one panel's share.
    int onlyTab = int(perf::option(args, QStringLiteral("--tab"), -1));
    const int named = args.indexOf(QStringLiteral("--tab-named"));
    for (int i = 0; named >= 0 && named + 1 < args.size() && i < tabs->count(); ++i) {
        if (tabs->tabText(i).startsWith(args.at(named + 1)))
            onlyTab = i;
    }
    if (onlyTab >= 0)
        tabs->setCurrentIndex(onlyTab);
    int nextTab = 1;
    QTimer switcher;
    QObject::connect(&switcher, &QTimer::timeout, [&] {
        if (tabs->count() > 1) {
            tabs->setCurrentIndex(nextTab);
            stalls.actionDone(QStringLiteral("(not a user's action) tab shown: ") + tabs->tabText(nextTab), false);
            nextTab = nextTab + 1 < tabs->count() ? nextTab + 1 : 1;
        }
    });
    if (onlyTab < 0)
        switcher.start(1000);
    // The user's actions: a step every 200 ms (zoom, scales up, zoom dropped, scales
    // back), and every 7 s the window resized, to 1600 x 900 and back in turn.
    UserActions user(tabs);
    int phase = 0;
    int resizes = 0;
    QTimer actor;
    QObject::connect(&actor, &QTimer::timeout, [&] {
        const QString did = user.step(phase % 5);
        if (!did.isEmpty())
            stalls.actionDone(did);
        if (++phase % 35 == 0) {
            live.window->resize(resizes % 2 == 0 ? QSize(1600, 900) : QSize(1920, 1080));
            stalls.actionDone(QStringLiteral("window resize on ") + tabs->tabText(tabs->currentIndex()));
            ++resizes;
        }
    });
    if (actions)
        actor.start(200);
    QTimer::singleShot(int(checkpoint * 1000), [&] { rssAtCheckpoint = perf::residentMiB(); });
#ifdef PAVEX_MEMORY_RUN
    QTimer reporter;
    QObject::connect(&reporter, &QTimer::timeout, [&] {
        std::printf("  %4.0f s: resident %.1f MiB\n", wall.elapsed() / 1000.0, perf::residentMiB());
        std::fflush(stdout);
    });
    reporter.start(60000);
#endif
    perf::spin(int(seconds * 1000));
    switcher.stop();
    actor.stop();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    app.breakdown = false;
    app.watch = nullptr;
    const double guiCpu = perf::threadCpuSeconds(gui) - gui0;
    const double workerCpu = perf::threadCpuSeconds(worker) - worker0;
    const double workerWakeups = perf::threadWakeups(worker) - workerWakeups0;
    const double ioCpu = perf::threadCpuSeconds(io) - io0;
    const double benchCpu = perf::threadCpuSeconds(benchThread) - bench0;
    const double rssEnd = perf::residentMiB();
    const double offered = (live.framesSent() - sentAtStart) / elapsed;
    const double fillerOffered = (live.fillerFramesSent() - fillerAtStart) / elapsed;
    const double longestStall = stalls.longestMs();
    const double longestActing = stalls.longestActingMs();
    const int panels = tabs->count() - 1;

    live.setBenchRunning(false);
    perf::spin(1000);
    const quint64 sent = live.framesSent() - sent0;
    const quint64 delivered = live.framesDelivered() - delivered0;

    if (onlyTab >= 0)
        std::printf("receive, full bus for %.1f s, only tab %d (%s) shown at 1920x1080:\n", elapsed, onlyTab,
                    qPrintable(tabs->tabText(onlyTab)));
    else
        std::printf("receive, full bus for %.1f s, %d module tabs shown in turn at 1920x1080:\n", elapsed, panels);
    if (coarse)
        std::printf("  the bus worker's timed waits coarse: %.1f ms at the least\n",
                    CANControl::kWindowsTimerTickUs / 1000.0);
    std::printf("  frames sent %llu, delivered %llu, lost %lld (target 0)\n", (unsigned long long)sent,
                (unsigned long long)delivered, (long long)sent - (long long)delivered);
    std::printf("  bus load offered: %.0f frames/s = %.1f%% of the 9,009 frames/s of a full 1 Mbit/s bus "
                "(%.2f x; the filler on 0x%x %.0f frames/s of it, topping up to %d)\n",
                offered, 100.0 * offered / kFullBusFrames, offered / kFullBusFrames,
                unsigned(sim::FloodModule::kFillerId), fillerOffered, fillTo);
    std::printf("  worker thread  %.4f CPU s per wall s, slept and woke %.0f times a second (%.1f us each)\n",
                workerCpu / elapsed, workerWakeups / elapsed, workerWakeups > 0 ? workerCpu / workerWakeups * 1e6 : 0.0);
    std::printf("  GUI thread     %.4f CPU s per wall s\n", guiCpu / elapsed);
    std::printf("  worker + GUI   %.1f%% of one core (target under 5%%: %.2f x the limit)\n",
                100.0 * (workerCpu + guiCpu) / elapsed, (workerCpu + guiCpu) / elapsed / 0.05);
    std::printf("  (bus I/O thread of the Qt backend %.4f, simulated bench %.4f CPU s per wall s)\n",
                ioCpu / elapsed, benchCpu / elapsed);
    std::printf("  longest GUI event-loop gap %.1f ms without a user's action, %.1f ms with one "
                "(target under 20 ms: %.2f x the limit)\n",
                longestStall, longestActing, std::max(longestStall, longestActing) / 20.0);
    if (actions)
        std::printf("  user's actions: %d zooms, %d zooms dropped, %d graph scale steps, %d window resizes\n",
                    user.zooms, user.unzooms, user.scaleSteps, resizes);
    else
        std::printf("  no user's actions (--no-actions)\n");
    // What ran in those gaps: the GUI thread's CPU time in the gap (the rest it waited
    // for a core, or slept), the longest event handlers (type, receiver's class and
    // name) over 1 ms, with the longest event each delivered in turn.
    const auto printCulprits = [](const perf::GapRecord &gap, const char *indent) {
        std::printf("%sGUI thread ran %.1f ms of it\n", indent, gap.cpuNs / 1e6);
        for (const perf::HandlerRecord &h : gap.handlers)
            std::printf("%s%s\n", indent, qPrintable(h.text()));
    };
    if (!breakdown) {
        std::printf("  the longest gap without a user's action held:\n");
        printCulprits(stalls.culprits(false), "    ");
        std::printf("  the longest gap with one held:\n");
        printCulprits(stalls.culprits(true), "    ");
    }
    std::printf("  the longest gap holding each:\n");
    const QMap<QString, double> byAction = stalls.longestByAction();
    for (auto it = byAction.cbegin(); it != byAction.cend(); ++it) {
        std::printf("    %-60s %6.1f ms\n", qPrintable(it.key()), it.value());
        if (!breakdown)
            printCulprits(stalls.culpritsOf(it.key()), "        ");
    }
    if (breakdown)
        app.printBreakdown(elapsed);
#ifdef PAVEX_MEMORY_RUN
    std::printf("memory: resident %.1f MiB at the start, %.1f MiB after %.0f s, %.1f MiB after %.0f s: "
                "growth %.1f MiB from %.0f s to the end (target at most 1 MiB: %.2f x the limit)\n",
                rss0, rssAtCheckpoint, checkpoint, rssEnd, elapsed, rssEnd - rssAtCheckpoint, checkpoint,
                std::max(0.0, rssEnd - rssAtCheckpoint) / 1.0);
#else
    Q_UNUSED(rss0);
    Q_UNUSED(rssEnd);
#endif
    return 0;
}
