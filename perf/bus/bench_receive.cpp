// A full 1 Mbit/s bus into the whole program: a pressure module at 1000 Hz sending
// pressures and voltages plus one module of every other kind, on the virtual bus,
// the window at 1920 x 1080 with each module's tab shown in turn. Prints frames
// delivered against frames sent, the CPU load of the bus worker and the GUI thread,
// and the longest stall of the GUI thread's event loop. Built a second time as
// bench_memory, which runs longer and prints the resident memory as it goes.

#include "../common/LiveBench.h"

#include <QLoggingCategory>

#include <unistd.h>

#include <cstdio>

namespace {

#ifdef PAVEX_MEMORY_RUN
constexpr double kDefaultSeconds = 600.0;
constexpr quint16 kPort = 35802;
#else
constexpr double kDefaultSeconds = 60.0;
constexpr quint16 kPort = 35801;
#endif
constexpr double kFullBusFrames = 9009.0;

} // namespace

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false\nsim.*=false\nqt.canbus.*=false"));
    perf::TimedApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double seconds = perf::option(args, QStringLiteral("--seconds"), kDefaultSeconds);
    const double checkpoint = perf::option(args, QStringLiteral("--checkpoint"), 60.0);

    perf::LiveBench live(kPort);
    if (!live.start(perf::fullBusModules())) {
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
    const double io0 = perf::threadCpuSeconds(io);
    const double bench0 = perf::threadCpuSeconds(benchThread);
    const double rss0 = perf::residentMiB();

    // --breakdown: where the GUI thread's time goes, by event (costs a little itself).
    const bool breakdown = args.contains(QStringLiteral("--breakdown"));
    app.breakdown = breakdown;
    perf::StallWatch stalls;
    stalls.start();
    QElapsedTimer wall;
    wall.start();
    QTabWidget *tabs = live.tabs();
    double rssAtCheckpoint = -1.0;
    // The window's own event loop runs the whole time; the benchmark only adds a tab
    // switch every second and, for the memory run, a reading every minute.
    // --tab N keeps tab N shown instead (0 is the bus tab), to see one panel's share.
    const int onlyTab = int(perf::option(args, QStringLiteral("--tab"), -1));
    if (onlyTab >= 0)
        tabs->setCurrentIndex(onlyTab);
    int nextTab = 1;
    QTimer switcher;
    QObject::connect(&switcher, &QTimer::timeout, [&] {
        if (tabs->count() > 1) {
            tabs->setCurrentIndex(nextTab);
            nextTab = nextTab + 1 < tabs->count() ? nextTab + 1 : 1;
        }
    });
    if (onlyTab < 0)
        switcher.start(1000);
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
    const double elapsed = wall.nsecsElapsed() / 1e9;
    app.breakdown = false;
    const double guiCpu = perf::threadCpuSeconds(gui) - gui0;
    const double workerCpu = perf::threadCpuSeconds(worker) - worker0;
    const double ioCpu = perf::threadCpuSeconds(io) - io0;
    const double benchCpu = perf::threadCpuSeconds(benchThread) - bench0;
    const double rssEnd = perf::residentMiB();
    const double longestStall = stalls.longestMs();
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
    std::printf("  frames sent %llu, delivered %llu, lost %lld (target 0)\n", (unsigned long long)sent,
                (unsigned long long)delivered, (long long)sent - (long long)delivered);
    std::printf("  bus load: %.0f frames/s = %.1f%% of the 9,009 frames/s of a full 1 Mbit/s bus\n",
                sent / elapsed, 100.0 * sent / elapsed / kFullBusFrames);
    std::printf("  worker thread  %.4f CPU s per wall s\n", workerCpu / elapsed);
    std::printf("  GUI thread     %.4f CPU s per wall s\n", guiCpu / elapsed);
    std::printf("  worker + GUI   %.1f%% of one core (target under 10%%: %.2f x the limit)\n",
                100.0 * (workerCpu + guiCpu) / elapsed, (workerCpu + guiCpu) / elapsed / 0.10);
    std::printf("  (bus I/O thread of the Qt backend %.4f, simulated bench %.4f CPU s per wall s)\n",
                ioCpu / elapsed, benchCpu / elapsed);
    std::printf("  longest GUI event-loop gap %.1f ms (target under 50 ms)\n", longestStall);
    if (breakdown)
        app.printBreakdown(elapsed);
#ifdef PAVEX_MEMORY_RUN
    std::printf("memory: resident %.1f MiB at the start, %.1f MiB after %.0f s, %.1f MiB after %.0f s: "
                "growth %.1f MiB from %.0f s to the end\n",
                rss0, rssAtCheckpoint, checkpoint, rssEnd, elapsed, rssEnd - rssAtCheckpoint, checkpoint);
#else
    Q_UNUSED(rss0);
    Q_UNUSED(rssEnd);
#endif
    return 0;
}
