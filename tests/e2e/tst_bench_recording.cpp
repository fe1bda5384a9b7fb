// End to end: recording the default bench from the window, exporting a tab's readings
// as CSV, and the shipped example recording replayed by pavex-sim filling the tabs.

#include "BenchFixture.h"

#include "app/RecordingControl.h"
#include "can/CANControl.h"
#include "panels/DevicePanel.h"
#include "recording/TraceFile.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdlib>
#include <set>

namespace {

constexpr quint16 kPort = 35721;
constexpr quint16 kReplayPort = 35722;

const char *const kExample = PAVEX_SOURCE_DIR "/examples/default-bench.log";

// Checks a CSV file with Python's csv module: a header of unique names starting with
// the time, every row as long as the header, times strictly increasing. Prints the
// row count, or why not.
const char *const kCsvCheck = R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
header, body = rows[0], rows[1:]
assert header[0] == 'time (s)', header
assert len(set(header)) == len(header), header
last = None
for r in body:
    assert len(r) == len(header), r
    t = float(r[0])
    assert last is None or t > last, (last, t)
    last = t
    for cell in r[1:]:
        if cell:
            float(cell)
print(len(body))
)";

QVector<QPair<QString, panels::DevicePanel *>> modulePanels(const BenchFixture &f)
{
    QVector<QPair<QString, panels::DevicePanel *>> panels;
    for (int i = 1; i < f.tabs()->count(); ++i) {
        if (auto *panel = dynamic_cast<panels::DevicePanel *>(f.tabs()->widget(i)))
            panels.append({f.tabs()->tabText(i), panel});
    }
    return panels;
}

} // namespace

class TestBenchRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<CANMessage>("CANMessage"); }
    void recordsTheWholeSession();
    void exportsEachTabsReadingsAsCsv();
    void replayedExampleFillsTheTabs();
};

// Recording from before Initialize to after Release holds exactly the frames the
// controller counted both ways, none lost, and the status-bar button said so.
void TestBenchRecording::recordsTheWholeSession()
{
    ModalAnswerer boxes; // the headless modules' prompts are turned down
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.log"));
    BenchFixture f(kPort);
    QVERIFY(f.addModules(sim::BenchBuilder::defaultDescriptions()));
    f.beforeInitialize = [&](Manager &window) { QVERIFY(window.recording()->startRecording(path)); };
    std::srand(1); // the discovery keys of a freshly started program, as in the example
    QVERIFY(f.start());
    RecordingControl *recording = f.window->recording();
    QVERIFY(recording->recorder()->isRecording());

    QTest::qWait(3000);
    recording->refresh();
    QToolButton *button = recording->button();
    QVERIFY2(button->text().startsWith(QStringLiteral("\u25CF REC 0:00:0")), qPrintable(button->text()));
    QVERIFY(button->text().endsWith(QLatin1String("B")));
    QVERIFY(!button->styleSheet().isEmpty());

    f.window->findChild<QPushButton *>(QStringLiteral("_pbCANEnable"))->click(); // Release
    QVERIFY(f.window->controller()->wait(5000));
    const can::BusSnapshot bus = f.window->controller()->busSnapshot();
    QSignalSpy stopped(recording->recorder(), &recording::Recorder::stopped);
    button->click(); // stops
    QTRY_VERIFY_WITH_TIMEOUT(!stopped.isEmpty(), 5000);
    recording->refresh();
    QCOMPARE(button->text(), QStringLiteral("Record"));

    const recording::RecorderStatus status = recording->recorder()->status();
    const recording::TraceLog log = recording::readTraceFile(path);
    qInfo("recorded %lld frames (%llu received, %llu sent), %lld lost, %lld bytes in about 3 s",
          static_cast<long long>(status.frames), static_cast<unsigned long long>(bus.received),
          static_cast<unsigned long long>(bus.sent), static_cast<long long>(status.lost),
          static_cast<long long>(status.bytes));
    QCOMPARE(status.lost, qint64(0));
    QCOMPARE(quint64(status.frames), bus.received + bus.sent);
    QCOMPARE(log.skipped, 0);
    QCOMPARE(quint64(log.frames.size()), bus.received + bus.sent);
    int sent = 0;
    for (const can::TraceFrame &frame : log.frames)
        sent += frame.transmitted ? 1 : 0;
    QCOMPARE(quint64(sent), bus.sent);

    // How the shipped example was made: PAVEX_WRITE_EXAMPLE=examples/default-bench.log.
    const QString example = qEnvironmentVariable("PAVEX_WRITE_EXAMPLE");
    if (!example.isEmpty()) {
        QFile::remove(example);
        QVERIFY(QFile::copy(path, example));
    }
}

void TestBenchRecording::exportsEachTabsReadingsAsCsv()
{
    ModalAnswerer boxes;
    QTemporaryDir dir;
    BenchFixture f(kPort);
    QVERIFY(f.addModules(sim::BenchBuilder::defaultDescriptions()));
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(modulePanels(f).size() >= 4, 10000);
    QTest::qWait(1500);

    const auto panels = modulePanels(f);
    for (int i = 0; i < panels.size(); ++i) {
        f.tabs()->setCurrentWidget(dynamic_cast<QWidget *>(panels[i].second));
        for (bool all : {false, true}) {
            const QString path = dir.filePath(QStringLiteral("tab%1-%2.csv").arg(i).arg(all));
            QVERIFY2(f.window->recording()->exportReadings(path, all), qPrintable(panels[i].first));
            QProcess python;
            python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kCsvCheck), path});
            QVERIFY(python.waitForFinished(30000));
            QVERIFY2(python.exitCode() == 0,
                     qPrintable(panels[i].first + QLatin1String(": ") + python.readAllStandardError()));
            const int rows = python.readAllStandardOutput().trimmed().toInt();
            QVERIFY2(rows > 0, qPrintable(panels[i].first));
        }
    }
}

// pavex-sim plays the example (a recording of the default bench, discovery replies and
// all) onto the bus: the window finds the modules in it and their plots fill.
void TestBenchRecording::replayedExampleFillsTheTabs()
{
    const recording::TraceLog example = recording::readTraceFile(QString::fromUtf8(kExample));
    QVERIFY2(example.skipped == 0 && example.frames.size() > 1000, kExample);
    ModalAnswerer boxes;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(PAVEX_SIM), {QStringLiteral("--port"), QString::number(kReplayPort),
                                          QStringLiteral("--replay"), QString::fromUtf8(kExample),
                                          QStringLiteral("--replay-loop")});
    QVERIFY(sim.waitForStarted(5000));
    QVERIFY(sim.waitForReadyRead(10000)); // it says when the bus is up

    pcan::ScopedBackend guard(std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kReplayPort));
    // The recorded discovery replies answer the keys of a freshly started program; this
    // process has made windows before, so it starts the key sequence afresh.
    std::srand(1);
    Manager window;
    window.resize(1280, 900);
    window.show();
    QVERIFY(pavex::test::initializeChannel(window));
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));

    // Every module panel of the default bench, each with readings on its plots.
    QStringList filled;
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            filled.clear();
            for (int i = 1; i < tabs->count(); ++i) {
                auto *panel = dynamic_cast<panels::DevicePanel *>(tabs->widget(i));
                if (panel && !panel->readings(panels::ReadingsSpan::AllHeld).rows.isEmpty())
                    filled << tabs->tabText(i);
            }
            return filled.size() >= 4;
        }(),
        qPrintable(QStringLiteral("%1 tabs, filled: %2").arg(tabs->count()).arg(filled.join(QLatin1String(", ")))),
        20000);
    qInfo() << "tabs filled by the replay:" << filled;
    std::set<quint32> serials;
    for (const Device *d : window.devices())
        serials.insert(d->serialNumber);
    QVERIFY(serials.size() >= 4);

    sim.kill();
    sim.waitForFinished(5000);
}

QTEST_MAIN(TestBenchRecording)
#include "tst_bench_recording.moc"
