// End to end: what the bench puts on the bus, as the window's status bar and bus
// health view tell it. A steady flood's rate and load match the bench's own count,
// and each fault the bench can inject gives its figures and its plain line.

#include "BenchFixture.h"

#include "FloodModule.h"

#include "app/BusStatus.h"
#include "can/BusLoad.h"
#include "can/CANControl.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCanBus>
#include <QCanBusDevice>
#include <QLabel>
#include <QListWidget>

namespace {

constexpr quint16 kPort = 35706;
constexpr quint32 kFloodId = 0x5A0;
constexpr int kFloodRate = 2000;
constexpr int kBitRate = 1000000; // the window's first bit rate, which Initialize uses

QString trouble(const BenchFixture &f)
{
    BusStatusWidget *status = f.window->busStatus();
    status->refresh();
    return status->findChild<QLabel *>("busStatusTrouble")->text();
}

} // namespace

class TestBenchHealth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<CANMessage>("CANMessage"); }
    void floodMatchesTheBench();
    void benchFaults_data();
    void benchFaults();
};

void TestBenchHealth::floodMatchesTheBench()
{
    BenchFixture f(kPort);
    QVERIFY(f.bench.addFlood(kFloodId, kFloodRate));
    QVERIFY(f.start());

    // A node of the test's own on the bus reads what the flood sends, for the bits.
    QString why;
    std::unique_ptr<QCanBusDevice> listener(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(kPort), &why));
    QVERIFY2(listener, qPrintable(why));
    QVERIFY(listener->connectDevice());
    QTRY_COMPARE(listener->state(), QCanBusDevice::ConnectedState);

    // Two seconds in, the one-second window is all flood.
    QTest::qWait(2000);
    // The window's count runs over the bench's stretch moved on by the time a frame
    // takes to reach the worker, at both ends: frames already on their way when the
    // bench's count starts are not the window's to count, those on their way at its
    // end are. (A sanitized build on a loaded machine takes tens of milliseconds.)
    constexpr int kInFlightMs = 60;
    const quint64 sentBefore = f.bench.floodFramesSent();
    const qint64 benchBefore = f.bench.elapsedMs();
    QTest::qWait(kInFlightMs);
    const quint64 receivedBefore = f.window->controller()->busSnapshot().received;
    QTest::qWait(1500 - kInFlightMs);
    const double benchMs = double(f.bench.elapsedMs() - benchBefore);
    const double benchRate = double(f.bench.floodFramesSent() - sentBefore) * 1000.0 / benchMs;
    QTest::qWait(kInFlightMs);
    const can::BusSnapshot s = f.window->controller()->busSnapshot();
    // Over the same stretch as the bench's own count: the bench and the window share
    // this thread's event loop, so a one-second window can catch a late or early tick.
    const double countedRate = double(s.received - receivedBefore) * 1000.0 / benchMs;

    quint64 bits = 0;
    int frames = 0;
    for (const QCanBusFrame &frame : listener->readAllFrames()) {
        if (frame.frameId() != kFloodId)
            continue;
        const QByteArray payload = frame.payload();
        bits += quint64(can::frameBits(frame.frameId(), false, false, payload.size(),
                                       reinterpret_cast<const quint8 *>(payload.constData())));
        ++frames;
    }
    QVERIFY(frames > kFloodRate);
    const double truthLoad = benchRate * (double(bits) / frames) / kBitRate * 100.0;

    QVERIFY2(qAbs(benchRate - kFloodRate) < kFloodRate * 0.02, qPrintable(QString::number(benchRate)));
    QVERIFY2(qAbs(countedRate - benchRate) < benchRate * 0.03,
             qPrintable(QString("counted %1/s, bench %2/s").arg(countedRate).arg(benchRate)));
    QVERIFY2(qAbs(s.receivedPerSecond - benchRate) < benchRate * 0.1,
             qPrintable(QString("last second %1/s, bench %2/s").arg(s.receivedPerSecond).arg(benchRate)));
    // The window's own frames (discovery requests) add a little on top.
    QVERIFY2(qAbs(s.loadPercent - truthLoad) < 1.0,
             qPrintable(QString("window %1 %, truth %2 %").arg(s.loadPercent).arg(truthLoad)));
    QCOMPARE(s.bitRate, quint32(kBitRate));
    QCOMPARE(s.receiveLost, quint64(0));
    QVERIFY(!s.framesPerIdentifier.isEmpty());
}

void TestBenchHealth::benchFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::newRow("error burst") << "burst"
                                 << "Error frames on the bus: check the wiring, the termination "
                                    "and that every node runs at this bit rate";
    QTest::newRow("bus-off") << "busoff"
                             << "Bus off: the program stopped sending; press Initialize to reconnect";
    QTest::newRow("lost frames") << "lost" << "Frames lost: the bus delivers more than the program reads";
}

void TestBenchHealth::benchFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    BenchFixture f(kPort);
    QVERIFY(f.bench.addFlood(kFloodId, 200));
    QVERIFY(f.start());
    CANControl *controller = f.window->controller();
    QTRY_VERIFY(controller->busSnapshot().received > 0);

    if (fault == "burst") {
        f.bench.injectErrorBurst(20);
        QTRY_VERIFY(controller->busSnapshot().errorFrames >= 20);
        QTRY_VERIFY2(trouble(f).contains(line), qPrintable(trouble(f)));
        const can::BusSnapshot s = controller->busSnapshot();
        QStringList states;
        for (const can::BusStateChange &c : s.timeline)
            states << can::stateName(c.state);
        QVERIFY2(states.contains("warning") && states.contains("passive"), qPrintable(states.join(',')));
        QVERIFY(s.transmitErrorCounter >= 128);
        // A burst is no reason to drop the connection.
        QVERIFY(f.window->isConnected());
        // Back to active a second later, and the line goes once the errors stop.
        QTRY_COMPARE_WITH_TIMEOUT(int(controller->busSnapshot().state), int(pcan::BusState::Active), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!trouble(f).contains(line), 5000);
    } else if (fault == "busoff") {
        f.bench.injectBusOff();
        QTRY_VERIFY(!f.window->isConnected());
        QTRY_COMPARE(f.window->findChild<QLabel *>("_lblStatus")->text(), QStringLiteral("QUIT"));
        QVERIFY2(trouble(f).contains(line), qPrintable(trouble(f)));
        QVERIFY(trouble(f).contains(QStringLiteral("Last error BUSOFF at ")));
        QCOMPARE(int(controller->busSnapshot().state), int(pcan::BusState::BusOff));
    } else {
        f.bench.injectLostFrames(5);

        QTRY_COMPARE(controller->busSnapshot().receiveLost, quint64(5));
        QVERIFY2(trouble(f).contains(line), qPrintable(trouble(f)));
        QVERIFY(f.window->isConnected());
        f.window->busStatus()->refresh();
        QVERIFY(f.window->busStatus()->findChild<QLabel *>("busStatusFigures")->text().contains(
            QStringLiteral("Lost 5")));
    }
}

PAVEX_TEST_MAIN(TestBenchHealth)
#include "tst_bench_health.moc"
