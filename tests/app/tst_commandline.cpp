// pavex-manager's command line: the program run as a user runs it (help, version, bad
// values, a quiet console, the log file, the virtual bus at another address, found and
// connected to with --connect), and the preselection acting on a window in-process, on
// the scripted bus and on the simulated bench.

#include "app/CommandLine.h"
#include "app/Manager.h"
#include "can/CANMessage.h"
#include "pcan/PcanBasic.h"
#include "pcan/QtCanBusBackend.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr quint16 kBenchPort = 35520;
// The bench the program itself finds with --virtual-bus, and ports nobody listens on.
constexpr quint16 kVirtualBusPort = 35530;
constexpr quint16 kSilentPort = 35531;
constexpr quint16 kSilentPortToo = 35532;

Q_LOGGING_CATEGORY(lcTest, "pavex.test")

// A log line: ISO 8601 time with milliseconds and offset, level, category, message.
const QRegularExpression kLogLine(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (debug|info|warning|critical|fatal) "
    "([\\w.]+): (.*)$"));

QStringList linesOf(const QByteArray &text)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList complaints(const QByteArray &err)
{
    return linesOf(err).filter(QRegularExpression(QStringLiteral("^pavex-manager: ")));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// pavex-sim on a port of its own with one pressure module, killed when this goes.
class BenchProcess
{
public:
    ~BenchProcess()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // True once the bench says it runs the module with this serial number.
    bool start(quint16 port, int serial)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(PAVEX_SIM),
                        {"--port", QString::number(port), "--module", QStringLiteral("baro,serial=%1").arg(serial)});
        if (!m_process.waitForStarted(5000))
            return false;
        const QByteArray line = QByteArrayLiteral("serial ") + QByteArray::number(serial);
        QByteArray printed;
        return QTest::qWaitFor([&] { return (printed += m_process.readAll()).contains(line); }, 10000);
    }

private:
    QProcess m_process;
};

// pavex-manager run as a program. Answers that come before the window must need no
// window system: those runs name one that does not exist, which Qt would abort on.
class ManagerProcess
{
public:
    explicit ManagerProcess(bool windowSystem, const QString &loggingRules = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   windowSystem ? QStringLiteral("offscreen") : QStringLiteral("no-such-window-system"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!loggingRules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
        m_process.setProcessEnvironment(env);
    }
    ~ManagerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QStringList &args)
    {
        m_process.start(QStringLiteral(PAVEX_MANAGER), args);
        return m_process.waitForStarted(10000);
    }
    // Runs the program to its end; true when it ended by itself, not by a crash.
    bool runToEnd(const QStringList &args)
    {
        return start(args) && m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit;
    }
    // Waits for a line on stderr that contains `text`; false if the program ended first.
    bool waitForError(const QString &text, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return collect().contains(text.toUtf8()) || !running(); }, ms)
               && collect().contains(text.toUtf8());
    }
    // True if the program is still running after `ms`.
    bool staysUp(int ms)
    {
        QTest::qWait(ms);
        return running();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    int exitCode() const { return m_process.exitCode(); }
    QByteArray out() { return m_out += m_process.readAllStandardOutput(); }
    QByteArray err() { return collect(); }

private:
    QByteArray collect() { return m_err += m_process.readAllStandardError(); }

    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// What reaches the console while it is installed: the message handler below the one
// the command line installs.
class ConsoleCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    ConsoleCapture()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&ConsoleCapture::handler);
    }
    ~ConsoleCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    QVector<Line> lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        ConsoleCapture *self = s_active;
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines.append({type, QString::fromLatin1(context.category), text});
        }
        if (self->m_previous)
            self->m_previous(type, context, text);
    }

    static ConsoleCapture *s_active;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QVector<Line> m_lines;
};
ConsoleCapture *ConsoleCapture::s_active = nullptr;

QStringList pavexDebugLines(const QVector<ConsoleCapture::Line> &lines)
{
    QStringList found;
    for (const ConsoleCapture::Line &line : lines) {
        if (line.type == QtDebugMsg && line.category.startsWith(QLatin1String("pavex.")))
            found << line.category + QLatin1String(": ") + line.text;
    }
    return found;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // The program, run.
    void answersBeforeAnyWindow_data();
    void answersBeforeAnyWindow();
    void refusesBadValues_data();
    void refusesBadValues();
    void startsWithGoodValues_data();
    void startsWithGoodValues();
    void consoleIsQuietAndLogGetsEveryLine_data();
    void consoleIsQuietAndLogGetsEveryLine();

    // The preselection on a window.
    void preselectsAsAUserWould_data();
    void preselectsAsAUserWould();
    void connectsOnTheBenchAndLogsItsTraffic();
    void windowIconIsCompiledIn();

    // --virtual-bus, the program run against a bench of its own.
    void connectsOnTheVirtualBusGiven();
    void findsNoBusWhereNoneAnswers();
};

void TestCommandLine::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestCommandLine::answersBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help"); // else the version
    QTest::newRow("--version") << QStringList{"--version"} << false;
    QTest::newRow("Qt's own option beside it") << QStringList{"-platform", "offscreen", "--version"} << false;
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("-h") << QStringList{"-h"} << true;
    QTest::newRow("--help-all") << QStringList{"--help-all"} << true;
}

void TestCommandLine::answersBeforeAnyWindow()
{
    QFETCH(QStringList, args);
    QFETCH(bool, help);
    ManagerProcess run(false);
    QVERIFY(run.runToEnd(args));
    QVERIFY2(run.exitCode() == 0, run.err().constData());
    QVERIFY(complaints(run.err()).isEmpty());
    const QStringList out = linesOf(run.out());
    if (!help) {
        QCOMPARE(out, QStringList{QStringLiteral("pavex-manager " PAVEX_VERSION_EXPECTED)});
        return;
    }
    QVERIFY2(out.value(0).startsWith(QLatin1String("Usage: ")), run.out().constData());
    const QString text = QString::fromUtf8(run.out());
    for (const char *option : {"--version", "--channel <NAME>", "--bitrate <RATE>", "--connect", "--verbose",
                               "--log <FILE>", "--virtual-bus <ADDRESS:PORT>"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
    // Qt's window-system options are taken, not advertised.
    QVERIFY(!text.contains(QLatin1String("platform")));
}

void TestCommandLine::refusesBadValues_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("unknown option") << QStringList{"--frobnicate"}
                                    << "pavex-manager: Unknown option 'frobnicate'; see --help";
    QTest::newRow("unknown bit rate") << QStringList{"--bitrate", "2M"}
                                      << "pavex-manager: --bitrate takes 1M, 500K, 250K, 125K, not '2M'";
    QTest::newRow("bit rate as a number") << QStringList{"--bitrate", "500000"}
                                          << "pavex-manager: --bitrate takes 1M, 500K, 250K, 125K, not '500000'";
    QTest::newRow("bit rate missing") << QStringList{"--bitrate"}
                                      << "pavex-manager: Missing value after '--bitrate'; see --help";
    QTest::newRow("channel by interface name")
        << QStringList{"--channel", "can0"}
        << "pavex-manager: --channel takes a name from \"Channel 1\" to \"Channel 16\", not 'can0'";
    QTest::newRow("channel past 16")
        << QStringList{"--channel", "Channel 17"}
        << "pavex-manager: --channel takes a name from \"Channel 1\" to \"Channel 16\", not 'Channel 17'";
    QTest::newRow("channel 0") << QStringList{"--channel", "Channel 0"}
                               << "pavex-manager: --channel takes a name from \"Channel 1\" to \"Channel 16\", "
                                  "not 'Channel 0'";
    QTest::newRow("log in a missing folder")
        << QStringList{"--log", "/nonexistent-folder/pavex.log"}
        << "pavex-manager: cannot open the log file '/nonexistent-folder/pavex.log': No such file or directory";
    QTest::newRow("log on a folder") << QStringList{"--log", QDir::tempPath()}
                                     << QStringLiteral("pavex-manager: cannot open the log file '%1'")
                                            .arg(QDir::tempPath());
    QTest::newRow("log, empty name") << QStringList{"--log", ""} << "pavex-manager: --log takes a file name";
    QTest::newRow("stray argument") << QStringList{"Channel 1"}
                                    << "pavex-manager: unexpected argument 'Channel 1'; see --help";
    QTest::newRow("bad value among good ones")
        << QStringList{"--connect", "--channel", "Channel 1", "--bitrate", "1MHz"}
        << "pavex-manager: --bitrate takes 1M, 500K, 250K, 125K, not '1MHz'";

    const QString format =
        QStringLiteral("pavex-manager: --virtual-bus takes ADDRESS:PORT, like 127.0.0.1:35468, not '%1'");
    QTest::newRow("virtual bus without a port") << QStringList{"--virtual-bus", "127.0.0.1"}
                                                << format.arg("127.0.0.1");
    QTest::newRow("virtual bus, empty port") << QStringList{"--virtual-bus", "127.0.0.1:"} << format.arg("127.0.0.1:");
    QTest::newRow("virtual bus, empty address") << QStringList{"--virtual-bus", ":35468"} << format.arg(":35468");
    QTest::newRow("virtual bus, empty") << QStringList{"--virtual-bus", ""} << format.arg("");
    QTest::newRow("virtual bus missing") << QStringList{"--virtual-bus"}
                                         << "pavex-manager: Missing value after '--virtual-bus'; see --help";
    const QString port = QStringLiteral("pavex-manager: --virtual-bus takes a port from 1 to 65535, not '%1'");
    QTest::newRow("virtual bus, port 0") << QStringList{"--virtual-bus", "127.0.0.1:0"} << port.arg("0");
    QTest::newRow("virtual bus, port 65536") << QStringList{"--virtual-bus", "127.0.0.1:65536"} << port.arg("65536");
    QTest::newRow("virtual bus, port negative") << QStringList{"--virtual-bus", "127.0.0.1:-1"} << port.arg("-1");
    QTest::newRow("virtual bus, port by name") << QStringList{"--virtual-bus", "127.0.0.1:can"} << port.arg("can");
    QTest::newRow("virtual bus on localhost")
        << QStringList{"--virtual-bus", "localhost:35468"}
        << "pavex-manager: --virtual-bus: use an address like 127.0.0.1, not a host name ('localhost')";
    QTest::newRow("virtual bus on a host name")
        << QStringList{"--virtual-bus", "bench-pc.local:35468"}
        << "pavex-manager: --virtual-bus: use an address like 127.0.0.1, not a host name ('bench-pc.local')";
    const QString ipv4 = QStringLiteral("pavex-manager: --virtual-bus takes an IPv4 address like 127.0.0.1, not '%1'");
    QTest::newRow("virtual bus, no address")
        << QStringList{"--virtual-bus", "300.1.2.3:35468"} << ipv4.arg("300.1.2.3");
    QTest::newRow("virtual bus, IPv6") << QStringList{"--virtual-bus", "[::1]:35468"} << ipv4.arg("[::1]");
}

void TestCommandLine::refusesBadValues()
{
    QFETCH(QStringList, args);
    QFETCH(QString, complaint);
    ManagerProcess run(false);
    QVERIFY(run.runToEnd(args));
    QCOMPARE(run.exitCode(), 2);
    QVERIFY(run.out().isEmpty());
    // One line, and only that, on stderr.
    const QStringList err = linesOf(run.err());
    QCOMPARE(err.size(), 1);
    QVERIFY2(err.constFirst().startsWith(complaint), qPrintable(err.constFirst()));
}

void TestCommandLine::startsWithGoodValues_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("complaint"); // the one line on stderr, or none
    // Channel 16 is there on no machine this runs on.
    QTest::newRow("no options") << QStringList{} << QString();
    QTest::newRow("bit rate, any case") << QStringList{"--bitrate", "125k"} << QString();
    QTest::newRow("verbose") << QStringList{"--verbose", "--bitrate", "1M"} << QString();
    QTest::newRow("virtual bus elsewhere")
        << QStringList{"--virtual-bus", QStringLiteral("127.0.0.1:%1").arg(kSilentPortToo)} << QString();
    QTest::newRow("channel not there") << QStringList{"--channel", "Channel 16"}
                                       << "pavex-manager: Channel 16 is not there (";
    QTest::newRow("connect, channel not there")
        << QStringList{"--connect", "--channel", "channel 16", "--bitrate", "250K"}
        << "pavex-manager: Channel 16 is not there (";
}

void TestCommandLine::startsWithGoodValues()
{
    QFETCH(QStringList, args);
    QFETCH(QString, complaint);
    ManagerProcess run(true);
    QVERIFY(run.start(args));
    if (complaint.isEmpty()) {
        QVERIFY2(run.staysUp(3000), run.err().constData());
        QCOMPARE(complaints(run.err()), QStringList());
        return;
    }
    QVERIFY2(run.waitForError(complaint), run.err().constData());
    // The window stays open, unconnected.
    QVERIFY2(run.staysUp(1000), run.err().constData());
    const QStringList said = complaints(run.err());
    QCOMPARE(said.size(), 1);
    QVERIFY(said.constFirst().startsWith(complaint));
    QCOMPARE(said.constFirst().endsWith(QLatin1String("; not connecting")), args.contains("--connect"));
}

void TestCommandLine::consoleIsQuietAndLogGetsEveryLine_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("rules"); // QT_LOGGING_RULES
    QTest::addColumn<bool>("onConsole");
    QTest::newRow("quiet by default") << false << QString() << false;
    QTest::newRow("--verbose") << true << QString() << true;
    QTest::newRow("QT_LOGGING_RULES switches them on") << false << "pavex.*.debug=true" << true;
    QTest::newRow("QT_LOGGING_RULES wins over --verbose") << true << "pavex.app.debug=false" << false;
}

void TestCommandLine::consoleIsQuietAndLogGetsEveryLine()
{
    QFETCH(bool, verbose);
    QFETCH(QString, rules);
    QFETCH(bool, onConsole);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("manager.log"));
    {
        QFile earlier(log);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier run\n");
    }
    const QString started = QStringLiteral("pavex-manager " PAVEX_VERSION_EXPECTED " started, logging to %1").arg(log);

    for (int round = 1; round <= 2; ++round) {
        ManagerProcess run(true, rules);
        QStringList args{"--log", log, "--channel", "Channel 16"};
        if (verbose)
            args << "--verbose";
        QVERIFY(run.start(args));
        // The complaint comes once the window is up, after the start line.
        QVERIFY2(run.waitForError(QStringLiteral("Channel 16 is not there")), run.err().constData());
        QVERIFY(run.running());

        const QStringList lines = linesOf(readFile(log));
        QCOMPARE(lines.value(0), QStringLiteral("an earlier run"));
        // Each run appends its own start line (and whatever else it says, Qt's warnings
        // among them).
        QStringList starts;
        for (const QString &line : lines.mid(1)) {
            const QRegularExpressionMatch match = kLogLine.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            if (match.captured(4) == started) {
                QCOMPARE(match.captured(2), QStringLiteral("debug"));
                QCOMPARE(match.captured(3), QStringLiteral("pavex.app"));
                starts << line;
            }
        }
        QCOMPARE(starts.size(), round);

        const QByteArray err = run.err();
        QCOMPARE(err.contains(started.toUtf8()), onConsole);
    }
}

void TestCommandLine::preselectsAsAUserWould_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("failingChannel"); // whose open fails, or -1
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("channelShown");
    QTest::addColumn<QString>("rateShown");
    QTest::addColumn<int>("opened"); // the channel index opened, or -1
    QTest::addColumn<int>("bitRateCode");

    // Channels 1 and 3 are there.
    QTest::newRow("channel, bit rate, connect")
        << QStringList{"--channel", "Channel 3", "--bitrate", "250K", "--connect"} << -1 << true << "Channel 3"
        << "250K" << 2 << int(pcan::kBaud250K);
    QTest::newRow("connect on the first channel found")
        << QStringList{"--connect"} << -1 << true << "Channel 1" << "1M" << 0 << int(pcan::kBaud1M);
    QTest::newRow("preselect only, any case")
        << QStringList{"--channel", "CHANNEL 3", "--bitrate", "125k"} << -1 << true << "Channel 3" << "125K" << -1
        << 0;
    QTest::newRow("bit rate only: no Refresh") << QStringList{"--bitrate", "500K"} << -1 << true << QString()
                                              << "500K" << -1 << 0;
    QTest::newRow("channel not there: nothing opened")
        << QStringList{"--channel", "Channel 2", "--bitrate", "500K", "--connect"} << -1 << false << "Channel 1"
        << "500K" << -1 << 0;
    QTest::newRow("channel does not open")
        << QStringList{"--channel", "Channel 3", "--connect"} << 2 << false << "Channel 3" << "1M" << -1 << 0;
}

void TestCommandLine::preselectsAsAUserWould()
{
    QFETCH(QStringList, args);
    QFETCH(int, failingChannel);
    QFETCH(bool, applied);
    QFETCH(QString, channelShown);
    QFETCH(QString, rateShown);
    QFETCH(int, opened);
    QFETCH(int, bitRateCode);

    ScriptedBus scripted;
    scripted.bus->setAvailable(0, true);
    scripted.bus->setAvailable(2, true);
    if (failingChannel >= 0)
        scripted.bus->setInitializeResult(failingChannel, pcan::kIllegalHardware);
    Manager window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    CommandLine commandLine;
    QVERIFY(commandLine.parse(QStringList{"pavex-manager"} + args));
    QCOMPARE(commandLine.applyTo(&window), applied);

    auto *channels = window.findChild<QComboBox *>("_cmbCANChannels");
    auto *rates = window.findChild<QComboBox *>("_cmbPCanBaud");
    auto *enable = window.findChild<QPushButton *>("_pbCANEnable");
    QCOMPARE(channels->currentText(), channelShown);
    QCOMPARE(rates->currentText(), rateShown);
    QCOMPARE(window.isConnected(), opened >= 0);
    QCOMPARE(enable->text(), opened >= 0 ? QStringLiteral("Release") : QStringLiteral("Initialize"));
    for (int channel : {0, 2})
        QCOMPARE(scripted.bus->isOpen(channel), channel == opened);
    if (opened >= 0)
        QCOMPARE(int(scripted.bus->lastBitRate(opened)), bitRateCode);
    // Tried, as Initialize would, only on the channel asked for.
    if (failingChannel >= 0)
        QCOMPARE(scripted.bus->initializeCalls(failingChannel), 1);
    // Nothing opened is the bus a user left alone.
    if (opened < 0 && failingChannel < 0) {
        QCOMPARE(scripted.bus->initializeCalls(0), 0);
        QCOMPARE(scripted.bus->initializeCalls(2), 0);
    }
    if (window.isConnected())
        enable->click(); // Release, before the bus goes
}

void TestCommandLine::connectsOnTheBenchAndLogsItsTraffic()
{
    BenchProcess sim;
    QVERIFY(sim.start(kBenchPort, 4242));

    pcan::ScopedBackend guard(std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kBenchPort));
    auto window = std::make_unique<Manager>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // No adapters here: the bench's virtual bus is the last channel listed.
    const QStringList listed = window->refreshChannels();
    QVERIFY(!listed.isEmpty());
    const QString channel = listed.constLast();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("bench.log"));
    auto *tabs = window->findChild<QTabWidget *>("_tabs");
    QByteArray logged;
    QVector<ConsoleCapture::Line> console;
    {
        ConsoleCapture capture;
        {
            CommandLine commandLine;
            QVERIFY(commandLine.parse({"pavex-manager", "--channel", channel, "--bitrate", "500K", "--connect",
                                       "--log", log}));
            QVERIFY(commandLine.startDiagnostics());
            QVERIFY(commandLine.applyTo(window.get()));

            QVERIFY(window->isConnected());
            QCOMPARE(window->findChild<QComboBox *>("_cmbCANChannels")->currentText(), channel);
            QCOMPARE(window->findChild<QComboBox *>("_cmbPCanBaud")->currentText(), QStringLiteral("500K"));
            QCOMPARE(window->findChild<QPushButton *>("_pbCANEnable")->text(), QStringLiteral("Release"));
            QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QLabel *>("_lblStatus")->text(), QStringLiteral("OK"), 5000);
            // The bench's pressure module is found and its plots run.
            QTRY_VERIFY_WITH_TIMEOUT(tabs->count() > 1 && tabs->tabText(tabs->count() - 1).contains("4242"),
                                     10000);
            tabs->setCurrentIndex(tabs->count() - 1);
            QTest::qWait(500);
            qCWarning(lcTest) << "a warning from the test";
            window->findChild<QPushButton *>("_pbCANEnable")->click(); // Release
        }
        // The command line's handler is gone: this no longer reaches the file.
        logged = readFile(log);
        qCWarning(lcTest) << "after the command line";
        console = capture.lines();
    }
    window.reset();

    QCOMPARE(readFile(log), logged);
    const QStringList lines = linesOf(logged);
    QSet<QString> categories;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = kLogLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        categories.insert(match.captured(3));
    }
    QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral(" debug pavex\\.app: connected on %1$").arg(channel)))
                  .isEmpty(),
             logged.constData());
    // The bus worker's and the plots' debug lines, switched off on the console.
    for (const char *category : {"pavex.can", "pavex.vlp"})
        QVERIFY2(categories.contains(QLatin1String(category)), category);
    QVERIFY(!lines.filter(QRegularExpression(QStringLiteral(" warning pavex\\.test: a warning from the test$"))).isEmpty());
    QVERIFY(!logged.contains("after the command line"));

    QCOMPARE(pavexDebugLines(console), QStringList());
    // Warnings still reach the console, before and after.
    int warnings = 0;
    for (const ConsoleCapture::Line &line : qAsConst(console))
        warnings += line.type == QtWarningMsg && line.category == QLatin1String("pavex.test");
    QCOMPARE(warnings, 2);
}

void TestCommandLine::windowIconIsCompiledIn()
{
    // Installed, the program starts from anywhere: the icon cannot come from the
    // working directory.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    ScriptedBus scripted;
    Manager window;
    QVERIFY(QDir::setCurrent(before));
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    QVERIFY2(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)),
             qPrintable(QStringLiteral("%1 sizes").arg(sizes.size())));
}

void TestCommandLine::connectsOnTheVirtualBusGiven()
{
    // A module found only on this bench: its tab shows the program found the bus at
    // the address given, not some bench on the default one.
    BenchProcess sim;
    QVERIFY(sim.start(kVirtualBusPort, 4343));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("manager.log"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(kVirtualBusPort);
    ManagerProcess run(true);
    QVERIFY(run.start({"--virtual-bus", address, "--connect", "--bitrate", "500K", "--log", log}));
    // No click: --connect pressed Initialize, discovery found the modules, the tab opened.
    QTRY_VERIFY2_WITH_TIMEOUT(readFile(log).contains("tab opened: Baro8: 4343"), readFile(log).constData(), 20000);
    QVERIFY(run.running());
    QCOMPARE(complaints(run.err()), QStringList());

    const QStringList lines = linesOf(readFile(log));
    const auto said = [&lines](const QString &pattern) {
        return lines.indexOf(QRegularExpression(QStringLiteral("^\\S+ debug pavex\\.(app|manager): ") + pattern))
               >= 0;
    };
    QVERIFY2(said(QStringLiteral("looking for Qt's virtual bus at %1$").arg(QRegularExpression::escape(address))),
             readFile(log).constData());
    QVERIFY2(said(QStringLiteral("connected on Channel \\d+$")), readFile(log).constData());
}

void TestCommandLine::findsNoBusWhereNoneAnswers()
{
    {
        pcan::QtCanBusBackend here(QStringLiteral("127.0.0.1"), kSilentPort);
        if (!here.interfaces().isEmpty())
            QSKIP("this machine has bus adapters: --connect finds one of them");
    }
    ManagerProcess run(true);
    QVERIFY(run.start({"--virtual-bus", QStringLiteral("127.0.0.1:%1").arg(kSilentPort), "--connect"}));
    QVERIFY2(run.waitForError(QStringLiteral("pavex-manager: no bus channel found; not connecting")),
             run.err().constData());
    QVERIFY2(run.staysUp(500), run.err().constData());
    QCOMPARE(complaints(run.err()).size(), 1);
}

PAVEX_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
