// How fast the flash panel programs a module when the bootloader is never the one
// waited for: a leader light whose bootloader answers every block as it arrives, on the
// virtual bus, with the bench on a thread of its own. The whole update runs as a
// technician does it (announcement, Yes, Load, the package file, the closing
// questions); the time from choosing the file to the "Finished" question covers the
// programming request, the erase and every block. Prints KB/s and the ratio to what a
// 1 Mbit/s wire carries at best.
//   --coarse-wait   the bus worker's timed waits last 15.6 ms at the least, as with a
//                   stock Windows timer

#include "Bench.h"
#include "BenchBuilder.h"
#include "Bootloader.h"
#include "SimModule.h"

#include "support/BusControls.h"
#include "support/ModalAnswerer.h"

#include "app/Manager.h"
#include "can/CANControl.h"
#include "firmware/FlashWidget.h"
#include "pcan/QtCanBusBackend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

constexpr quint16 kPort = 35850;
constexpr quint32 kSerial = 5601;
constexpr int kImageBytes = 256 * 1024;
// 16 extended frames of data and one acknowledgement per 120-byte block, 131 bits
// each at 1 Mbit/s: 2.227 ms a block.
constexpr double kWireKBps = 120.0 / (17 * 131e-6) / 1000.0;

QString makePackage(const QTemporaryDir &dir)
{
    QRandomGenerator random(7);
    QByteArray image(kImageBytes, Qt::Uninitialized);
    for (char &c : image)
        c = char(random.bounded(256));
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    const QString packagePath = dir.filePath(QStringLiteral("leader.pxfw"));
    QFile file(imagePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return {};
    file.close();
    QProcess pack;
    pack.start(QStringLiteral(PAVEX_PXFW_PACK), {QStringLiteral("--device"), QStringLiteral("KOLL"), imagePath,
                                                 packagePath});
    if (!pack.waitForFinished(30000) || pack.exitCode() != 0) {
        std::fprintf(stderr, "pxfw-pack: %s\n", pack.readAllStandardError().constData());
        return {};
    }
    return packagePath;
}

} // namespace

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\npavex.*.info=false\nsim.*=false\nqt.canbus.*=false"));
    QApplication app(argc, argv);
    // The file dialog is answered by the benchmark itself, so it must be Qt's own.
    app.setAttribute(Qt::AA_DontUseNativeDialogs, true);
    qRegisterMetaType<CANMessage>("CANMessage");
    const bool coarse = app.arguments().contains(QStringLiteral("--coarse-wait"));
    if (coarse)
        CANControl::setCoarseWaitForTesting(CANControl::kWindowsTimerTickUs);

    QTemporaryDir dir;
    const QString package = makePackage(dir);
    if (package.isEmpty())
        return 1;

    // The bench lives on its own thread, as it would in its own process: its answers
    // never wait for the window's event loop.
    QThread benchThread;
    benchThread.start();
    QObject context;
    context.moveToThread(&benchThread);
    sim::Bench *bench = nullptr;
    sim::SimModule *module = nullptr;
    const auto onBench = [&](auto f) {
        bool ok = false;
        QMetaObject::invokeMethod(&context, [&] { ok = f(); }, Qt::BlockingQueuedConnection);
        return ok;
    };
    const bool up = onBench([&] {
        bench = new sim::Bench;
        bench->setTickInterval(1);
        bench->setHostsBus(true);
        QString why;
        module = sim::BenchBuilder::addModule(
            *bench, QStringLiteral("leader,serial=%1,capacity=1048576,erase-ms=0").arg(kSerial), &why);
        if (!module || !bench->start(kPort, QStringLiteral("127.0.0.1"), &why)) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(why));
            return false;
        }
        return true;
    });
    if (!up)
        return 1;

    int blocksAcked = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 fileChosenNs = -1, finishedNs = -1;
    int finishedBoxes = 0;
    bool done = false;
    {
        pcan::ScopedBackend guard(std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kPort));
        Manager window;
        window.resize(1280, 900);
        window.show();
        QObject::connect(window.controller(), &CANControl::message, window.controller(),
                         [&blocksAcked](int, const CANMessage &m) {
                             if (m.extended && m.startsWith(QStringLiteral("FLSHACKM")))
                                 ++blocksAcked;
                         },
                         Qt::DirectConnection);

        // The technician: Yes to the update, the package in the file dialog, No to
        // erasing the settings, Ok to the reset. Polled every millisecond so the
        // answers add next to nothing to the time measured.
        ModalAnswerer answers;
        answers.setPollInterval(1, Qt::PreciseTimer);
        answers.setFallback([&](QWidget *modal) {
            const QString title = modal->windowTitle();
            if (qobject_cast<QFileDialog *>(modal)) {
                fileChosenNs = clock.nsecsElapsed();
                ModalAnswerer::pickFile(modal, package);
            } else if (title == QLatin1String("LL Flash")) {
                ModalAnswerer::press(modal, QMessageBox::Yes);
            } else if (title == QLatin1String("Finished") && finishedBoxes == 0) {
                finishedNs = clock.nsecsElapsed();
                ++finishedBoxes;
                ModalAnswerer::press(modal, QMessageBox::No);
            } else if (title == QLatin1String("Finished")) {
                ++finishedBoxes;
                done = true;
                ModalAnswerer::press(modal, QMessageBox::Ok);
            } else {
                ModalAnswerer::declineAndReport(modal);
            }
        });

        if (!pavex::test::initializeChannel(window)) {
            std::fprintf(stderr, "the window did not connect to the virtual bus\n");
            return 1;
        }

        // Waits in an event loop that sleeps between events, as the program's own
        // would: a spinning loop here would take a core from the bus threads.
        const auto waitFor = [](auto condition, int ms) {
            QElapsedTimer t;
            t.start();
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (condition() || t.elapsed() >= ms)
                    loop.quit();
            });
            poll.start(10);
            loop.exec();
            return condition();
        };
        QTabWidget *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));
        const bool identified = waitFor([&] {
            for (int i = 1; i < tabs->count(); ++i) {
                if (tabs->tabText(i).startsWith(QStringLiteral("Firmware Update: %1").arg(kSerial)))
                    return true;
            }
            return false;
        }, 20000);
        if (!identified || window.flashPanels().isEmpty()) {
            std::fprintf(stderr, "no flash tab for the leader light\n");
            return 1;
        }
        window.flashPanels().first()->findChild<QPushButton *>(QStringLiteral("_pbLoad"))->click();
        waitFor([&] { return done; }, 120000);
        waitFor([] { return false; }, 300);
    }

    QByteArray stored;
    onBench([&] {
        stored = module->bootloader()->image();
        delete bench;
        return true;
    });
    benchThread.quit();
    benchThread.wait();

    if (fileChosenNs < 0 || finishedNs < 0) {
        std::fprintf(stderr, "the update did not finish\n");
        return 1;
    }
    const double seconds = (finishedNs - fileChosenNs) / 1e9;
    const double kbps = kImageBytes / 1000.0 / seconds; // KB of 1000 bytes, as the wire limit
    const int blocks = (kImageBytes + 119) / 120;
    std::printf("flash, %d KiB image (%d blocks of 120 bytes) to a leader light whose bootloader answers at once, "
                "virtual bus:\n", kImageBytes / 1024, blocks);
    std::printf("  file chosen to \"Finished\": %.2f s, %.3f ms per block, %d block acknowledgements seen\n", seconds,
                seconds * 1000.0 / blocks, blocksAcked);
    std::printf("  %.1f KB/s = %.2f x the %.1f KB/s of a 1 Mbit/s wire (target at least 1.5 x)\n", kbps,
                kbps / kWireKBps, kWireKBps);
    std::printf("  module holds %d bytes after the update\n", int(stored.size()));
    if (coarse)
        std::printf("  with the bus worker's timed waits coarse: %.1f ms at the least\n",
                    CANControl::kWindowsTimerTickUs / 1000.0);
    return 0;
}
