#include "FlashRun.h"

#include "FlashOptions.h"

#include "app/Diagnostics.h"
#include "can/CANControl.h"
#include "devices/ModuleFamily.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/FlashBatch.h"
#include "firmware/FlashBus.h"
#include "firmware/FlashEngine.h"
#include "pcan/Backend.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace {

const char kProgram[] = "pavex-flash";
// Block lines on stderr are at least this far apart for one module.
constexpr int kProgressLineMs = 400;
// How long the last frames (a reset) may take to leave before the bus is let go.
constexpr int kDrainLimitMs = 2000;
constexpr int kDrainGraceMs = 100;

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

void complain(const QString &line)
{
    say(QStringLiteral("%1: %2").arg(QLatin1String(kProgram), line));
}

// Runs the event loop until `done` says so or `ms` have passed; true when done.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= ms)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    return done();
}

QString familyName(int firmwareType)
{
    const ModuleFamily *family = families::byFirmwareType(firmwareType);
    return family ? QString::fromLatin1(family->firmwareName) : QStringLiteral("module");
}

// The channels the bus layer lists now, as "Channel 2 (socketcan can0)".
QStringList channelsFound(const CANControl &controller)
{
    QStringList found;
    for (int i = 0; i < CANControl::kChannelCount; ++i) {
        if (!controller.channelAvailable(i))
            continue;
        pcan::ChannelInfo info;
        QString line = QStringLiteral("Channel %1").arg(i + 1);
        if (pcan::backend()->channelInfo(pcan::kUsbBus[i], &info) == pcan::kOk && !info.interfaceName.isEmpty())
            line += QStringLiteral(" (%1 %2)").arg(info.plugin, info.interfaceName);
        found << line;
    }
    return found;
}

// The channel the options name (0..15), or -1 with the reason in `why`.
int chooseChannel(const FlashOptions &options, const CANControl &controller, QString *why)
{
    const QStringList found = channelsFound(controller);
    const QString listed = found.isEmpty() ? QStringLiteral("no bus channel found")
                                           : QStringLiteral("found: %1").arg(found.join(QStringLiteral(", ")));
    if (!options.channel().isEmpty()) {
        const int index = options.channel().section(QLatin1Char(' '), 1).toInt() - 1;
        if (controller.channelAvailable(index))
            return index;
        *why = QStringLiteral("%1 is not there (%2)").arg(options.channel(), listed);
        return -1;
    }
    for (int i = 0; i < CANControl::kChannelCount; ++i) {
        pcan::ChannelInfo info;
        if (!controller.channelAvailable(i) || pcan::backend()->channelInfo(pcan::kUsbBus[i], &info) != pcan::kOk)
            continue;
        if (options.interfaceName().isEmpty() ? info.plugin == QLatin1String("virtualcan")
                                              : info.interfaceName == options.interfaceName())
            return i;
    }
    if (options.interfaceName().isEmpty()) {
        *why = QStringLiteral("no virtual bus answers at %1:%2 (is pavex-sim running there?)")
                   .arg(options.bus().virtualBusHost())
                   .arg(options.bus().virtualBusPort());
    } else {
        *why = QStringLiteral("no interface %1 (%2)").arg(options.interfaceName(), listed);
    }
    return -1;
}

// What the technician reads on stderr while the batch runs: which module is being
// worked on, when it is in its bootloader, how far the writing has come (a few
// lines a second at most) and when it is restarting.
class Progress : public QObject
{
public:
    Progress(int count, bool verbose)
        : m_count(count)
        , m_verbose(verbose)
    {
    }

    void moduleStarted(int index, const QString &who)
    {
        say(QStringLiteral("%1: module %2 of %3").arg(who).arg(index + 1).arg(m_count));
    }

    void watch(FlashEngine *engine)
    {
        struct Shown
        {
            QElapsedTimer clock;
            int block = -1;
        };
        // Owned by the connection below: it goes when the engine or this does.
        auto shown = std::make_shared<Shown>();
        connect(engine, &FlashEngine::chipIdReported, this, [engine](const QString &) {
            const int running = engine->runningVersion();
            say(QStringLiteral("%1: in its bootloader%2")
                    .arg(who(engine),
                         running >= 0 ? QStringLiteral(", running %1").arg(FlashResult::versionText(running))
                                      : QString()));
        });
        connect(engine, &FlashEngine::progressChanged, this, [engine, shown](int bytes) {
            const int count = engine->blockCount();
            const int done = qMin(count, (bytes + FlashEngine::kBlockSize - 1) / FlashEngine::kBlockSize);
            // The last block always shows, once.
            if (done == shown->block
                || (shown->clock.isValid() && shown->clock.elapsed() < kProgressLineMs && done < count))
                return;
            shown->clock.start();
            shown->block = done;
            say(QStringLiteral("%1: block %2 of %3").arg(who(engine)).arg(done).arg(count));
        });
        connect(engine, &FlashEngine::updateEnded, this, [engine](const FlashResult &result) {
            if (result.outcome == FlashResult::Updated)
                say(QStringLiteral("%1: written, waiting for it to restart").arg(who(engine)));
        });
        if (m_verbose) {
            connect(engine, &FlashEngine::statusChanged, this, [engine](const QString &text) {
                // The progress bar's own format is no sentence.
                if (!text.contains(QLatin1String("%p")))
                    say(QStringLiteral("%1: %2").arg(who(engine), text));
            });
        }
    }

private:
    static QString who(const FlashEngine *engine)
    {
        return engine->serialKnown() ? QStringLiteral("%1 %2").arg(engine->moduleName()).arg(engine->serialNumber())
                                     : engine->moduleName();
    }

    int m_count = 0;
    bool m_verbose = false;
};

// The modules to update: every serial number asked for, as the kind it was heard as
// (the package's kind when heard as several, that kind when not heard at all, which
// the batch then reports as not reached); or every module of the package's kind heard.
QVector<FlashTarget> pickTargets(const FlashOptions &options, const FlashBus &bus, int packageType)
{
    QVector<FlashTarget> targets;
    if (options.allOfKind()) {
        for (const FlashBus::SeenModule &m : bus.seenModules()) {
            if (m.firmwareType == packageType) {
                FlashTarget t;
                t.firmwareType = m.firmwareType;
                t.serial = m.serial;
                targets.append(t);
            }
        }
        std::sort(targets.begin(), targets.end(),
                  [](const FlashTarget &a, const FlashTarget &b) { return a.serial < b.serial; });
        return targets;
    }
    for (quint32 serial : options.serials()) {
        FlashTarget t;
        t.firmwareType = packageType;
        t.serial = serial;
        if (!bus.seenModule(packageType, serial)) {
            for (const FlashBus::SeenModule &m : bus.seenModules()) {
                if (m.serial == serial) {
                    t.firmwareType = m.firmwareType;
                    break;
                }
            }
        }
        targets.append(t);
    }
    return targets;
}

// Lets the frames still queued (the reset of a module left in its bootloader) go out,
// then closes the channel and stops the worker.
void letGo(CANControl &controller, int channel)
{
    waitUntil([&] { return controller.queuedFrames(channel) == 0; }, kDrainLimitMs);
    waitUntil([] { return false; }, kDrainGraceMs);
    controller.release(channel);
    controller.stop();
    controller.wait();
}

} // namespace

int runFlash(FlashOptions &options)
{
    FirmwareBundle bundle;
    if (!bundle.load(options.packageFile())) {
        complain(QStringLiteral("cannot read the package %1: %2").arg(options.packageFile(), bundle.errorText()));
        return 2;
    }
    const int packageType = bundle.moduleType();
    if (packageType == 0) {
        complain(QStringLiteral("the package %1 is for device code 0x%2, which no module family has")
                     .arg(options.packageFile())
                     .arg(bundle.deviceCode(), 8, 16, QLatin1Char('0')));
        return 2;
    }
    const QString packageName = QFileInfo(options.packageFile()).fileName();
    say(QStringLiteral("%1: %2 for the %3, version %4, %5 bytes")
            .arg(QLatin1String(kProgram), packageName, familyName(packageType),
                 FlashResult::versionText(bundle.imageVersion()))
            .arg(bundle.image().size()));

    options.bus().setUpBus();
    CANControl controller;
    controller.setBaud(options.baudIndex());
    QString why;
    const int channel = chooseChannel(options, controller, &why);
    if (channel < 0) {
        complain(why);
        return 1;
    }
    QString status;
    const QMetaObject::Connection statusWatch =
        QObject::connect(&controller, &CANControl::error, [&status](int, const QString &err) { status = err; });
    if (!controller.initialize(channel)) {
        complain(QStringLiteral("Channel %1 did not open (%2)").arg(channel + 1).arg(status));
        return 1;
    }
    QObject::disconnect(statusWatch);
    pcan::ChannelInfo info;
    if (pcan::backend()->channelInfo(pcan::kUsbBus[channel], &info) == pcan::kOk) {
        const QString notice = Diagnostics::bitRateNotice(
            info, pcan::bitRateOf(CANControl::bitRateCode(options.baudIndex())));
        if (!notice.isEmpty())
            complain(notice);
    }

    FlashBus bus(&controller);
    QString lostWhy;
    QObject::connect(&bus, &FlashBus::busLost, [&lostWhy](const QString &err) {
        if (lostWhy.isEmpty())
            lostWhy = err;
    });
    controller.setReceive(true);
    controller.start();

    // Listening: modules announce once a second while they run their firmware.
    say(QStringLiteral("%1: listening on Channel %2 for %3 s")
            .arg(QLatin1String(kProgram))
            .arg(channel + 1)
            .arg(options.listenMs() / 1000.0));
    // The whole time, even once every module asked for was heard: a bootloader waiting
    // on the bus says hello once a second, and is known to be left alone only once heard.
    waitUntil([&] { return !lostWhy.isEmpty(); }, options.listenMs());
    if (!lostWhy.isEmpty()) {
        complain(QStringLiteral("the bus went away (%1)").arg(lostWhy));
        letGo(controller, channel);
        return 1;
    }

    const QVector<FlashTarget> targets = pickTargets(options, bus, packageType);
    if (targets.isEmpty()) {
        complain(QStringLiteral("no %1 heard on the bus within %2 s")
                     .arg(familyName(packageType))
                     .arg(options.listenMs() / 1000.0));
        letGo(controller, channel);
        return 1;
    }

    FlashBatch batch(bus, bundle, targets);
    bus.attach(&batch);
    Progress progress(targets.size(), options.verbose());
    QObject::connect(&bus, &FlashBus::engineOpened, &progress, &Progress::watch);
    QObject::connect(&batch, &FlashBatch::moduleStarted, &progress, &Progress::moduleStarted);
    QObject::connect(&batch, &FlashBatch::moduleFinished, [](const FlashResult &result) {
        std::printf("%s\n", qPrintable(result.line()));
        std::fflush(stdout);
    });
    batch.start();
    waitUntil([&] { return !batch.isRunning(); }, std::numeric_limits<int>::max());
    letGo(controller, channel);

    const QVector<FlashResult> &results = batch.results();
    const bool allOk = results.size() == targets.size()
                       && std::all_of(results.cbegin(), results.cend(), [](const FlashResult &r) { return r.ok(); });
    return allOk ? 0 : 1;
}
