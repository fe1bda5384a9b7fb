// How many modules an unattended batch update gets through a minute: N leader lights
// on the simulated bench (pavex-sim in its own process, bootloaders answering at once:
// no erase delay, a 1 ms tick), updated by the command-line flasher's own pieces
// (FlashBus and FlashBatch on a CANControl over Qt's virtual bus), one after another.
// For each module the time is split into
//   reaching   asked to restart until its bootloader is identified and checked
//   writing    the programming request, erase, every block, the end and the reset
//   returning  the reset until the module is heard running its firmware again
// and the restart wait is reaching + returning. Then the same batch through the
// pavex-flash program itself (--all-of-kind), which adds its listening and start-up.
//   --modules N        leader lights on the bench (default 6)
//   --image-bytes B    the package's image size (default 32768)
//   --listen SECONDS   pavex-flash's listening time (default 2.5, as the program's)

#include "can/CANControl.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/FlashBatch.h"
#include "firmware/FlashBus.h"
#include "firmware/FlashEngine.h"
#include "pcan/Backend.h"
#include "pcan/QtCanBusBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The simulated bench listens on this port; the in-process controller and the pavex-flash run both
// reach it through the virtual bus on 127.0.0.1.
constexpr quint16 kPort = 35860;
// Module i on the bench gets serial kFirstSerial + i, so six modules are 5601 to 5606.
constexpr quint32 kFirstSerial = 5601;

// Checks the condition every 5 ms inside an event loop that sleeps between timer ticks, and quits
// once it holds or ms have passed. The return value is a fresh call to done, so a caller can tell
// a timeout from success. done may run many times, so any side effects it has repeat on each poll.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= ms)
            loop.quit();
    });
    poll.start(5);
    // If the condition already holds, the loop is never entered and no poll interval is spent.
    if (!done())
        loop.exec();
    return done();
}

// Runs the packer with a stamped version and a demo image of imageBytes bytes. It returns an empty
// string, after printing the packer's stderr, when the packer fails or takes over 30 s. The
// version is in the file name, so both packages can sit in one directory.
QString pack(const QTemporaryDir &dir, const QString &version, int imageBytes)
{
    const QString path = dir.filePath(QStringLiteral("leader-%1.pxfw").arg(version));
    QProcess pack;
    pack.start(QStringLiteral(PAVEX_PXFW_PACK),
               {QStringLiteral("--device"), QStringLiteral("leader"), QStringLiteral("--stamp-version"), version,
                QStringLiteral("--demo-image"), QString::number(imageBytes), path});
    if (!pack.waitForFinished(30000) || pack.exitCode() != 0) {
        std::fprintf(stderr, "pxfw-pack: %s\n", pack.readAllStandardError().constData());
        return QString();
    }
    return path;
}

// The host pavex-flash uses, noting when each update starts writing.
class TimedBus : public FlashBus
{
public:
    using FlashBus::FlashBus;
    // Records the start of writing on the shared clock, then leaves the update itself to FlashBus.
    // clock must be set before any update starts, because it is dereferenced here.
    QString startUpdate(FlashEngine *engine, const FirmwareBundle &bundle, quint32 fallbackSerial) override
    {
        writeStartedNs = clock->nsecsElapsed();
        return FlashBus::startUpdate(engine, bundle, fallbackSerial);
    }
    const QElapsedTimer *clock = nullptr;
    // -1 means the current module has not begun writing; the moduleStarted handler resets it for
    // each module.
    qint64 writeStartedNs = -1;
};

// The three intervals of one successfully updated module, in milliseconds, as defined in the
// header comment.
struct Split
{
    double reachingMs = 0, writingMs = 0, returningMs = 0;
};

// Takes the vector by value, so sorting leaves the caller's data alone. It returns 0 when empty,
// and the mean of the two middle values for an even count: {3,1,4,2} sorts to 1,2,3,4 and gives
// (2+3)/2 = 2.5.
double median(QVector<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v.at(v.size() / 2) : (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\nqt.canbus.*=false"));
    QCoreApplication app(argc, argv);
    qRegisterMetaType<CANMessage>("CANMessage");
    QCommandLineParser parser;
    const QCommandLineOption modulesOption(QStringLiteral("modules"), QStringLiteral("Leader lights."),
                                           QStringLiteral("N"), QStringLiteral("6"));
    const QCommandLineOption imageOption(QStringLiteral("image-bytes"), QStringLiteral("Image size."),
                                         QStringLiteral("B"), QStringLiteral("32768"));
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("pavex-flash --listen."),
                                          QStringLiteral("SECONDS"), QStringLiteral("2.5"));
    parser.addOptions({modulesOption, imageOption, listenOption});
    parser.process(app);
    // A non-numeric value converts to 0 and is raised to 1; 80 is cut to 50.
    const int modules = qBound(1, parser.value(modulesOption).toInt(), 50);
    // Any smaller or unreadable size becomes 4100 bytes.
    const int imageBytes = qMax(4100, parser.value(imageOption).toInt());

    QTemporaryDir dir;
    // The modules start at 1.10. The in-process batch writes 1.20, and the pavex-flash run then
    // writes 1.30, which differs from what the first batch left.
    const QString first = pack(dir, QStringLiteral("1.20"), imageBytes);
    const QString second = pack(dir, QStringLiteral("1.30"), imageBytes);
    if (first.isEmpty() || second.isEmpty())
        return 1;

    QStringList simArguments{QStringLiteral("--port"), QString::number(kPort), QStringLiteral("--tick"),
                             QStringLiteral("1")};
    for (int i = 0; i < modules; ++i)
        simArguments << QStringLiteral("--module")
                     << QStringLiteral("leader,serial=%1,version=1.10,erase-ms=0,capacity=4194304")
                            .arg(kFirstSerial + i);
    QProcess sim;
    // What the bench says goes only with a failure to start.
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(QStringLiteral(PAVEX_SIM), simArguments);
    QByteArray simOut;
    // Each poll drains the sim's stdout into simOut. Startup counts as done once 1 + modules lines
    // have arrived, for example 7 lines for six modules.
    if (!sim.waitForStarted(5000) || !waitUntil([&] {
            simOut += sim.readAllStandardOutput();
            return simOut.count('\n') >= 1 + modules;
        }, 10000)) {
        std::fprintf(stderr, "pavex-sim did not start: %s\n", sim.readAllStandardError().constData());
        return 1;
    }
    // Asks the sim to stop, kills it if it is still running after 5 s, and is called on every exit
    // path once the sim has started.
    const auto stopSim = [&sim] {
        sim.terminate();
        if (!sim.waitForFinished(5000))
            sim.kill();
        sim.waitForFinished(5000);
    };

    // In process: the batch alone, the split per module.
    FirmwareBundle bundle;
    if (!bundle.load(first)) {
        std::fprintf(stderr, "%s\n", qPrintable(bundle.errorText()));
        stopSim();
        return 1;
    }
    QVector<Split> splits;
    qint64 batchNs = 0;
    {
        pcan::ScopedBackend guard(std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kPort));
        CANControl controller;
        controller.setBaud(0);
        int channel = -1;
        // Picks the first available channel whose backend reports the virtualcan plugin; the loop
        // stops at that match.
        for (int i = 0; i < CANControl::kChannelCount && channel < 0; ++i) {
            pcan::ChannelInfo info;
            if (controller.channelAvailable(i) && pcan::backend()->channelInfo(pcan::kUsbBus[i], &info) == pcan::kOk
                && info.plugin == QLatin1String("virtualcan"))
                channel = i;
        }
        if (channel < 0 || !controller.initialize(channel)) {
            std::fprintf(stderr, "the virtual bus did not open\n");
            stopSim();
            return 1;
        }
        // One clock is shared by TimedBus and every signal handler below, so their timestamps can
        // be subtracted from each other.
        QElapsedTimer clock;
        clock.start();
        TimedBus bus(&controller);
        bus.clock = &clock;
        controller.setReceive(true);
        controller.start();
        // The timeout result is ignored. Targets come from whatever modules have been heard by
        // then, and a short list shows up later as too few splits.
        waitUntil([&] { return bus.seenModules().size() >= modules; }, 5000);
        QVector<FlashTarget> targets;
        for (const FlashBus::SeenModule &m : bus.seenModules()) {
            FlashTarget t;
            t.firmwareType = m.firmwareType;
            t.serial = m.serial;
            targets.append(t);
        }
        FlashBatch batch(bus, bundle, targets);
        bus.attach(&batch);
        qint64 startedNs = 0, writtenNs = 0;
        // Clearing both write marks keeps a module that fails before writing from inheriting the
        // previous module's times.
        QObject::connect(&batch, &FlashBatch::moduleStarted, [&](int, const QString &) {
            startedNs = clock.nsecsElapsed();
            bus.writeStartedNs = -1;
            writtenNs = -1;
        });
        // Each engine the bus opens gets its own updateEnded hook, which marks the end of writing
        // for the module in progress.
        QObject::connect(&bus, &FlashBus::engineOpened, [&](FlashEngine *engine) {
            QObject::connect(engine, &FlashEngine::updateEnded, [&](const FlashResult &) { writtenNs = clock.nsecsElapsed(); });
        });
        // Only updated modules with both marks are kept. reaching is writeStarted minus started,
        // writing is written minus writeStarted, and returning runs from written until this
        // signal.
        QObject::connect(&batch, &FlashBatch::moduleFinished, [&](const FlashResult &result) {
            const qint64 now = clock.nsecsElapsed();
            std::printf("  %s\n", qPrintable(result.line()));
            if (result.outcome != FlashResult::Updated || bus.writeStartedNs < 0 || writtenNs < 0)
                return;
            splits.append({(bus.writeStartedNs - startedNs) / 1e6, (writtenNs - bus.writeStartedNs) / 1e6,
                           (now - writtenNs) / 1e6});
        });
        const qint64 batchStart = clock.nsecsElapsed();
        batch.start();
        // The whole batch may take up to 30 minutes before batchNs is taken as it stands.
        waitUntil([&] { return !batch.isRunning(); }, 30 * 60 * 1000);
        batchNs = clock.nsecsElapsed() - batchStart;
        waitUntil([] { return false; }, 200);
        controller.release(channel);
        controller.stop();
        controller.wait();
    }
    // Any module that was not updated, or lacks a mark, makes the run fail instead of skewing the
    // medians.
    if (splits.size() != modules) {
        std::fprintf(stderr, "only %d of %d modules were updated\n", int(splits.size()), modules);
        stopSim();
        return 1;
    }

    QVector<double> reaching, writing, returning;
    for (const Split &s : splits) {
        reaching << s.reachingMs;
        writing << s.writingMs;
        returning << s.returningMs;
    }
    const double perModuleMs = batchNs / 1e6 / modules;
    std::printf("batch update, %d leader lights, image %d bytes (%d blocks), bootloaders answering at once\n", modules,
                imageBytes, (imageBytes + FlashEngine::kBlockSize - 1) / FlashEngine::kBlockSize);
    std::printf("  FlashBatch in process: %.2f s in all, %.1f modules per minute, %.0f ms a module\n", batchNs / 1e9,
                modules * 60e9 / double(batchNs), perModuleMs);
    // The restart wait is printed as the sum of the two medians, not the median of per-module
    // sums. Bytes per millisecond equals KB/s with 1000-byte KB, so 32768 bytes in 400 ms gives
    // 81.9 KB/s.
    std::printf("  per module (median): restart wait %.0f ms (reaching the bootloader %.0f ms + returning to the "
                "firmware %.0f ms), writing %.0f ms (%.1f KB/s)\n",
                median(reaching) + median(returning), median(reaching), median(returning), median(writing),
                imageBytes / median(writing));
    // 16 extended frames and one acknowledgement per block, 131 bits each: Qt's virtual
    // bus has no wire speed, a real bus does.
    const int blocks = (imageBytes + FlashEngine::kBlockSize - 1) / FlashEngine::kBlockSize;
    // 17 frames of 131 bits at 1 µs per bit give 2.227 ms a block, which is blocks × 17 × 131e-3
    // in milliseconds.
    std::printf("  (a 1 Mbit/s wire carries those blocks in %.0f ms at best; the virtual bus has no wire speed)\n",
                blocks * 17 * 131e-3);

    // The program: the same batch from pavex-flash's start to its exit.
    QProcess flash;
    flash.setProcessChannelMode(QProcess::SeparateChannels);
    // The clock starts before the process launches, so start-up, listening and exit all count.
    QElapsedTimer programClock;
    programClock.start();
    flash.start(QStringLiteral(PAVEX_FLASH),
                {QStringLiteral("--virtual-bus"), QStringLiteral("127.0.0.1:%1").arg(kPort),
                 QStringLiteral("--all-of-kind"), QStringLiteral("--package"), second, QStringLiteral("--listen"),
                 parser.value(listenOption)});
    const bool ended = flash.waitForFinished(30 * 60 * 1000);
    const double programS = programClock.elapsed() / 1000.0;
    const QList<QByteArray> lines = flash.readAllStandardOutput().trimmed().split('\n');
    // Each module the program reports as done is counted by the " updated in " phrase in its
    // stdout line.
    const int updated = int(std::count_if(lines.cbegin(), lines.cend(),
                                          [](const QByteArray &l) { return l.contains(" updated in "); }));
    // The sim is stopped before the result is judged, so both the failure and the success paths
    // leave it stopped.
    stopSim();
    if (!ended || flash.exitCode() != 0 || updated != modules) {
        std::fprintf(stderr, "pavex-flash: exit %d, %d of %d updated\n%s", flash.exitCode(), updated, modules,
                     flash.readAllStandardError().constData());
        return 1;
    }
    const double listenS = parser.value(listenOption).toDouble();
    // The last figure divides by the run time minus the listening time, floored at 1 ms. For
    // example, six modules in 20 s with 2.5 s of listening give 18.0 a minute overall and 20.6
    // past the listening.
    std::printf("  pavex-flash --all-of-kind: %.2f s from start to exit (%.1f s of it listening), %.1f modules per "
                "minute; %.1f a minute past the listening\n",
                programS, listenS, modules * 60.0 / programS, modules * 60.0 / qMax(0.001, programS - listenS));
    return 0;
}
