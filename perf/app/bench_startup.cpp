// Start-up, in two figures.
//  1. From process start to the window shown: pavex-manager started as a child
//     process (offscreen, a settings folder of its own) with PAVEX_REPORT_STARTUP=1,
//     which prints when its window is first painted, counted from the kernel's start
//     time of the process; also timed here, from asking for the process to that line.
//  2. From Initialize to every tab of the default bench open with data: pavex-sim
//     with its default modules on a port of its own, the window in this process (the
//     only place that can tell when a panel holds data), Initialize pressed on the
//     channel found by Refresh, until each measuring module has its tab and every
//     tab's plots hold readings. The firmware questions of the other modules are
//     answered No as they come, as a technician would. The current board of the
//     default bench makes itself known by an announcement once a second, so the runs
//     press Initialize at points spread over that second.
//
//   --runs N   how many times each (5)
//   --steps    for each run, when Initialize returned and each tab opened and got data

#include "support/ModalAnswerer.h"

#include "app/Manager.h"
#include "can/CANControl.h"
#include "panels/DevicePanel.h"
#include "pcan/QtCanBusBackend.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr quint16 kPort = 35870;
// The default bench's modules that get a tab of their own: pressure module, IMU,
// temperature module, current board.
constexpr int kModuleTabs = 4;
bool g_verbose = false;

double median(QVector<double> v)
{
    if (v.isEmpty())
        return -1.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

// Waits in an event loop that sleeps between events, polling every millisecond.
template<typename F>
bool waitFor(F condition, int ms)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || t.elapsed() >= ms)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return condition();
}

// One start of pavex-manager: {ms the child reports, ms seen from here}, or -1s.
QPair<double, double> timeWindowShown(const QString &program, const QString &configDir)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PAVEX_REPORT_STARTUP"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    child.setProcessEnvironment(env);
    QByteArray err;
    double reported = -1.0, seen = -1.0;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&child, &QProcess::readyReadStandardError, [&] {
        err += child.readAllStandardError();
        const int at = err.indexOf("window shown ");
        if (at >= 0 && seen < 0 && err.indexOf('\n', at) > 0) {
            seen = clock.nsecsElapsed() / 1e6;
            reported = err.mid(at + 13).split(' ').value(0).toDouble();
        }
    });
    child.start(program, QStringList());
    waitFor([&] { return seen >= 0 || child.state() == QProcess::NotRunning; }, 10000);
    child.kill();
    child.waitForFinished(5000);
    if (seen < 0)
        std::fprintf(stderr, "pavex-manager did not report its window: %s\n", err.constData());
    return {reported, seen};
}

// Every module tab open and each of them plotting readings.
int tabsWithData(QTabWidget *tabs)
{
    int n = 0;
    for (int i = 1; i < tabs->count(); ++i) {
        const auto *panel = dynamic_cast<const panels::DevicePanel *>(tabs->widget(i));
        if (panel && panel->readings(panels::ReadingsSpan::AllHeld).rows.size() > 0)
            ++n;
    }
    return n;
}

// From Initialize, pressed `delayMs` after the bench is up, to every module tab with
// data, in ms (-1: not within 20 s).
double timeTabsWithData(int delayMs)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(PAVEX_SIM), {QStringLiteral("--port"), QString::number(kPort)});
    QByteArray printed;
    if (!sim.waitForStarted(5000)
        || !waitFor([&] { return (printed += sim.readAll()).contains("pavex-sim on tcp://"); }, 10000)) {
        std::fprintf(stderr, "pavex-sim did not start: %s\n", printed.constData());
        return -1.0;
    }
    double ms = -1.0;
    {
        pcan::ScopedBackend guard(std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kPort));
        Manager window;
        window.resize(1920, 1080);
        window.show();
        ModalAnswerer boxes;
        boxes.setPollInterval(10);
        QElapsedTimer clock;
        QStringList steps;
        boxes.setFallback([&](QWidget *modal) {
            if (clock.isValid())
                steps << QStringLiteral("box \"%1\" %2").arg(modal->windowTitle()).arg(clock.nsecsElapsed() / 1e6, 0, 'f', 0);
            ModalAnswerer::press(modal, QMessageBox::No);
        });
        waitFor([] { return false; }, delayMs);
        window.findChild<QPushButton *>(QStringLiteral("_pbCANChannelsRefresh"))->click();
        auto *channels = window.findChild<QComboBox *>(QStringLiteral("_cmbCANChannels"));
        if (channels->count() == 0) {
            std::fprintf(stderr, "no channel listed\n");
        } else {
            channels->setCurrentIndex(channels->count() - 1);
            QTabWidget *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));
            clock.start();
            window.findChild<QPushButton *>(QStringLiteral("_pbCANEnable"))->click();
            const double initialized = clock.nsecsElapsed() / 1e6;
            // Where the time goes: each tab's opening and first data, and each box, in the
            // order seen.
            int opened = 0, withData = 0;
            if (waitFor([&] {
                    if (tabs->count() - 1 > opened) {
                        opened = tabs->count() - 1;
                        steps << QStringLiteral("%1 tabs %2").arg(opened).arg(clock.nsecsElapsed() / 1e6, 0, 'f', 0);
                    }
                    const int n = tabsWithData(tabs);
                    if (n > withData) {
                        withData = n;
                        steps << QStringLiteral("%1 with data %2").arg(n).arg(clock.nsecsElapsed() / 1e6, 0, 'f', 0);
                    }
                    return n >= kModuleTabs;
                }, 20000)) {
                ms = clock.nsecsElapsed() / 1e6;
                if (g_verbose)
                    std::printf("    Initialize returned %.0f ms; %s\n", initialized, qPrintable(steps.join(", ")));
            }
            else
                std::fprintf(stderr, "after 20 s %d of %d module tabs with data (%d tabs)\n", tabsWithData(tabs),
                             kModuleTabs, tabs->count() - 1);
        }
    }
    sim.kill();
    sim.waitForFinished(5000);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false\nqt.canbus.*=false"));
    QApplication app(argc, argv);
    qRegisterMetaType<CANMessage>("CANMessage");
    const QStringList args = app.arguments();
    const int i = args.indexOf(QStringLiteral("--runs"));
    const int runs = qMax(1, i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : 5);
    g_verbose = args.contains(QStringLiteral("--steps"));

    QTemporaryDir config;
    QVector<double> reported, seen, tabs;
    for (int r = 0; r < runs; ++r) {
        const QPair<double, double> t = timeWindowShown(QStringLiteral(PAVEX_MANAGER), config.path());
        if (t.second >= 0) {
            reported << t.first;
            seen << t.second;
        }
    }
    // The current board on the default bench is found by its announcement, once a
    // second: Initialize is pressed at a different point of that second each run.
    for (int r = 0; r < runs; ++r) {
        const double t = timeTabsWithData(200 + r * 1000 / runs);
        if (t >= 0)
            tabs << t;
    }

    std::printf("start-up, %d runs each (median, least; most where it varies with the bench's timing):\n", runs);
    if (!seen.isEmpty()) {
        const double m = median(reported);
        std::printf("  process start to the window shown: %.0f ms, least %.0f ms, as pavex-manager reports it "
                    "(to 10 ms) (target under 300 ms: %.2f x the limit)\n",
                    m, *std::min_element(reported.begin(), reported.end()), m / 300.0);
        std::printf("  the same from asking for the process to its report: %.0f ms, least %.0f ms\n", median(seen),
                    *std::min_element(seen.begin(), seen.end()));
    } else {
        std::printf("  process start to the window shown: no figure\n");
    }
    if (!tabs.isEmpty()) {
        const double m = median(tabs);
        std::printf("  Initialize to all %d tabs of the default bench open with data: %.0f ms, least %.0f ms, most "
                    "%.0f ms (target under 1 s: %.2f x the limit, %.2f x at the most)\n",
                    kModuleTabs, m, *std::min_element(tabs.begin(), tabs.end()),
                    *std::max_element(tabs.begin(), tabs.end()), m / 1000.0,
                    *std::max_element(tabs.begin(), tabs.end()) / 1000.0);
    } else {
        std::printf("  Initialize to every tab open with data: no figure\n");
    }
    return 0;
}
