// pavex-soak: the manager on a bus for a chosen time with every tab open, printing
// what a long run costs. scripts/soak.sh starts pavex-sim beside it.
//
//     pavex-soak <seconds> [port]
//
// Prints CPU time and share, resident memory and frames received at the start,
// once a minute and at the end. Every box the window opens is closed unanswered.

#include "app/Manager.h"
#include "can/CANControl.h"
#include "pcan/QtCanBusBackend.h"
#include "support/BusControls.h"
#include "support/ModalAnswerer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    const quint16 port = argc > 2 ? quint16(atoi(argv[2])) : 35468;
    qRegisterMetaType<CANMessage>("CANMessage");

    pcan::ScopedBackend guard(std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), port));
    ModalAnswerer boxes;
    Manager window;
    window.resize(1280, 900);
    window.show();
    QString why;
    if (!pavex::test::initializeChannel(window, QString(), &why)) {
        fprintf(stderr, "pavex-soak: %s (bus on port %u)\n", qPrintable(why), port);
        return 1;
    }

    std::atomic<quint64> frames{0};
    CANControl *controller = window.controller();
    QObject::connect(controller, &CANControl::message, controller,
                     [&frames](int, const CANMessage &) { ++frames; }, Qt::DirectConnection);

    // Every tab is shown in turn, so every panel draws.
    auto *tabs = window.findChild<QTabWidget *>("_tabs");
    QTimer walker;
    QObject::connect(&walker, &QTimer::timeout, [tabs] {
        if (tabs->count() > 1)
            tabs->setCurrentIndex(1 + (tabs->currentIndex() % (tabs->count() - 1)));
    });
    walker.start(250);

    QElapsedTimer clock;
    double lastCpu = 0;
    qint64 lastMs = 0;
    auto report = [&](const char *when) {
        const double cpu = cpuSeconds();
        const qint64 ms = clock.elapsed();
        const double share = ms > lastMs ? 100.0 * (cpu - lastCpu) / ((ms - lastMs) / 1000.0) : 0.0;
        printf("%-6s t=%5llds  cpu=%7.1fs (%5.1f%% since last)  rss=%7ld KiB  frames=%10llu  tabs=%d  boxes=%d  connected=%d\n",
               when, (long long)(ms / 1000), cpu, share, residentKiB(), (unsigned long long)frames.load(),
               tabs->count(), boxes.count(), int(window.isConnected()));
        fflush(stdout);
        lastCpu = cpu;
        lastMs = ms;
        boxes.clear(); // a long run must not keep a record of every box
    };

    // The start figures are taken once the modules have had time to appear.
    QTimer::singleShot(10000, [&] {
        clock.start();
        lastCpu = cpuSeconds();
        report("start");
    });
    QTimer minute;
    QObject::connect(&minute, &QTimer::timeout, [&] { report("run"); });
    QTimer::singleShot(10000, [&] { minute.start(60000); });
    QTimer::singleShot(10000 + seconds * 1000, [&] {
        minute.stop();
        report("end");
        app.quit();
    });
    return app.exec();
}
