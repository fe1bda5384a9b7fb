// End to end: the command-line flasher against the simulated bench, both run as the
// programs a technician starts (pavex-flash and pavex-sim), on a virtual bus of the
// test's own (ports 35770-35779). A third node on the bus records every frame, so the
// tests see what reached which module, not only what the flasher says.

#include "firmware/FirmwareBundle.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr quint16 kOneModulePort = 35770;
constexpr quint16 kAllOfKindPort = 35771;
constexpr quint16 kRefusedPorts[] = {35772, 35773};
constexpr quint16 kSilentPort = 35774;
constexpr quint16 kNotReachedPort = 35775;
// Nothing listens here: a refused command line must not need a bus.
constexpr quint16 kNoBusPort = 35776;

// Where a simulated module listens, as pavex-sim lists it at its start.
struct ModuleIds
{
    quint32 commands = 0;   // the identifier its firmware takes commands on
    quint32 bootloader = 0; // its bootloader's hello (A); commands go to A - 1, blocks to A + 15 .. A + 30
};

// pavex-sim with the given modules on `port`, stopped with the test.
class SimProcess
{
public:
    ~SimProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(quint16 port, const QStringList &modules)
    {
        QStringList arguments{QStringLiteral("--port"), QString::number(port)};
        for (const QString &m : modules)
            arguments << QStringLiteral("--module") << m;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(PAVEX_SIM), arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        // The summary lists every module once the bus is up.
        static const QRegularExpression line(
            QStringLiteral("serial (\\d+) .*commands on 0x([0-9a-f]+) .*bootloader 0x([0-9a-f]+)"));
        QByteArray out;
        const bool listed = QTest::qWaitFor([&] {
            out += m_process.readAllStandardOutput();
            return out.count('\n') >= 1 + modules.size();
        }, 10000);
        for (const QString &text : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = line.match(text);
            if (m.hasMatch())
                ids.insert(m.captured(1).toUInt(), {m.captured(2).toUInt(nullptr, 16), m.captured(3).toUInt(nullptr, 16)});
        }
        return listed && ids.size() == modules.size();
    }

    QMap<quint32, ModuleIds> ids;

private:
    QProcess m_process;
};

// A node that only listens, and keeps every frame it hears.
class BusTap
{
public:
    bool connect(quint16 port)
    {
        QString why;
        m_device.reset(QCanBus::instance()->createDevice(
            QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), &why));
        if (!m_device)
            return false;
        QObject::connect(m_device.get(), &QCanBusDevice::framesReceived, [this] {
            const QVector<QCanBusFrame> read = m_device->readAllFrames();
            frames += read;
        });
        return m_device->connectDevice()
               && QTest::qWaitFor([this] { return m_device->state() == QCanBusDevice::ConnectedState; }, 5000);
    }

    // Frames the flasher addressed to the module: its command identifier, its
    // bootloader's command identifier and its block and CRC identifiers.
    int framesTo(const ModuleIds &ids) const
    {
        int n = 0;
        for (const QCanBusFrame &f : frames) {
            const quint32 id = f.frameId();
            if (id == ids.commands || id == ids.bootloader - 1
                || (id >= ids.bootloader + 15 && id <= ids.bootloader + 30))
                ++n;
        }
        return n;
    }

    // Frames whose eight bytes are `word` ("CMDPROGN").
    int count(const char *word) const
    {
        int n = 0;
        for (const QCanBusFrame &f : frames) {
            if (f.payload() == QByteArray(word))
                ++n;
        }
        return n;
    }

    QVector<QCanBusFrame> frames;

private:
    std::unique_ptr<QCanBusDevice> m_device;
};

struct FlashRun
{
    int exitCode = -1;
    bool finished = false;
    QStringList lines; // stdout
    QString err;
    qint64 ms = 0;
};

// Runs pavex-flash with `arguments` until it ends (killed after `limitMs`), in an
// event loop so the tap keeps hearing the bus meanwhile.
FlashRun runFlash(const QStringList &arguments, int limitMs = 90000)
{
    FlashRun run;
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(PAVEX_FLASH), arguments);
    loop.exec();
    run.ms = clock.elapsed();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    run.lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    // Whatever the flasher sent last is on its way to the tap.
    QTest::qWait(200);
    return run;
}

QStringList busArguments(quint16 port)
{
    return {QStringLiteral("--virtual-bus"), QStringLiteral("127.0.0.1:%1").arg(port)};
}

// The bus on `port`, a --serial for each of `serials` (--all-of-kind without any), the package.
QStringList flashArguments(quint16 port, const QList<quint32> &serials, const QString &package)
{
    QStringList arguments = busArguments(port);
    for (quint32 serial : serials)
        arguments << QStringLiteral("--serial") << QString::number(serial);
    if (serials.isEmpty())
        arguments << QStringLiteral("--all-of-kind");
    return arguments << QStringLiteral("--package") << package;
}

// pavex-sim with its modules, and the tap on its bus.
struct TappedBench
{
    bool start(quint16 port, const QStringList &modules) { return sim.start(port, modules) && tap.connect(port); }

    SimProcess sim;
    BusTap tap;
};

QString describe(const FlashRun &run)
{
    return QStringLiteral("exit %1 after %2 ms\nstdout:\n%3\nstderr:\n%4")
        .arg(run.exitCode)
        .arg(run.ms)
        .arg(run.lines.join(QLatin1Char('\n')), run.err);
}

const QRegularExpression kUpdated1_20(QStringLiteral("^Kora Leader Light (\\d+): 1\\.10 -> 1\\.20 updated in [0-9.]+ s, "
                                                     "0 blocks resent$"));

} // namespace

class TestPavexFlash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void updatesOneModuleAndNoOther();
    void updatesAllOfKind();
    void refusesWithoutErasing_data();
    void refusesWithoutErasing();
    void silentBootloaderFailsInBoundedTime();
    void serialNotOnBusIsNotReached();
    void refusesCommandLine_data();
    void refusesCommandLine();
    void helpAndVersion();

private:
    QString pack(const QString &name, const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_leader;  // leader light, 1.20
    QString m_current; // current board, 1.20
    QString m_chip;    // leader light, 1.20, bound to a chip no simulated module has
    QString m_garbage; // not a package
};

QString TestPavexFlash::pack(const QString &name, const QStringList &arguments)
{
    const QString path = m_dir.filePath(name);
    QProcess pack;
    pack.start(QStringLiteral(PAVEX_PXFW_PACK),
               arguments + QStringList{QStringLiteral("--demo-image"), QStringLiteral("4200"), path});
    if (!pack.waitForFinished(30000) || pack.exitCode() != 0) {
        qWarning() << "pxfw-pack" << arguments << pack.readAllStandardError();
        return QString();
    }
    return path;
}

void TestPavexFlash::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_leader = pack(QStringLiteral("leader-1.20.pxfw"),
                    {QStringLiteral("--device"), QStringLiteral("leader"), QStringLiteral("--stamp-version"),
                     QStringLiteral("1.20")});
    m_current = pack(QStringLiteral("current-1.20.pxfw"),
                     {QStringLiteral("--device"), QStringLiteral("current"), QStringLiteral("--stamp-version"),
                      QStringLiteral("1.20")});
    m_chip = pack(QStringLiteral("leader-chip.pxfw"),
                  {QStringLiteral("--device"), QStringLiteral("leader"), QStringLiteral("--stamp-version"),
                   QStringLiteral("1.20"), QStringLiteral("--chip"), QStringLiteral("1:2:3"),
                   QStringLiteral("--serial"), QStringLiteral("5601")});
    QVERIFY(!m_leader.isEmpty() && !m_current.isEmpty() && !m_chip.isEmpty());
    m_garbage = m_dir.filePath(QStringLiteral("garbage.pxfw"));
    QFile garbage(m_garbage);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(300, 'x'));
}

void TestPavexFlash::updatesOneModuleAndNoOther()
{
    // Three leader lights running 1.10, and a fourth waiting in its bootloader from
    // before the run: only 5601 may hear from the flasher.
    TappedBench bench;
    QVERIFY(bench.start(kOneModulePort, {QStringLiteral("leader,serial=5601,version=1.10"),
                                         QStringLiteral("leader,serial=5602,version=1.10"),
                                         QStringLiteral("leader,serial=5603,version=1.10"),
                                         QStringLiteral("leader,serial=5604,boot=oldd")}));
    const BusTap &tap = bench.tap;
    const QMap<quint32, ModuleIds> &ids = bench.sim.ids;
    const QStringList arguments = flashArguments(kOneModulePort, {5601}, m_leader);

    const FlashRun first = runFlash(arguments);
    QVERIFY2(first.finished && first.exitCode == 0, qPrintable(describe(first)));
    QCOMPARE(first.lines.size(), 1);
    const QRegularExpressionMatch updated = kUpdated1_20.match(first.lines.at(0));
    QVERIFY2(updated.hasMatch() && updated.captured(1) == QLatin1String("5601"), qPrintable(first.lines.at(0)));
    QVERIFY2(first.err.contains(QLatin1String("Kora Leader Light 5601: block 35 of 35")), qPrintable(first.err));
    QCOMPARE(tap.count("CMDPROGN"), 1);
    QVERIFY(tap.framesTo(ids.value(5601)) > 35 * 16);
    for (quint32 other : {5602u, 5603u, 5604u})
        QVERIFY2(tap.framesTo(ids.value(other)) == 0, qPrintable(QString::number(other)));

    // The module now runs the package's version: the same run again writes nothing.
    const FlashRun second = runFlash(arguments);
    QVERIFY2(second.finished && second.exitCode == 0, qPrintable(describe(second)));
    QCOMPARE(second.lines, QStringList{QStringLiteral("Kora Leader Light 5601: skipped, already runs 1.20")});
    QCOMPARE(tap.count("CMDPROGN"), 1);
    for (quint32 other : {5602u, 5603u, 5604u})
        QCOMPARE(tap.framesTo(ids.value(other)), 0);
}

void TestPavexFlash::updatesAllOfKind()
{
    // Three leader lights, one of them on the package's version already, and a
    // converter, which is of another kind and is left alone.
    TappedBench bench;
    QVERIFY(bench.start(kAllOfKindPort, {QStringLiteral("leader,serial=5603,version=1.10"),
                                         QStringLiteral("leader,serial=5601,version=1.10"),
                                         QStringLiteral("leader,serial=5602,version=1.20"),
                                         QStringLiteral("mxu,serial=6701")}));
    const FlashRun run = runFlash(flashArguments(kAllOfKindPort, {}, m_leader));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(run.lines.size(), 3);
    // By serial number, whatever order they were heard in.
    QVERIFY2(kUpdated1_20.match(run.lines.at(0)).captured(1) == QLatin1String("5601"), qPrintable(run.lines.at(0)));
    QCOMPARE(run.lines.at(1), QStringLiteral("Kora Leader Light 5602: skipped, already runs 1.20"));
    QVERIFY2(kUpdated1_20.match(run.lines.at(2)).captured(1) == QLatin1String("5603"), qPrintable(run.lines.at(2)));
    QCOMPARE(bench.tap.count("CMDPROGN"), 2);
    QCOMPARE(bench.tap.framesTo(bench.sim.ids.value(6701)), 0);
}

void TestPavexFlash::refusesWithoutErasing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("asked"); // the module was asked into its bootloader to be checked

    // Another kind is refused before the module is even asked; a chip the package is
    // not bound to only once the bootloader has told its chip, which is then reset.
    QTest::newRow("another kind") << 0 << m_current
                                  << QStringLiteral("Kora Leader Light 5601: refused, the package is for a Pavex 6 "
                                                    "Channel Current Sensing Device")
                                  << false;
    QTest::newRow("another chip") << 1 << m_chip
                                  << QStringLiteral("Kora Leader Light 5601: refused, This bundle is not for your "
                                                    "device.")
                                  << true;
}

void TestPavexFlash::refusesWithoutErasing()
{
    QFETCH(int, row);
    QFETCH(QString, package);
    QFETCH(QString, line);
    QFETCH(bool, asked);
    const quint16 port = kRefusedPorts[row];
    TappedBench bench;
    QVERIFY(bench.start(port, {QStringLiteral("leader,serial=5601,version=1.10")}));
    const BusTap &tap = bench.tap;

    const FlashRun refused = runFlash(flashArguments(port, {5601}, package));
    QVERIFY2(refused.finished && refused.exitCode == 1, qPrintable(describe(refused)));
    QCOMPARE(refused.lines, QStringList{line});
    for (const char *word : {"CMDPROGN", "FLSHERSE", "SETERASE"})
        QVERIFY2(tap.count(word) == 0, word);
    QCOMPARE(tap.count("Z19DVC5K"), asked ? 1 : 0);
    if (!asked)
        QCOMPARE(tap.framesTo(bench.sim.ids.value(5601)), 0);

    // Still running its old firmware: a package it takes goes in from 1.10.
    const FlashRun after = runFlash(flashArguments(port, {5601}, m_leader));
    QVERIFY2(after.finished && after.exitCode == 0, qPrintable(describe(after)));
    QCOMPARE(after.lines.size(), 1);
    QVERIFY2(kUpdated1_20.match(after.lines.at(0)).hasMatch(), qPrintable(after.lines.at(0)));
}

void TestPavexFlash::silentBootloaderFailsInBoundedTime()
{
    // 5601's bootloader stops answering after five blocks; the batch says where and
    // goes on with 5602.
    SimProcess sim;
    QVERIFY(sim.start(kSilentPort, {QStringLiteral("leader,serial=5601,version=1.10,silent-after-blocks=5"),
                                    QStringLiteral("leader,serial=5602,version=1.10")}));
    // The bus named as an interface this time, as pavex-sim prints it.
    const FlashRun run = runFlash(
        QStringList{QStringLiteral("--interface"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(kSilentPort)}
        + flashArguments(kSilentPort, {5601, 5602}, m_leader).mid(2));
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(describe(run)));
    QCOMPARE(run.lines.size(), 2);
    static const QRegularExpression failed(QStringLiteral(
        "^Kora Leader Light 5601: 1\\.10 -> 1\\.20 FAILED after ([0-9.]+) s: the bootloader stopped answering at "
        "block 6 of 35$"));
    const QRegularExpressionMatch m = failed.match(run.lines.at(0));
    QVERIFY2(m.hasMatch(), qPrintable(run.lines.at(0)));
    // Found out by the keep-alive's silence test (3 s), not by a step's 10 s limit.
    QVERIFY2(m.captured(1).toDouble() < 8.0, qPrintable(run.lines.at(0)));
    QVERIFY2(kUpdated1_20.match(run.lines.at(1)).captured(1) == QLatin1String("5602"), qPrintable(run.lines.at(1)));
    QVERIFY2(run.ms < 30000, qPrintable(describe(run)));
}

void TestPavexFlash::serialNotOnBusIsNotReached()
{
    TappedBench bench;
    QVERIFY(bench.start(kNotReachedPort, {QStringLiteral("leader,serial=5601,version=1.10")}));
    const BusTap &tap = bench.tap;
    const FlashRun run = runFlash(flashArguments(kNotReachedPort, {7777, 5601}, m_leader));
    QVERIFY2(run.finished && run.exitCode == 1, qPrintable(describe(run)));
    QCOMPARE(run.lines.size(), 2);
    QCOMPARE(run.lines.at(0), QStringLiteral("Kora Leader Light 7777: not reached, it is not on the bus"));
    QVERIFY2(kUpdated1_20.match(run.lines.at(1)).captured(1) == QLatin1String("5601"), qPrintable(run.lines.at(1)));
    // Asked for by the one module that was there.
    QCOMPARE(tap.count("Z19DVC5K"), 1);

    // No module of the package's kind at all.
    const FlashRun none = runFlash(flashArguments(kNotReachedPort, {}, m_current));
    QVERIFY2(none.finished && none.exitCode == 1, qPrintable(describe(none)));
    QVERIFY(none.lines.isEmpty());
    QVERIFY2(none.err.contains(QLatin1String("no Pavex 6 Channel Current Sensing Device heard on the bus")),
             qPrintable(none.err));
    QCOMPARE(tap.count("Z19DVC5K"), 1);
}

void TestPavexFlash::refusesCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");

    const QStringList bus = busArguments(kNoBusPort);
    const QStringList serial{QStringLiteral("--serial"), QStringLiteral("5601")};
    const QStringList package{QStringLiteral("--package"), m_leader};
    const auto s = [](const char *text) { return QString::fromLatin1(text); };

    QTest::newRow("no bus") << serial + package << s("give one of --channel, --interface and --virtual-bus");
    QTest::newRow("two buses") << bus + QStringList{s("--channel"), s("1")} + serial + package
                               << s("give one of --channel, --interface and --virtual-bus");
    QTest::newRow("no module") << bus + package << s("give --serial (once or more) or --all-of-kind");
    QTest::newRow("serial and all") << bus + serial + QStringList{s("--all-of-kind")} + package
                                    << s("give --serial (once or more) or --all-of-kind");
    QTest::newRow("bad serial") << bus + QStringList{s("--serial"), s("56x1")} + package
                                << s("--serial takes a serial number up to 4294967295, not '56x1'");
    QTest::newRow("no package") << bus + serial << s("--package FILE is needed");
    QTest::newRow("bit rate") << bus + serial + package + QStringList{s("--bitrate"), s("2M")}
                              << s("--bitrate takes 1M, 500K, 250K, 125K, not '2M'");
    QTest::newRow("channel") << QStringList{s("--channel"), s("17")} + serial + package
                             << s("--channel takes a number from 1 to 16, not '17'");
    QTest::newRow("host name") << QStringList{s("--virtual-bus"), s("localhost:35776")} + serial + package
                               << s("--virtual-bus takes an IPv4 address");
    QTest::newRow("virtual interface by name") << QStringList{s("--interface"), s("tcp://localhost:35776/can0")}
                                                   + serial + package
                                               << s("--interface takes Qt's virtual bus as tcp://ADDRESS:PORT/can0");
    QTest::newRow("listen") << bus + serial + package + QStringList{s("--listen"), s("-1")}
                            << s("--listen takes seconds from 0 to 3600, not '-1'");
    QTest::newRow("unknown option") << bus + serial + package + QStringList{s("--force")}
                                    << s("Unknown option 'force'");
    QTest::newRow("no such package") << bus + serial + QStringList{s("--package"), m_dir.filePath(s("none.pxfw"))}
                                     << s("cannot read the package %1: Could not open file.")
                                            .arg(m_dir.filePath(s("none.pxfw")));
    // The package reader's own words, whatever they are.
    FirmwareBundle reader;
    QVERIFY(!reader.load(m_garbage));
    QTest::newRow("not a package") << bus + serial + QStringList{s("--package"), m_garbage}
                                   << s("cannot read the package %1: %2").arg(m_garbage, reader.errorText());
}

void TestPavexFlash::refusesCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    const FlashRun run = runFlash(arguments, 20000);
    QVERIFY2(run.finished && run.exitCode == 2, qPrintable(describe(run)));
    QVERIFY(run.lines.isEmpty());
    QVERIFY2(run.err.startsWith(QLatin1String("pavex-flash: ")) && run.err.contains(says), qPrintable(run.err));
    // Refused before any listening.
    QVERIFY2(run.ms < 10000, qPrintable(describe(run)));
}

void TestPavexFlash::helpAndVersion()
{
    const FlashRun help = runFlash({QStringLiteral("--help")}, 20000);
    QVERIFY2(help.finished && help.exitCode == 0, qPrintable(describe(help)));
    const QString text = help.lines.join(QLatin1Char('\n'));
    QVERIFY(text.startsWith(QLatin1String("Usage: ")));
    for (const char *option : {"--channel <N>", "--interface <NAME>", "--virtual-bus <ADDRESS:PORT>",
                               "--bitrate <RATE>", "--serial <S>", "--all-of-kind", "--package <FILE>",
                               "--listen <SECONDS>", "--verbose", "--version", "--help"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
    QVERIFY(text.contains(QLatin1String("Exit status: 0 when every module chosen ends on the package's version")));

    const FlashRun version = runFlash({QStringLiteral("--version")}, 20000);
    QVERIFY2(version.finished && version.exitCode == 0, qPrintable(describe(version)));
    QCOMPARE(version.lines, QStringList{QStringLiteral("pavex-flash " PAVEX_PROJECT_VERSION)});
}

QTEST_MAIN(TestPavexFlash)
#include "tst_pavexflash.moc"
