// The bus controller against the scripted bus: opening channels, the worker's
// read and transmit passes, error reporting and shutdown.

#include "support/ControllerRecorder.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSignalSpy>

using pcan::ScriptedBackend;

namespace {

CANMessage frame(quint32 id, quint8 first, quint8 length = 8)
{
    CANMessage m = CANMessage::make(id);
    for (int i = 0; i < 8; ++i)
        m.data[i] = quint8(first + i);
    m.length = length;
    return m;
}

} // namespace

class TestCanControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusName_data();
    void statusName();
    void initialize_data();
    void initialize();
    void channelAvailable_data();
    void channelAvailable();
    void sendQueues_data();
    void sendQueues();
    void sendOutOfRangeIsDropped();
    void transmitQueueIsCapped();
    void readPassEmitsFrames();
    void readErrorReportedOnceAndChannelDropped();
    void writeFieldsAndOrder();
    void writeGate_data();
    void writeGate();
    void writeErrorReportedAndFrameLost();
    void closedChannelQueueNeverWritten();
    void stopQuitsOnceAndClosesEverything();
    void stopRightAfterStartIsNotLost();
    void receiveOffEndsLoop();
    void restartDiscardsStaleQueue();
    void idleWorkerSleepsUntilWoken_data();
    void idleWorkerSleepsUntilWoken();
    void everyFrameReadAndWrittenInOrder_data();
    void everyFrameReadAndWrittenInOrder();

private:
    void startOn(const QList<int> &channels);
    void stopController();

    std::unique_ptr<ScriptedController> m_run; // left idle: each test starts it its own way
    std::shared_ptr<ScriptedBackend> m_bus;
    CANControl *m_control = nullptr;
};

void TestCanControl::init()
{
    qRegisterMetaType<CANMessage>("CANMessage");
    m_run = std::make_unique<ScriptedController>();
    m_bus = m_run->bus;
    m_control = &m_run->controller;
    m_control->setBaud(0);
}

void TestCanControl::cleanup()
{
    stopController();
    CANControl::setCoarseWaitForTesting(0);
    m_control = nullptr;
    m_bus.reset();
    m_run.reset();
}

void TestCanControl::startOn(const QList<int> &channels)
{
    for (int c : channels)
        QVERIFY(m_control->initialize(c));
    m_control->setReceive(true);
    m_control->start();
    // Wait until the worker polls, so each test starts on a running bus.
    if (!channels.isEmpty())
        QTRY_VERIFY(m_bus->readCalls(channels.first()) > 0);
}

void TestCanControl::stopController()
{
    if (m_control && m_control->isRunning()) {
        m_control->stop();
        QVERIFY(m_control->wait(5000));
    }
}

void TestCanControl::statusName_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("name");
    const QList<QPair<quint32, const char *>> table = {
        {0x0, "OK"},           {0x1, "XMTFULL"},        {0x2, "OVERRUN"},
        {0x4, "BUSLIGHT"},     {0x8, "BUSHEAVY"},       {0x10, "BUSOFF"},
        {0x20, "QRCVEMPTY"},   {0x40, "QOVERRUN"},      {0x80, "QXMTFULL"},
        {0x100, "REGTEST"},    {0x200, "NODRIVER"},     {0x400, "HWINUSE"},
        {0x800, "NETINUSE"},   {0x1400, "ILLHW"},       {0x1800, "ILLNET"},
        {0x1C00, "ILLCLIENT"}, {0x2000, "RESOURCE"},    {0x4000, "ILLPARAMTYPE"},
        {0x8000, "ILLPARAMVAL"}, {0x10000, "UNKNOWN"},  {0x20000, "ILLDATA"},
        {0x40000, "BUSPASSIVE"}, {0x4001C, "ANYBUSERR"}, {0x2000000, "CAUTION"},
        {0x4000000, "INITIALIZE"}, {0x8000000, "ILLOPERATION"},
        // Combinations and unknown codes fall through.
        {0x3, "WTF"},          {0x18, "WTF"},           {0x4000001, "WTF"},
        {0xFFFFFFFF, "WTF"},   {0x1000, "WTF"},
    };
    for (const auto &row : table)
        QTest::newRow(qPrintable(QString::number(row.first, 16))) << row.first << QString(row.second);
}

void TestCanControl::statusName()
{
    QFETCH(quint32, code);
    QFETCH(QString, name);
    QCOMPARE(CANControl::statusName(code), name);
}

void TestCanControl::initialize_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<quint32>("result");
    QTest::addColumn<quint16>("code");
    QTest::addColumn<QString>("status");
    QTest::newRow("1M") << 0 << quint32(0) << quint16(0x0014) << "OK";
    QTest::newRow("500K") << 1 << quint32(0) << quint16(0x001C) << "OK";
    QTest::newRow("250K") << 2 << quint32(0) << quint16(0x011C) << "OK";
    QTest::newRow("125K") << 3 << quint32(0) << quint16(0x031C) << "OK";
    QTest::newRow("net in use") << 0 << quint32(0x800) << quint16(0x0014) << "NETINUSE";
    QTest::newRow("no hardware") << 2 << quint32(0x1400) << quint16(0x011C) << "ILLHW";
}

void TestCanControl::initialize()
{
    QFETCH(int, baud);
    QFETCH(quint32, result);
    QFETCH(quint16, code);
    QFETCH(QString, status);

    m_bus->setInitializeResult(5, result);
    m_control->setBaud(baud);
    QCOMPARE(m_control->baudIndex(), baud);

    // The error signal runs before initialize returns.
    QStringList seen;
    connect(m_control, &CANControl::error, this,
            [&seen](int channel, QString err) { seen << QStringLiteral("%1:%2").arg(channel).arg(err); });
    const bool ok = m_control->initialize(5);
    QCOMPARE(seen, QStringList{QStringLiteral("5:") + status});
    QCOMPARE(ok, result == 0);
    QCOMPARE(m_bus->lastBitRate(5), code);
    QCOMPARE(m_control->initialisedChannels(), ok ? QList<int>{5} : QList<int>{});

    m_control->release(5);
    QVERIFY(m_control->initialisedChannels().isEmpty());
    QVERIFY(!m_bus->isOpen(5));
}

void TestCanControl::channelAvailable_data()
{
    QTest::addColumn<quint32>("result");
    QTest::addColumn<quint32>("condition");
    QTest::addColumn<bool>("available");
    QTest::newRow("available") << quint32(0) << quint32(1) << true;
    QTest::newRow("available and occupied") << quint32(0) << quint32(3) << true;
    QTest::newRow("occupied") << quint32(0) << quint32(2) << false;
    QTest::newRow("unavailable") << quint32(0) << quint32(0) << false;
    QTest::newRow("call fails, buffer says available") << quint32(0x1400) << quint32(1) << false;
}

void TestCanControl::channelAvailable()
{
    QFETCH(quint32, result);
    QFETCH(quint32, condition);
    QFETCH(bool, available);
    m_bus->setConditionResult(9, result, condition);
    QCOMPARE(m_control->channelAvailable(9), available);
    QVERIFY(!m_control->channelAvailable(8));
    QVERIFY(!m_control->channelAvailable(16));
    QVERIFY(!m_control->channelAvailable(-1));
}

void TestCanControl::sendQueues_data()
{
    QTest::addColumn<QList<int>>("open");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QList<int>>("queued");
    QTest::newRow("all, none open") << QList<int>{} << -1 << QList<int>{};
    QTest::newRow("all, two open") << QList<int>{0, 7} << -1 << QList<int>{0, 7};
    QTest::newRow("one closed channel") << QList<int>{} << 3 << QList<int>{3};
    QTest::newRow("one open channel") << QList<int>{0, 1} << 1 << QList<int>{1};
}

void TestCanControl::sendQueues()
{
    QFETCH(QList<int>, open);
    QFETCH(int, channel);
    QFETCH(QList<int>, queued);
    for (int c : open)
        QVERIFY(m_control->initialize(c));
    m_control->send(channel, frame(0x100, 1));
    for (int c = 0; c < 16; ++c)
        QCOMPARE(m_control->queuedFrames(c), queued.contains(c) ? 1 : 0);
}

void TestCanControl::sendOutOfRangeIsDropped()
{
    QVERIFY(m_control->initialize(0));
    m_control->send(16, frame(0x100, 1));
    m_control->send(1000, frame(0x100, 1));
    for (int c = 0; c < 16; ++c)
        QCOMPARE(m_control->queuedFrames(c), 0);
}

void TestCanControl::transmitQueueIsCapped()
{
    // Channel 2 stays closed while the worker runs, so its queue only grows.
    startOn({0});
    for (int i = 0; i < CANControl::kTransmitQueueLimit + 10; ++i) {
        CANMessage m = frame(0x100, 0);
        m.data[0] = quint8(i);
        m.data[1] = quint8(i >> 8);
        m_control->send(2, m);
    }
    QCOMPARE(m_control->queuedFrames(2), CANControl::kTransmitQueueLimit);

    // The oldest frames went: once the channel opens, the eleventh frame leads.
    QVERIFY(m_control->initialize(2));
    QVERIFY(m_bus->waitForWritten(2));
    const auto written = m_bus->written();
    QCOMPARE(written.at(0).channel, 2);
    QCOMPARE(written.at(0).message.DATA[0], quint8(10));
    QCOMPARE(written.at(0).message.DATA[1], quint8(0));
    QCOMPARE(written.at(1).message.DATA[0], quint8(11));
}

void TestCanControl::readPassEmitsFrames()
{
    ControllerRecorder rec(m_control);
    m_bus->queueFrame(4, 0x006, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    m_bus->queueFrame(4, 0, 0, 0, {});                       // all-zero record: dropped
    m_bus->queueFrame(4, 0x101001, 2, 3, {9, 8, 7, 6, 5});  // short extended frame
    m_bus->queueFrame(4, 0x55, 3, 2, {1, 2});               // extended remote
    m_bus->queueRead(4, pcan::kBusHeavy);                   // no frame, no error
    m_bus->queueFrame(4, 0x7FF, 0, 9, {1, 2, 3, 4, 5, 6, 7, 8});
    startOn({4});

    QTRY_COMPARE(rec.messages.count(), 4);
    QTest::qWait(20);
    QCOMPARE(rec.messages.count(), 4);
    QVERIFY(rec.failures().isEmpty());

    auto at = [&](int i) { return rec.messages.at(i).second; };
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rec.messages.at(i).first, 4);
    QCOMPARE(at(0).id, quint32(0x006));
    QCOMPARE(at(0).length, quint8(8));
    QCOMPARE(at(0).data[7], quint8(8));
    QVERIFY(!at(0).extended);
    QCOMPARE(at(1).id, quint32(0x101001));
    QVERIFY(at(1).extended);
    QCOMPARE(at(1).length, quint8(3));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(at(1).data), 8),
             QByteArray("\x09\x08\x07\x00\x00\x00\x00\x00", 8));
    QVERIFY(!at(2).extended);
    QCOMPARE(at(3).length, quint8(0));
    QVERIFY(!at(3).checksumOk());
    QVERIFY(at(0).timestamp >= 0.0f);
    QVERIFY(at(3).timestamp >= at(0).timestamp);
}

void TestCanControl::readErrorReportedOnceAndChannelDropped()
{
    ControllerRecorder rec(m_control);
    m_bus->queueRead(1, pcan::kInitialize);
    m_bus->queueFrame(1, 0x10, 0, 8, {1}); // never read: the channel is dropped first
    startOn({0, 1});

    QTRY_VERIFY(!m_control->initialisedChannels().contains(1));
    const int readsAfterError = m_bus->readCalls(1);
    QTest::qWait(50);
    QCOMPARE(m_bus->readCalls(1), readsAfterError);
    QCOMPARE(m_bus->pendingReads(1), 1);
    const auto failures = rec.failures();
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).first, 1);
    QCOMPARE(failures.at(0).second, QStringLiteral("INITIALIZE"));
    // The other channel is still polled.
    QCOMPARE(m_control->initialisedChannels(), QList<int>{0});
    const int reads0 = m_bus->readCalls(0);
    QTRY_VERIFY(m_bus->readCalls(0) > reads0);
}

void TestCanControl::writeFieldsAndOrder()
{
    startOn({0});
    m_control->send(0, frame(0x006, 0x10));
    m_control->send(-1, frame(0x1ABCDEF, 0x20, 3));
    CANMessage standardHigh = frame(0x7FF, 0x30, 1);
    m_control->send(0, standardHigh);
    QVERIFY(m_bus->waitForWritten(3));
    const auto w = m_bus->written();
    QCOMPARE(w.size(), 3);
    QCOMPARE(w[0].channel, 0);
    QCOMPARE(w[0].message.ID, quint32(0x006));
    QCOMPARE(w[0].message.MSGTYPE, quint8(0));
    QCOMPARE(w[0].message.LEN, quint8(8));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(w[0].message.DATA), 8),
             QByteArray("\x10\x11\x12\x13\x14\x15\x16\x17", 8));
    QCOMPARE(w[1].message.ID, quint32(0x1ABCDEF));
    QCOMPARE(w[1].message.MSGTYPE, quint8(2));
    QCOMPARE(w[1].message.LEN, quint8(3));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(w[1].message.DATA), 3),
             QByteArray("\x20\x21\x22", 3));
    QCOMPARE(w[2].message.MSGTYPE, quint8(0));
    QCOMPARE(w[2].message.LEN, quint8(1));
}

void TestCanControl::writeGate_data()
{
    QTest::addColumn<quint32>("status");
    QTest::addColumn<bool>("writes");
    QTest::newRow("ok") << quint32(0) << true;
    QTest::newRow("bus heavy") << quint32(0x8) << true;
    QTest::newRow("bus light") << quint32(0x4) << true;
    QTest::newRow("bus passive") << quint32(0x40000) << true;
    QTest::newRow("bus off") << quint32(0x10) << false;
    QTest::newRow("transmit queue full") << quint32(0x80) << false;
}

void TestCanControl::writeGate()
{
    QFETCH(quint32, status);
    QFETCH(bool, writes);
    m_bus->setStatusResult(0, status);
    startOn({0});
    m_control->send(0, frame(0x10, 0));
    m_control->send(0, frame(0x11, 0));
    if (writes) {
        QVERIFY(m_bus->waitForWritten(2));
        QCOMPARE(m_bus->written().at(1).message.ID, quint32(0x11));
    } else {
        QTest::qWait(50);
        QVERIFY(m_bus->written().isEmpty());
        QCOMPARE(m_control->queuedFrames(0), 2);
        // Once the bus recovers, the held frames go out in order.
        m_bus->setStatusResult(0, 0);
        QVERIFY(m_bus->waitForWritten(2));
        QCOMPARE(m_bus->written().at(0).message.ID, quint32(0x10));
    }
}

void TestCanControl::writeErrorReportedAndFrameLost()
{
    ControllerRecorder rec(m_control);
    m_bus->setWriteResult(0, pcan::kIllegalParamValue);
    startOn({0});
    m_control->send(0, frame(0x10, 0));
    QTRY_COMPARE(rec.failures().count(), 1);
    QCOMPARE(rec.failures().at(0), qMakePair(0, QStringLiteral("ILLPARAMVAL")));
    QTRY_COMPARE(m_control->queuedFrames(0), 0);
    m_bus->setWriteResult(0, 0);
    m_control->send(0, frame(0x20, 0));
    QVERIFY(m_bus->waitForWritten(1));
    QCOMPARE(m_bus->written().size(), 1);
    QCOMPARE(m_bus->written().at(0).message.ID, quint32(0x20));
}

void TestCanControl::closedChannelQueueNeverWritten()
{
    startOn({0});
    m_control->send(3, frame(0x33, 0));
    m_control->send(0, frame(0x10, 0));
    QVERIFY(m_bus->waitForWritten(1));
    QTest::qWait(50);
    const auto w = m_bus->written();
    QCOMPARE(w.size(), 1);
    QCOMPARE(w.at(0).channel, 0);
    QCOMPARE(m_control->queuedFrames(3), 1);
}

void TestCanControl::stopQuitsOnceAndClosesEverything()
{
    ControllerRecorder rec(m_control);
    startOn({0, 2});
    QTRY_VERIFY(m_control->isRunning());
    m_control->stop();
    QVERIFY(m_control->wait(5000));
    QTRY_COMPARE(rec.quits, 1);
    QTest::qWait(20);
    QCOMPARE(rec.quits, 1);
    QVERIFY(m_control->initialisedChannels().isEmpty());
    QVERIFY(!m_bus->isOpen(0));
    QVERIFY(!m_bus->isOpen(2));
}

void TestCanControl::stopRightAfterStartIsNotLost()
{
    // The owner may stop a worker that has not reached its loop yet (a window
    // closed right after Initialize); the owner's wait must still return.
    for (int i = 0; i < 20; ++i) {
        ControllerRecorder rec(m_control);
        QVERIFY(m_control->initialize(0));
        m_control->setReceive(true);
        m_control->start();
        m_control->stop();
        QVERIFY(m_control->wait(2000));
        QTRY_COMPARE(rec.quits, 1);
        QVERIFY(!m_bus->isOpen(0));
    }
}

void TestCanControl::receiveOffEndsLoop()
{
    ControllerRecorder rec(m_control);
    startOn({0});
    QTRY_VERIFY(m_control->isRunning());
    m_control->setReceive(false);
    QVERIFY(m_control->wait(5000));
    QTRY_COMPARE(rec.quits, 1);
    QVERIFY(!m_bus->isOpen(0));
}

void TestCanControl::restartDiscardsStaleQueue()
{
    QVERIFY(m_control->initialize(0));
    m_control->send(0, frame(0x99, 0)); // queued while the worker is not running
    m_control->setReceive(true);
    m_control->start();
    QTRY_VERIFY(m_bus->readCalls(0) > 0);
    m_control->send(0, frame(0x10, 0));
    QVERIFY(m_bus->waitForWritten(1));
    QTest::qWait(30);
    const auto w = m_bus->written();
    QCOMPARE(w.size(), 1);
    QCOMPARE(w.at(0).message.ID, quint32(0x10));
}

void TestCanControl::idleWorkerSleepsUntilWoken_data()
{
    QTest::addColumn<int>("coarseUs");
    QTest::newRow("waits as asked") << 0;
    // Every timed wait lasts 2 s: whatever comes sooner came from a wake-up.
    QTest::newRow("timed waits of 2 s") << 2000000;
}

// An idle worker sleeps until a frame arrives, one is queued or the health poll is due
// (every 100 ms), never on a short timer; and it wakes at once for the frames.
void TestCanControl::idleWorkerSleepsUntilWoken()
{
    QFETCH(int, coarseUs);
    CANControl::setCoarseWaitForTesting(coarseUs);
    ControllerRecorder rec(m_control);
    startOn({0});
    QTest::qWait(50);
    const int readsBefore = m_bus->readCalls(0);
    QTest::qWait(500);
    // A pass after each health poll, about 5; a worker polling every millisecond
    // would read some 500 times.
    const int idleReads = m_bus->readCalls(0) - readsBefore;
    QVERIFY2(idleReads <= 20, qPrintable(QStringLiteral("%1 reads in 500 ms of an idle bus").arg(idleReads)));

    m_control->send(0, frame(0x20, 1));
    QVERIFY(m_bus->waitForWritten(1, 1000));
    QCOMPARE(m_bus->written().at(0).message.ID, quint32(0x20));

    m_bus->queueFrame(0, 0x30, 0, 8, {7});
    QTRY_COMPARE_WITH_TIMEOUT(rec.messages.count(), 1, 1000);
    QCOMPARE(rec.messages.at(0).second.id, quint32(0x30));
    QVERIFY(rec.failures().isEmpty());
}

void TestCanControl::everyFrameReadAndWrittenInOrder_data()
{
    QTest::addColumn<int>("coarseUs");
    QTest::newRow("waits as asked") << 0;
    QTest::newRow("waits of a Windows timer tick") << CANControl::kWindowsTimerTickUs;
}

// Bursts longer than one pass reads (256 a channel), on two channels at once, with
// frames queued for sending between them and a bus that refuses writes for a while:
// every frame arrives once, in order on its channel, and every queued one goes out
// in order.
void TestCanControl::everyFrameReadAndWrittenInOrder()
{
    QFETCH(int, coarseUs);
    CANControl::setCoarseWaitForTesting(coarseUs);
    ControllerRecorder rec(m_control);
    startOn({0, 2});

    const auto burst = [this](int channel, int from, int count) {
        for (int n = from; n < from + count; ++n)
            m_bus->queueFrame(channel, 0x100 + quint32(channel), 0, 2, {quint8(n), quint8(n >> 8)});
    };
    int sent = 0;
    const auto sendSome = [&](int count) {
        for (int n = 0; n < count; ++n, ++sent)
            m_control->send(0, frame(0x200 + quint32(sent), 0));
    };
    burst(0, 0, 700);
    burst(2, 0, 300);
    sendSome(20);
    QTest::qWait(30);
    m_bus->setStatusResult(0, pcan::kBusOff); // frames queued now wait for the bus
    sendSome(10);
    burst(0, 700, 5);
    QTest::qWait(30);
    m_bus->setStatusResult(0, pcan::kOk);
    burst(0, 705, 400);
    sendSome(10);
    burst(2, 300, 1);

    QTRY_COMPARE_WITH_TIMEOUT(rec.messages.count(), 1406, 10000);
    QVERIFY(m_bus->waitForWritten(40, 5000));
    QTest::qWait(50);
    QCOMPARE(rec.messages.count(), 1406);
    QVERIFY(rec.failures().isEmpty());
    int next[3] = {};
    for (const auto &m : qAsConst(rec.messages)) {
        QVERIFY(m.first == 0 || m.first == 2);
        QCOMPARE(m.second.id, 0x100 + quint32(m.first));
        QCOMPARE(int(m.second.data[0] | (m.second.data[1] << 8)), next[m.first]++);
    }
    QCOMPARE(next[0], 1105);
    QCOMPARE(next[2], 301);
    const auto written = m_bus->written();
    QCOMPARE(written.size(), 40);
    for (int n = 0; n < written.size(); ++n)
        QCOMPARE(written.at(n).message.ID, 0x200 + quint32(n));
}

PAVEX_TEST_MAIN(TestCanControl)
#include "tst_cancontrol.moc"
