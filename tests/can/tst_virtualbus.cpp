// The controller on a real bus: Qt's virtual CAN bus, hosted by a separate
// process, with a second Qt bus device in this process as the other node.

#include "can/CANControl.h"
#include "pcan/QtCanBusBackend.h"
#include "support/BusServerProcess.h"
#include "support/ControllerRecorder.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCanBus>
#include <QCanBusDevice>
#include <QSignalSpy>

namespace {
constexpr quint16 kPort = 35511;
}

class TestVirtualBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void onlyTheVirtualChannelIsAvailable();
    void opensAtEveryBitRate_data();
    void opensAtEveryBitRate();
    void framesReachTheOtherNode();
    void framesFromTheOtherNodeArrive();
    void unsendableIdentifierIsRefused();
    void serverVanishingIsReported();

private:
    void startController();
    void stopController();

    std::unique_ptr<BusServerProcess> m_server;
    std::shared_ptr<pcan::QtCanBusBackend> m_backend;
    std::unique_ptr<pcan::ScopedBackend> m_guard;
    std::unique_ptr<CANControl> m_control;
    QCanBusDevice *m_peer = nullptr;
};

void TestVirtualBus::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestVirtualBus::init()
{
    m_server = std::make_unique<BusServerProcess>(kPort);
    QVERIFY(m_server->start());
    m_backend = std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kPort);
    m_guard = std::make_unique<pcan::ScopedBackend>(m_backend);
    m_control = std::make_unique<CANControl>();
    m_control->setBaud(0);

    QString why;
    m_peer = m_server->connectPeer(&why);
    QVERIFY2(m_peer, qPrintable(why));
}

void TestVirtualBus::cleanup()
{
    stopController();
    delete m_peer;
    m_peer = nullptr;
    m_control.reset();
    m_guard.reset();
    m_backend.reset();
    m_server.reset();
}

void TestVirtualBus::startController()
{
    QVERIFY(m_control->channelAvailable(0));
    QVERIFY(m_control->initialize(0));
    m_control->setReceive(true);
    m_control->start();
    QTRY_VERIFY(m_control->isRunning());
    // The peer's "connect" registration and ours both reach the server before traffic.
    QTest::qWait(100);
}

void TestVirtualBus::stopController()
{
    if (m_control && m_control->isRunning()) {
        m_control->stop();
        QVERIFY(m_control->wait(5000));
    }
}

void TestVirtualBus::onlyTheVirtualChannelIsAvailable()
{
    // This machine has no adapters and no kernel CAN interfaces: the virtual bus
    // takes the first channel.
    const auto found = m_backend->interfaces();
    QVERIFY(!found.isEmpty());
    QCOMPARE(found.last().plugin, QStringLiteral("virtualcan"));
    const int virtualIndex = found.size() - 1;
    for (int i = 0; i < 16; ++i)
        QCOMPARE(m_control->channelAvailable(i), i <= virtualIndex);

    // Without a bus server the virtual channel disappears.
    m_server->stop();
    const auto after = m_backend->interfaces();
    QVERIFY(after.isEmpty() || after.last().plugin != QStringLiteral("virtualcan"));
}

void TestVirtualBus::opensAtEveryBitRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("1M") << 0;
    QTest::newRow("500K") << 1;
    QTest::newRow("250K") << 2;
    QTest::newRow("125K") << 3;
}

void TestVirtualBus::opensAtEveryBitRate()
{
    QFETCH(int, baud);
    ControllerRecorder rec(m_control.get());
    m_control->setBaud(baud);
    QVERIFY(m_control->initialize(0));
    QCOMPARE(rec.errors.count(), 1);
    QCOMPARE(rec.errors.at(0).second, QStringLiteral("OK"));
    QCOMPARE(m_control->initialisedChannels(), QList<int>{0});
    // A second open of the same channel is refused by name.
    QVERIFY(!m_control->initialize(0));
    QCOMPARE(rec.errors.at(1).second, QStringLiteral("INITIALIZE"));
    m_control->release(0);
    QVERIFY(m_control->initialisedChannels().isEmpty());
    QVERIFY(m_control->initialize(0));
    m_control->release(0);
}

void TestVirtualBus::framesReachTheOtherNode()
{
    startController();
    CANMessage standard = CANMessage::make(0x006);
    const quint8 imudis[8] = {'I', 'M', 'U', 'D', 'I', 'S', 0x38, 0x2F};
    standard.setData(imudis);
    CANMessage extended = CANMessage::make(0x1FFFFFFF);
    const quint8 bytes[8] = {0xFF, 0x00, 0x80, 0x7F, 0x01, 0xFE, 0x55, 0xAA};
    extended.setData(bytes);
    CANMessage shortFrame = CANMessage::make(0x7FF);
    shortFrame.length = 2;
    shortFrame.data[0] = 0xC3;
    shortFrame.data[1] = 0x3C;
    m_control->send(-1, standard);
    m_control->send(0, extended);
    m_control->send(0, shortFrame);

    QVector<QCanBusFrame> got;
    QTRY_VERIFY((got += m_peer->readAllFrames()).size() >= 3);
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].frameId(), quint32(0x006));
    QVERIFY(!got[0].hasExtendedFrameFormat());
    QCOMPARE(got[0].payload(), QByteArray("IMUDIS\x38\x2F", 8));
    QCOMPARE(got[1].frameId(), quint32(0x1FFFFFFF));
    QVERIFY(got[1].hasExtendedFrameFormat());
    QCOMPARE(got[1].payload(), QByteArray(reinterpret_cast<const char *>(bytes), 8));
    QCOMPARE(got[2].frameId(), quint32(0x7FF));
    QVERIFY(!got[2].hasExtendedFrameFormat());
    QCOMPARE(got[2].payload(), QByteArray("\xC3\x3C", 2));
}

void TestVirtualBus::framesFromTheOtherNodeArrive()
{
    ControllerRecorder rec(m_control.get());
    startController();
    QCanBusFrame a(0x012, QByteArray("COOLBRO\x01", 8));
    QCanBusFrame b(0x101001, QByteArray("\x01\x02\x03", 3));
    b.setExtendedFrameFormat(true);
    QVERIFY(m_peer->writeFrame(a));
    QVERIFY(m_peer->writeFrame(b));
    QTRY_COMPARE(rec.messages.count(), 2);
    const CANMessage first = rec.messages.at(0).second;
    const CANMessage second = rec.messages.at(1).second;
    QCOMPARE(rec.messages.at(0).first, 0);
    QCOMPARE(first.id, quint32(0x012));
    QVERIFY(!first.extended);
    QCOMPARE(first.length, quint8(8));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(first.data), 8), QByteArray("COOLBRO\x01", 8));
    QCOMPARE(second.id, quint32(0x101001));
    QVERIFY(second.extended);
    QCOMPARE(second.length, quint8(3));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(second.data), 8),
             QByteArray("\x01\x02\x03\x00\x00\x00\x00\x00", 8));
    QVERIFY(second.timestamp >= first.timestamp);
}

void TestVirtualBus::unsendableIdentifierIsRefused()
{
    ControllerRecorder rec(m_control.get());
    startController();
    CANMessage tooBig = CANMessage::make(0x20000000);
    std::fill(std::begin(tooBig.data), std::end(tooBig.data), 0x11);
    m_control->send(0, tooBig);
    CANMessage fine = CANMessage::make(0x123);
    std::fill(std::begin(fine.data), std::end(fine.data), 0x22);
    m_control->send(0, fine);

    QTRY_COMPARE(rec.failures().count(), 1);
    QCOMPARE(rec.failures().at(0).second, QStringLiteral("ILLPARAMVAL"));
    QVector<QCanBusFrame> got;
    QTRY_VERIFY(!(got += m_peer->readAllFrames()).isEmpty());
    QTest::qWait(50);
    got += m_peer->readAllFrames();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].frameId(), quint32(0x123));
}

void TestVirtualBus::serverVanishingIsReported()
{
    ControllerRecorder rec(m_control.get());
    startController();
    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rec.failures().isEmpty(), 5000);
    QCOMPARE(rec.failures().count(), 1);
    const QString name = rec.failures().at(0).second;
    QVERIFY2(name != QStringLiteral("OK") && name != QStringLiteral("WTF"), qPrintable(name));
    QTRY_VERIFY(m_control->initialisedChannels().isEmpty());
}

PAVEX_TEST_MAIN(TestVirtualBus)
#include "tst_virtualbus.moc"
