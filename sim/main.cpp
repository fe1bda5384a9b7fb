// pavex-sim: a bench of simulated modules on Qt's virtual CAN bus, for running the
// manager without hardware.

#include "Bench.h"
#include "BenchBuilder.h"
#include "Bootloader.h"
#include "FloodModule.h"
#include "FrameBytes.h"
#include "Recording.h"
#include "ReplayModule.h"
#include "SimModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>
#include <QVector>

#include <cmath>
#include <csignal>
#include <functional>

namespace {
// Set by SIGINT and SIGTERM while a replay runs, so its counts are printed on the way out.
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int)
{
    stopRequested = 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pavex-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Pavex modules on Qt's virtual CAN bus (tcp://ADDRESS:PORT/can0).\n"
                       "Without --module the bench holds one module of every kind with moving readings.\n\n")
        + sim::BenchBuilder::help());
    parser.addHelpOption();
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("Bus port (default %1).").arg(sim::Bench::kDefaultPort),
                                        QStringLiteral("port"), QString::number(sim::Bench::kDefaultPort));
    const QCommandLineOption addressOption({QStringLiteral("a"), QStringLiteral("address")},
                                           QStringLiteral("Bus address (default 127.0.0.1; use an address, not "
                                                          "\"localhost\")."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption moduleOption({QStringLiteral("m"), QStringLiteral("module")},
                                          QStringLiteral("Add a module (repeatable); see the descriptions above."),
                                          QStringLiteral("description"));
    const QCommandLineOption resendOption(QStringLiteral("resend-every"),
                                          QStringLiteral("Every bootloader asks for every Nth block again."),
                                          QStringLiteral("n"));
    const QCommandLineOption silentOption(QStringLiteral("silent-after"),
                                          QStringLiteral("Every module falls silent after this many seconds."),
                                          QStringLiteral("seconds"));
    const QCommandLineOption dropAfterOption(QStringLiteral("bus-drop-after"),
                                             QStringLiteral("The bus goes away after this many seconds (the bench "
                                                            "must host the bus for other nodes to notice)."),
                                             QStringLiteral("seconds"));
    const QCommandLineOption downForOption(QStringLiteral("bus-down-for"),
                                           QStringLiteral("How long a dropped bus stays away (default 3; 0 = for "
                                                          "good)."),
                                           QStringLiteral("seconds"), QStringLiteral("3"));
    const QCommandLineOption bitRateOption(QStringLiteral("bus-bit-rate"),
                                           QStringLiteral("Cut off modules that run at another bit rate: 125k, 250k, "
                                                          "500k or 1m (default: bit rates are ignored)."),
                                           QStringLiteral("rate"));
    const QCommandLineOption tickOption(QStringLiteral("tick"),
                                        QStringLiteral("Milliseconds between the bench's sending rounds (default 2)."),
                                        QStringLiteral("ms"), QStringLiteral("2"));
    const QCommandLineOption errorBurstOption(
        QStringLiteral("error-burst"),
        QStringLiteral("COUNT bit-stuffing error frames within 0.2 s, SECONDS after the start; the transmit error "
                       "counter climbs 8 a frame through warning (96) and passive (128), and a second later the bus "
                       "is error active again (repeatable)."),
        QStringLiteral("count@seconds"));
    const QCommandLineOption busOffOption(QStringLiteral("bus-off"),
                                          QStringLiteral("A bus-off error frame SECONDS after the start (transmit "
                                                         "error counter 255) (repeatable)."),
                                          QStringLiteral("seconds"));
    const QCommandLineOption lostFramesOption(QStringLiteral("lost-frames"),
                                              QStringLiteral("COUNT receive-overflow error frames within 0.1 s, "
                                                             "SECONDS after the start (repeatable)."),
                                              QStringLiteral("count@seconds"));
    const QCommandLineOption floodOption(QStringLiteral("flood"),
                                         QStringLiteral("Add a node sending 8-byte frames on ID (hexadecimal, like "
                                                        "0x5A0; extended above 7FF) at RATE frames a second, 1 to "
                                                        "20000 (repeatable)."),
                                         QStringLiteral("id:rate"));
    const QCommandLineOption fillOption(QStringLiteral("fill-bus"),
                                        QStringLiteral("Add a node sending 8-byte frames on 0x7F0 that tops the "
                                                       "bus up to RATE frames a second in all, 1 to 20000: it sends "
                                                       "what the other nodes leave short of RATE (9009 fills a "
                                                       "1 Mbit/s bus)."),
                                        QStringLiteral("rate"));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Play a recorded bus onto the bus with its original timing: a candump log (candump -l), a "
                       "Vector ASC file or a PEAK TRC file (2.0 or 2.1), told apart by their content. Frames the "
                       "recording program sent itself (Tx) are left out; lines that are not frames are skipped and "
                       "counted. Without --module the bench then holds no modules. When the recording ends the bus "
                       "stays up until pavex-sim is stopped."),
        QStringLiteral("file"));
    const QCommandLineOption replaySpeedOption(QStringLiteral("replay-speed"),
                                               QStringLiteral("Play the recording this many times as fast (default "
                                                              "1; 2 = twice as fast, 0.5 = half speed)."),
                                               QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption replayLoopOption(QStringLiteral("replay-loop"),
                                              QStringLiteral("Start the recording again from the top whenever it "
                                                             "ends."));
    const QCommandLineOption replayAllOption(QStringLiteral("replay-all"),
                                             QStringLiteral("Play the frames the recording program sent (Tx) as "
                                                            "well."));
    const QCommandLineOption verboseOption({QStringLiteral("v"), QStringLiteral("verbose")},
                                           QStringLiteral("Log what the bench does (category pavex.sim)."));
    parser.addOptions({portOption, addressOption, moduleOption, resendOption, silentOption, dropAfterOption,
                       downForOption, bitRateOption, tickOption, errorBurstOption, busOffOption, lostFramesOption,
                       floodOption, fillOption, replayOption, replaySpeedOption, replayLoopOption, replayAllOption,
                       verboseOption});
    parser.process(app);

    // Qt's virtual bus plugin chats at info level; keep it for --verbose.
    QLoggingCategory::setFilterRules(parser.isSet(verboseOption)
                                         ? QStringLiteral("pavex.sim.debug=true")
                                         : QStringLiteral("pavex.sim.info=true\nqt.canbus.plugins.virtualcan.info=false"));

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        err << "pavex-sim: --port takes a number from 1 to 65535\n";
        return 2;
    }

    const bool replaying = parser.isSet(replayOption);
    sim::ReplayModule::Options replayOptions;
    replayOptions.speed = parser.value(replaySpeedOption).toDouble(&ok);
    if (!ok || !std::isfinite(replayOptions.speed) || replayOptions.speed <= 0.0) {
        err << "pavex-sim: --replay-speed takes a positive factor, like 2 (twice as fast) or 0.5 (half speed)\n";
        return 2;
    }
    replayOptions.loop = parser.isSet(replayLoopOption);
    replayOptions.all = parser.isSet(replayAllOption);
    if (!replaying && (parser.isSet(replaySpeedOption) || replayOptions.loop || replayOptions.all)) {
        err << "pavex-sim: --replay-speed, --replay-loop and --replay-all go with --replay FILE\n";
        return 2;
    }

    sim::Bench bench;
    // Host the bus with our own relay, so --bus-drop-after takes it away from every node;
    // when another process hosts it already, the bench simply joins.
    bench.setHostsBus(true);
    bench.setTickInterval(parser.value(tickOption).toInt());

    QStringList descriptions = parser.values(moduleOption);
    // A replay brings its own traffic: modules only when asked for.
    if (descriptions.isEmpty() && !replaying)
        descriptions = sim::BenchBuilder::defaultDescriptions();
    for (const QString &d : qAsConst(descriptions)) {
        QString why;
        if (!sim::BenchBuilder::addModule(bench, d, &why)) {
            err << "pavex-sim: " << why << "\n";
            return 2;
        }
    }

    if (parser.isSet(resendOption)) {
        const int n = parser.value(resendOption).toInt(&ok);
        if (!ok || n < 0) {
            err << "pavex-sim: --resend-every takes a count\n";
            return 2;
        }
        for (sim::SimModule *m : bench.modules()) {
            if (m->bootloader())
                m->bootloader()->setResendEvery(n);
        }
    }
    if (parser.isSet(silentOption)) {
        double s = 0;
        if (!sim::BenchBuilder::parseSeconds(parser.value(silentOption), &s)) {
            err << "pavex-sim: --silent-after takes seconds\n";
            return 2;
        }
        for (sim::SimModule *m : bench.modules())
            m->setSilentAt(qint64(s * 1000.0));
    }
    if (parser.isSet(bitRateOption)) {
        const int index = sim::BenchBuilder::bitRateWords().indexOf(parser.value(bitRateOption).toLower());
        if (index < 0) {
            err << "pavex-sim: --bus-bit-rate takes 125k, 250k, 500k or 1m\n";
            return 2;
        }
        bench.setBusBitRate(index);
    }

    for (const QString &value : parser.values(floodOption)) {
        quint32 id = 0;
        int rate = 0;
        if (!sim::BenchBuilder::parseFlood(value, &id, &rate)) {
            err << "pavex-sim: --flood takes ID:RATE, a hexadecimal identifier up to 1FFFFFFF and 1 to "
                << sim::FloodModule::kMaxRate << " frames a second, like 0x5A0:1000\n";
            return 2;
        }
        bench.addFlood(id, rate);
    }

    if (parser.isSet(fillOption)) {
        const int total = parser.value(fillOption).toInt(&ok);
        if (!ok || total < sim::FloodModule::kMinRate || total > sim::FloodModule::kMaxRate) {
            err << "pavex-sim: --fill-bus takes 1 to " << sim::FloodModule::kMaxRate
                << " frames a second, like 9009\n";
            return 2;
        }
        bench.addFiller(sim::FloodModule::kFillerId, total);
    }

    // Faults of the bus itself, as (delay, injection); sent once the bench runs.
    QVector<QPair<qint64, std::function<void()>>> faults;
    // COUNT@SECONDS options: false once a value does not parse.
    const auto countedFaults = [&](const QCommandLineOption &option, const std::function<void(int)> &inject) {
        for (const QString &value : parser.values(option)) {
            int count = 0;
            double s = 0;
            if (!sim::BenchBuilder::parseCountAt(value, &count, &s)) {
                err << "pavex-sim: --" << option.names().first() << " takes COUNT@SECONDS, a count from 1 to "
                    << sim::BenchBuilder::kMaxFaultCount << ", like 40@2\n";
                return false;
            }
            faults.append({qint64(s * 1000.0), [inject, count] { inject(count); }});
        }
        return true;
    };
    if (!countedFaults(errorBurstOption, [&bench](int count) { bench.injectErrorBurst(count); })
        || !countedFaults(lostFramesOption, [&bench](int count) { bench.injectLostFrames(count); }))
        return 2;
    for (const QString &value : parser.values(busOffOption)) {
        double s = 0;
        if (!sim::BenchBuilder::parseSeconds(value, &s)) {
            err << "pavex-sim: --bus-off takes seconds\n";
            return 2;
        }
        faults.append({qint64(s * 1000.0), [&bench] { bench.injectBusOff(); }});
    }

    sim::ReplayModule *replay = nullptr;
    QString skippedLines;
    if (replaying) {
        const QString file = parser.value(replayOption);
        const sim::Recording recording = sim::Recording::fromFile(file);
        if (!recording.error().isEmpty()) {
            err << "pavex-sim: cannot replay " << file << ": " << recording.error() << "\n";
            return 1;
        }
        skippedLines = recording.skippedSummary();
        if (recording.frames().isEmpty()) {
            err << "pavex-sim: no frame to play in " << file << (skippedLines.isEmpty() ? "" : "; ") << skippedLines
                << "\n";
            return 1;
        }
        replay = bench.addReplay(new sim::ReplayModule(recording, replayOptions, file));
        if (replay->frameCount() == 0) {
            err << "pavex-sim: every frame in " << file
                << " was sent by the recording program (Tx); --replay-all plays them\n";
            return 1;
        }
        QObject::connect(replay, &sim::ReplayModule::passEnded, replay, [replay, &out](int pass, quint64 frames) {
            const char *unit = frames == 1 ? " frame); " : " frames); ";
            if (replay->options().loop)
                out << "replay: pass " << pass << " ended (" << frames << unit << replay->counts() << "\n";
            else
                out << "replay ended (" << frames << unit << replay->counts()
                    << "; the bus stays up until pavex-sim is stopped\n";
            out.flush();
        });
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        auto *stopWatch = new QTimer(&app);
        QObject::connect(stopWatch, &QTimer::timeout, &app, [] {
            if (stopRequested)
                QCoreApplication::quit();
        });
        stopWatch->start(100);
    }

    QString why;
    if (!bench.start(quint16(port), parser.value(addressOption), &why)) {
        err << "pavex-sim: cannot open the virtual bus: " << why << "\n";
        return 1;
    }
    out << "pavex-sim on tcp://" << parser.value(addressOption) << ":" << port << "/can0"
        << (bench.hostsBus() ? " (hosting the bus)" : " (joined the bus)") << "\n";
    for (sim::SimModule *m : bench.modules())
        out << "  " << m->summary() << "\n";
    if (replay) {
        out << "  " << replay->summary() << "\n";
        if (!skippedLines.isEmpty())
            out << "  " << skippedLines << "\n";
    }
    out.flush();

    if (parser.isSet(dropAfterOption)) {
        double after = 0;
        double downFor = 0;
        if (!sim::BenchBuilder::parseSeconds(parser.value(dropAfterOption), &after)
            || !sim::BenchBuilder::parseSeconds(parser.value(downForOption), &downFor)) {
            err << "pavex-sim: --bus-drop-after and --bus-down-for take seconds\n";
            return 2;
        }
        QTimer::singleShot(qint64(after * 1000.0), &bench, [&bench, downFor] {
            bench.dropBus(downFor > 0 ? int(downFor * 1000.0) : -1);
        });
    }

    for (const auto &fault : qAsConst(faults))
        QTimer::singleShot(fault.first, &bench, fault.second);

    const int status = app.exec();
    if (replay)
        out << "replay stopped: " << replay->counts() << "\n";
    return status;
}
