// The bus's health as the controller tells it: rates and load from the frames that
// pass, the adapter's error frames, lost frames and states, the last error, and
// writes a full driver holds back instead of failing.

#include "can/BusMonitor.h"
#include "pcan/ErrorFrames.h"
#include "support/ControllerRecorder.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include <QApplication>

using pcan::BusState;

namespace {

CANMessage frame(quint32 id, quint8 length = 8)
{
    CANMessage m = CANMessage::make(id);
    m.length = length;
    return m;
}

pcan::BusHealth health(BusState state, quint64 errorFrames = 0, quint64 receiveLost = 0)
{
    pcan::BusHealth h;
    h.state = state;
    h.errorFrames = errorFrames;
    h.receiveLost = receiveLost;
    return h;
}

} // namespace

class TestBusHealth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<CANMessage>("CANMessage"); }

    // Error frames read on their own, whatever they carry.
    void readErrorFrame_data();
    void readErrorFrame();

    // The monitor on its own, on a clock the test sets.
    void ratesAndLoadOfAKnownMix();
    void countersThatShrinkAreANewStart();
    void timelineAndRecovery();
    void plainLines_data();
    void plainLines();
    void lastErrorOutlivesAReopen();

    // The monitor fed by the controller's worker on the scripted bus.
    void busOffReachesStatusAndTimeline();
    void fullTransmitQueuePacesWithoutError();
    void adapterFiguresReachTheSnapshot();
    void overflowingTransmitQueueIsCounted();
};

void TestBusHealth::readErrorFrame_data()
{
    QTest::addColumn<quint32>("classBits");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("nullData");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("transmitErrors");
    QTest::addColumn<int>("receiveErrors");
    QTest::addColumn<bool>("overflow");

    const QByteArray full = QByteArray::fromHex("0020080000008005");
    QTest::newRow("passive with counters") << quint32(0x204) << full.left(8) << false << 8
                                           << int(BusState::Passive) << 0x80 << 0x05 << false;
    QTest::newRow("counters without their bit") << quint32(0x004) << full.left(8) << false << 8
                                                << int(BusState::Passive) << -1 << -1 << false;
    QTest::newRow("counters bit, frame too short") << quint32(0x200) << full.left(6) << false << 6
                                                   << int(BusState::Unknown) << -1 << -1 << false;
    QTest::newRow("bus-off wins over restart") << quint32(0x140) << QByteArray() << true << 0
                                               << int(BusState::BusOff) << -1 << -1 << false;
    QTest::newRow("restart") << quint32(0x100) << QByteArray() << true << 0 << int(BusState::Active)
                             << -1 << -1 << false;
    QTest::newRow("null data with a length") << quint32(0x204) << QByteArray() << true << 8
                                             << int(BusState::Unknown) << -1 << -1 << false;
    QTest::newRow("length past 8 reads 8") << quint32(0x204) << QByteArray::fromHex("0101000000000203FFFF")
                                           << false << 10 << int(BusState::Unknown) << 2 << 3 << true;
    QTest::newRow("negative length") << quint32(0x204) << full.left(8) << false << -3
                                     << int(BusState::Unknown) << -1 << -1 << false;
}

void TestBusHealth::readErrorFrame()
{
    QFETCH(quint32, classBits);
    QFETCH(QByteArray, data);
    QFETCH(bool, nullData);
    QFETCH(int, length);
    QFETCH(int, state);
    QFETCH(int, transmitErrors);
    QFETCH(int, receiveErrors);
    QFETCH(bool, overflow);
    const auto *bytes = nullData ? nullptr : reinterpret_cast<const quint8 *>(data.constData());
    const pcan::ErrorFrameEffect e = pcan::readErrorFrame(classBits, bytes, length);
    QCOMPARE(int(e.state), state);
    QCOMPARE(e.transmitErrorCounter, transmitErrors);
    QCOMPARE(e.receiveErrorCounter, receiveErrors);
    QCOMPARE(e.receiveOverflow, overflow);
}

void TestBusHealth::ratesAndLoadOfAKnownMix()
{
    can::BusMonitor monitor;
    monitor.reset(500000, 0);
    // One second of a 1000 Hz 8-byte standard stream on 0x100 (114 bits each with
    // these all-zero-but-counting bytes: worked out through frameBits), and 100 Hz
    // of our own 8-byte frames on 0x006.
    CANMessage in = frame(0x100);
    const quint8 counting[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    in.setData(counting);
    const CANMessage out = frame(0x006);
    for (int ms = 0; ms < 1000; ++ms) {
        monitor.received(in, ms);
        if (ms % 10 == 0)
            monitor.sent(out, ms);
    }
    const can::BusSnapshot s = monitor.snapshot(1000);
    QCOMPARE(s.received, quint64(1000));
    QCOMPARE(s.sent, quint64(100));
    QCOMPARE(s.receivedPerSecond, 1000.0);
    QCOMPARE(s.sentPerSecond, 100.0);
    const double truth = (1000.0 * can::frameBits(in) + 100.0 * can::frameBits(out)) / 500000 * 100;
    QVERIFY2(qAbs(s.loadPercent - truth) < 0.01,
             qPrintable(QString("load %1 against %2").arg(s.loadPercent).arg(truth)));
    QCOMPARE(s.framesPerIdentifier.value(can::identifierKey(0x100, false)), quint64(1000));
    QVERIFY(!s.framesPerIdentifier.contains(can::identifierKey(0x006, false)));
    QVERIFY(can::plainLine(s).isEmpty());
}

void TestBusHealth::countersThatShrinkAreANewStart()
{
    can::BusMonitor monitor;
    monitor.reset(1000000, 0);
    monitor.updateHealth(health(BusState::Active, 10, 3), 100);
    monitor.updateHealth(health(BusState::Active, 25, 3), 200);
    // The adapter's counters wrapped (or its channel was opened anew): what it
    // counts now is new, never a negative step or a giant one.
    monitor.updateHealth(health(BusState::Active, 4, 1), 300);
    can::BusSnapshot s = monitor.snapshot(300);
    QCOMPARE(s.errorFrames, quint64(29));
    QCOMPARE(s.receiveLost, quint64(4));
    QVERIFY(s.recentErrorFrames);
    QVERIFY(s.recentLoss);
    // Quiet for a second: nothing to report any more, counts kept.
    monitor.updateHealth(health(BusState::Active, 4, 1), 1400);
    s = monitor.snapshot(1400);
    QVERIFY(!s.recentErrorFrames);
    QVERIFY(!s.recentLoss);
    QCOMPARE(s.errorFrames, quint64(29));
    QVERIFY(can::plainLine(s).isEmpty());
}

void TestBusHealth::timelineAndRecovery()
{
    can::BusMonitor monitor;
    monitor.reset(1000000, 0);
    // An adapter that reports nothing enters nothing.
    monitor.updateHealth(health(BusState::Unknown), 50);
    QVERIFY(monitor.snapshot(50).timeline.isEmpty());
    QVERIFY(!monitor.snapshot(50).stateReported);

    monitor.updateHealth(health(BusState::Active), 100);
    monitor.updateHealth(health(BusState::Active), 150);
    // Warning and passive came between two looks: both are entered, in order.
    pcan::BusHealth h = health(BusState::Unknown);
    h.enterState(BusState::Active);
    h.enterState(BusState::Warning);
    monitor.updateHealth(h, 200);
    h.enterState(BusState::Passive);
    h.enterState(BusState::BusOff);
    monitor.updateHealth(h, 400);
    monitor.reset(1000000, 900); // Initialize again
    const can::BusSnapshot s = monitor.snapshot(1000);
    QCOMPARE(s.timeline.size(), 5);
    const BusState states[] = {BusState::Active, BusState::Warning, BusState::Passive,
                               BusState::BusOff, BusState::Active};
    const qint64 times[] = {100, 200, 400, 400, 900};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(int(s.timeline[i].state), int(states[i]));
        QCOMPARE(s.timeline[i].atMs, times[i]);
        QCOMPARE(s.timeline[i].recovered, i == 4);
    }
    QCOMPARE(int(s.state), int(BusState::Active));
    QCOMPARE(s.stateSinceMs, qint64(900));
    QCOMPARE(s.received, quint64(0));
}

void TestBusHealth::plainLines_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("transmitErrors");
    QTest::addColumn<int>("receiveErrors");
    QTest::addColumn<bool>("heardOthers");
    QTest::addColumn<quint64>("errorFrames");
    QTest::addColumn<quint64>("lost");
    QTest::addColumn<quint64>("noAck");
    QTest::addColumn<QString>("line");

    const QString noAck = "No other node acknowledges: check the wiring and termination";
    const QString errors = "Error frames on the bus: check the wiring, the termination and "
                           "that every node runs at this bit rate";
    QTest::newRow("quiet bus") << int(BusState::Active) << 0 << 0 << true << quint64(0)
                               << quint64(0) << quint64(0) << QString();
    QTest::newRow("unreported state, no trouble") << int(BusState::Unknown) << -1 << -1 << true
                                                  << quint64(0) << quint64(0) << quint64(0) << QString();
    QTest::newRow("bus off") << int(BusState::BusOff) << 255 << 0 << true << quint64(0)
                             << quint64(0) << quint64(0)
                             << "Bus off: the program stopped sending; press Initialize to reconnect";
    QTest::newRow("passive, alone on the bus") << int(BusState::Passive) << 128 << 0 << false
                                               << quint64(0) << quint64(0) << quint64(0) << noAck;
    QTest::newRow("error frames, nothing heard") << int(BusState::Unknown) << -1 << -1 << false
                                                 << quint64(5) << quint64(0) << quint64(0) << noAck;
    QTest::newRow("error frames among others") << int(BusState::Active) << 8 << 8 << true
                                               << quint64(5) << quint64(0) << quint64(0) << errors;
    QTest::newRow("no acknowledge among others") << int(BusState::Active) << 8 << 0 << true
                                                 << quint64(5) << quint64(0) << quint64(5) << noAck;
    QTest::newRow("counters alone are no proof") << int(BusState::Warning) << 100 << 0 << true
                                                 << quint64(0) << quint64(0) << quint64(0) << errors;
    QTest::newRow("frames lost") << int(BusState::Active) << 0 << 0 << true << quint64(0)
                                 << quint64(7) << quint64(0)
                                 << "Frames lost: the bus delivers more than the program reads";
}

void TestBusHealth::plainLines()
{
    QFETCH(int, state);
    QFETCH(int, transmitErrors);
    QFETCH(int, receiveErrors);
    QFETCH(bool, heardOthers);
    QFETCH(quint64, errorFrames);
    QFETCH(quint64, lost);
    QFETCH(quint64, noAck);
    QFETCH(QString, line);

    can::BusMonitor monitor;
    monitor.reset(1000000, 0);
    monitor.sent(frame(0x006), 10);
    if (heardOthers)
        monitor.received(frame(0x100), 10);
    pcan::BusHealth h = health(BusState(state), errorFrames, lost);
    h.transmitErrorCounter = transmitErrors;
    h.receiveErrorCounter = receiveErrors;
    h.noAcknowledge = noAck;
    monitor.updateHealth(h, 20);
    QCOMPARE(can::plainLine(monitor.snapshot(30)), line);
}

void TestBusHealth::lastErrorOutlivesAReopen()
{
    can::BusMonitor monitor;
    monitor.reset(1000000, 0);
    monitor.reportError("ILLHW", 500);
    monitor.reset(0, 600);
    monitor.reset(500000, 700);
    const can::BusSnapshot s = monitor.snapshot(800);
    QCOMPARE(s.lastError.statusName, QString("ILLHW"));
    QCOMPARE(s.lastError.atMs, qint64(500));
    QCOMPARE(s.lastError.plainLine,
             QString("The bus went away: adapter unplugged or bus server stopped"));
    QCOMPARE(s.bitRate, quint32(500000));
}

void TestBusHealth::busOffReachesStatusAndTimeline()
{
    ScriptedController run({0});
    QVERIFY(run.opened && run.polling);
    ControllerRecorder rec(&run.controller);
    run.bus->queueRead(0, pcan::kBusOff);
    QTRY_COMPARE(rec.failures().size(), 1);
    QCOMPARE(rec.failures().at(0), qMakePair(0, QStringLiteral("BUSOFF")));

    can::BusSnapshot s = run.controller.busSnapshot();
    QCOMPARE(s.lastError.statusName, QString("BUSOFF"));
    QCOMPARE(int(s.state), int(BusState::BusOff));
    QCOMPARE(s.timeline.size(), 1);
    QCOMPARE(can::plainLine(s),
             QString("Bus off: the program stopped sending; press Initialize to reconnect"));

    // The window releases the channel and the technician presses Initialize again:
    // the bus is back, entered as recovered.
    run.controller.release(0);
    QVERIFY(run.controller.initialize(0));
    s = run.controller.busSnapshot();
    QCOMPARE(s.timeline.size(), 2);
    QVERIFY(s.timeline.last().recovered);
    QCOMPARE(int(s.state), int(BusState::Active));
    QVERIFY(can::plainLine(s).isEmpty());
}

void TestBusHealth::fullTransmitQueuePacesWithoutError()
{
    ScriptedController run({0});
    QVERIFY(run.opened && run.polling);
    ControllerRecorder rec(&run.controller);
    // The driver refuses for want of room, as SocketCAN does with ENOBUFS.
    run.bus->setWriteResult(0, pcan::kQueueTransmitFull);
    for (quint32 id = 0x10; id < 0x10 + 17; ++id)
        run.controller.send(0, frame(id));
    QTest::qWait(50);
    QVERIFY(run.bus->written().isEmpty());
    QCOMPARE(run.controller.queuedFrames(0), 17);
    run.bus->setWriteResult(0, pcan::kOk);
    QVERIFY(run.bus->waitForWritten(17));
    const auto written = run.bus->written();
    for (int i = 0; i < 17; ++i)
        QCOMPARE(written[i].message.ID, quint32(0x10 + i));
    QVERIFY(rec.failures().isEmpty());
    const can::BusSnapshot s = run.controller.busSnapshot();
    QCOMPARE(s.sent, quint64(17));
    QCOMPARE(s.transmitDropped, quint64(0));
}

void TestBusHealth::adapterFiguresReachTheSnapshot()
{
    ScriptedController run({0});
    QVERIFY(run.opened && run.polling);
    ControllerRecorder rec(&run.controller);
    pcan::BusHealth h = health(BusState::Warning, 12, 40);
    h.transmitErrorCounter = 100;
    h.receiveErrorCounter = 3;
    run.bus->setHealth(0, h);
    run.bus->queueFrame(0, 0x470, pcan::kMessageStandard, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    QTRY_COMPARE(run.controller.busSnapshot().receiveLost, quint64(40));
    const can::BusSnapshot s = run.controller.busSnapshot();
    QCOMPARE(s.errorFrames, quint64(12));
    QVERIFY(s.stateReported);
    QCOMPARE(int(s.state), int(BusState::Warning));
    QCOMPARE(s.transmitErrorCounter, 100);
    QCOMPARE(s.receiveErrorCounter, 3);
    QCOMPARE(s.received, quint64(1));
    QCOMPARE(s.framesPerIdentifier.value(can::identifierKey(0x470, false)), quint64(1));
    QCOMPARE(s.bitRate, quint32(1000000));
    // Reported, not an error: the connection stays.
    QVERIFY(rec.failures().isEmpty());
}

void TestBusHealth::overflowingTransmitQueueIsCounted()
{
    ScriptedController run;
    QVERIFY(run.controller.initialize(0));
    // No worker: the queue fills and its oldest frames go.
    for (int i = 0; i < CANControl::kTransmitQueueLimit + 5; ++i)
        run.controller.send(0, frame(0x20));
    QCOMPARE(run.controller.busSnapshot().transmitDropped, quint64(5));
    QCOMPARE(can::plainLine(run.controller.busSnapshot()),
             QString("Frames not sent: the program queues more than the bus takes"));
}

PAVEX_TEST_MAIN(TestBusHealth)
#include "tst_bushealth.moc"
