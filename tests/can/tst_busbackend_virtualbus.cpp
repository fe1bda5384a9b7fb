// The bus backend contract against the Qt SerialBus backend on Qt's virtual CAN
// bus, hosted by a separate process, with a second Qt bus device in this process
// as the other node.

#include "BusBackendContract.h"
#include "pcan/QtCanBusBackend.h"
#include "support/BusServerProcess.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCanBus>
#include <QCanBusDevice>
#include <QDeadlineTimer>

#include <cstring>

namespace {

constexpr quint16 kPort = 35513;
constexpr quint32 kProbeId = 0x7F0;
constexpr int kWaitMs = 3000;

// The other node's reading of a frame, written apart from the backend's own.
pcan::Msg toRecord(const QCanBusFrame &frame)
{
    pcan::Msg m;
    std::memset(&m, 0, sizeof(m));
    m.ID = frame.frameId();
    m.MSGTYPE = frame.hasExtendedFrameFormat() ? pcan::kMessageExtended : pcan::kMessageStandard;
    if (frame.frameType() == QCanBusFrame::RemoteRequestFrame)
        m.MSGTYPE |= pcan::kMessageRemote;
    const QByteArray payload = frame.payload();
    m.LEN = quint8(payload.size());
    std::memcpy(m.DATA, payload.constData(), size_t(qMin(payload.size(), 8)));
    return m;
}

QCanBusFrame toFrame(const pcan::Msg &m)
{
    QCanBusFrame frame(m.ID, QByteArray(reinterpret_cast<const char *>(m.DATA), qMin<int>(m.LEN, 8)));
    frame.setExtendedFrameFormat(m.MSGTYPE & pcan::kMessageExtended);
    if (m.MSGTYPE & pcan::kMessageRemote)
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    return frame;
}

pcan::Msg probe(quint8 n)
{
    pcan::Msg m;
    std::memset(&m, 0, sizeof(m));
    m.ID = kProbeId;
    m.LEN = 1;
    m.DATA[0] = n;
    return m;
}

} // namespace

class TestVirtualBusBackend : public BusBackendContract
{
    Q_OBJECT

private slots:
    // Beyond the contract: the bench's faults, sent as marked error frames, reach
    // the channel's health and status.
    void benchErrorFrames_data();
    void benchErrorFrames();
    // A receive queue that overflows counts what it lost and says so once.
    void receiveQueueOverflowIsCounted();
    // A channel is the interface the last look listed under its number.
    void openTakesTheListedInterfaceOnly();

protected:
    void prepare() override
    {
        m_server = std::make_unique<BusServerProcess>(kPort);
        QVERIFY(m_server->start());
        m_backend = std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kPort);
        // Adapters, if this machine has any, come first; the virtual bus takes the next channel.
        const auto found = m_backend->interfaces();
        QVERIFY(!found.isEmpty());
        QCOMPARE(found.last().plugin, QStringLiteral("virtualcan"));
        m_channel = found.size() - 1;
        QVERIFY2(m_channel < 15, "no channel left without a bus");

        QString why;
        m_peer = m_server->connectPeer(&why);
        QVERIFY2(m_peer, qPrintable(why));
        // The bench's marked error frames are FD frames.
        m_peer->setConfigurationParameter(QCanBusDevice::CanFdKey, true);
    }

    std::shared_ptr<pcan::Backend> backendUnderTest() override { return m_backend; }

    void release() override
    {
        delete m_peer;
        m_peer = nullptr;
        m_backend.reset();
        m_server.reset();
    }

    int busChannel() const override { return m_channel; }
    int absentChannel() const override { return m_channel + 1; }

    // The bus server forwards a frame only to the clients it has heard register,
    // and a fresh client's registration may still be on its way: probe each
    // direction until a probe gets through, then take the probes off the bus.
    void channelOpened() override
    {
        const pcan::Handle handle = pcan::kUsbBus[m_channel];
        bool through = false;
        for (quint8 sent = 1; sent <= 20 && !through; ++sent) {
            QVERIFY(m_peer->writeFrame(toFrame(probe(sent))));
            QDeadlineTimer deadline(250);
            while (!deadline.hasExpired()) {
                pcan::Msg m;
                const pcan::Status s = pcan::CAN_Read(handle, &m);
                QVERIFY2(s == pcan::kOk || s == pcan::kQueueReceiveEmpty, qPrintable(QString::number(s, 16)));
                if (s == pcan::kOk) {
                    QCOMPARE(m.ID, kProbeId);
                    // Probes sent after this one are forwarded too: wait for the last.
                    if (m.DATA[0] == sent) {
                        through = true;
                        break;
                    }
                    deadline.setRemainingTime(kWaitMs);
                    continue;
                }
                QTest::qWait(2);
            }
        }
        QVERIFY2(through, "no probe from the other node arrived");

        through = false;
        for (quint8 sent = 1; sent <= 20 && !through; ++sent) {
            pcan::Msg m = probe(sent);
            QCOMPARE(pcan::CAN_Write(handle, &m), pcan::kOk);
            QDeadlineTimer deadline(250);
            while (!deadline.hasExpired() && !through) {
                for (const QCanBusFrame &f : m_peer->readAllFrames()) {
                    QCOMPARE(f.frameId(), kProbeId);
                    if (f.payload().startsWith(char(sent)))
                        through = true;
                    else
                        deadline.setRemainingTime(kWaitMs);
                }
                if (!through)
                    QTest::qWait(2);
            }
        }
        QVERIFY2(through, "no probe reached the other node");
    }

    void sendFromOtherNode(const pcan::Msg &message) override
    {
        QVERIFY(m_peer->writeFrame(toFrame(message)));
    }

    QVector<pcan::Msg> takeSeenByOtherNode(int count) override
    {
        QVector<pcan::Msg> seen;
        QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            for (const QCanBusFrame &f : m_peer->readAllFrames())
                seen.append(toRecord(f));
            if (seen.size() >= count || deadline.hasExpired())
                return seen;
            QTest::qWait(2);
        }
    }

private:
    std::unique_ptr<BusServerProcess> m_server;
    std::shared_ptr<pcan::QtCanBusBackend> m_backend;
    QCanBusDevice *m_peer = nullptr;
    int m_channel = 0;
};

namespace {

// An error frame as the bench marks it on the virtual bus.
QCanBusFrame benchErrorFrame(quint32 classBits, const QByteArray &data)
{
    QCanBusFrame frame(classBits, data);
    frame.setFlexibleDataRateFormat(true);
    frame.setErrorStateIndicator(true);
    return frame;
}

QByteArray details(quint8 controller, quint8 transmitErrors, quint8 receiveErrors)
{
    QByteArray d(8, '\0');
    d[1] = char(controller);
    d[2] = char(0x08); // stuff error
    d[6] = char(transmitErrors);
    d[7] = char(receiveErrors);
    return d;
}

} // namespace

void TestVirtualBusBackend::benchErrorFrames_data()
{
    QTest::addColumn<quint32>("classBits");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("transmitErrors");
    QTest::addColumn<quint64>("lost");
    QTest::addColumn<pcan::Status>("status");
    QTest::addColumn<pcan::Status>("read");

    using pcan::BusState;
    QTest::newRow("stuff errors to passive")
        << quint32(0x28C) << details(0x20, 136, 0) << 4 << int(BusState::Passive) << 136
        << quint64(0) << pcan::kBusPassive << pcan::kQueueReceiveEmpty;
    QTest::newRow("warning") << quint32(0x28C) << details(0x08, 96, 0) << 1 << int(BusState::Warning)
                             << 96 << quint64(0) << pcan::kBusHeavy << pcan::kQueueReceiveEmpty;
    QTest::newRow("bus-off") << quint32(0x240) << details(0, 255, 0) << 1 << int(BusState::BusOff)
                             << 255 << quint64(0) << pcan::kBusOff << pcan::kBusOff;
    QTest::newRow("receive overflow") << quint32(0x004) << details(0x01, 0, 0) << 3
                                      << int(BusState::Unknown) << -1 << quint64(3)
                                      << pcan::kBusLight << pcan::kQueueReceiveEmpty;
    // Content the decoder knows nothing of: counted, and nothing more.
    QTest::newRow("unknown class, short") << quint32(0x400) << QByteArray("\xAA\x55", 2) << 2
                                          << int(BusState::Unknown) << -1 << quint64(0)
                                          << pcan::kBusLight << pcan::kQueueReceiveEmpty;
    QTest::newRow("no class, no data") << quint32(0) << QByteArray() << 1 << int(BusState::Unknown)
                                       << -1 << quint64(0) << pcan::kBusLight
                                       << pcan::kQueueReceiveEmpty;
}

void TestVirtualBusBackend::benchErrorFrames()
{
    QFETCH(quint32, classBits);
    QFETCH(QByteArray, data);
    QFETCH(int, count);
    QFETCH(int, state);
    QFETCH(int, transmitErrors);
    QFETCH(quint64, lost);
    QFETCH(pcan::Status, status);
    QFETCH(pcan::Status, read);

    const pcan::Handle handle = pcan::kUsbBus[m_channel];
    QCOMPARE(pcan::CAN_Initialize(handle, pcan::kBaud500K), pcan::kOk);
    channelOpened();
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < count; ++i)
        QVERIFY(m_peer->writeFrame(benchErrorFrame(classBits, data)));
    pcan::BusHealth h;
    QTRY_VERIFY((m_backend->health(handle, &h), h.errorFrames == quint64(count)));
    QCOMPARE(int(h.state), state);
    QCOMPARE(h.transmitErrorCounter, transmitErrors);
    QCOMPARE(h.receiveLost, lost);
    QCOMPARE(pcan::CAN_GetStatus(handle), status);
    // Never a frame for the reader; a bus-off is its fault to report.
    pcan::Msg m;
    QCOMPARE(pcan::CAN_Read(handle, &m), read);
    // A bus in trouble but not off still takes frames: its state is a warning.
    pcan::Msg out = probe(99);
    QCOMPARE(pcan::CAN_Write(handle, &out), read == pcan::kBusOff ? pcan::kBusOff : pcan::kOk);
}

void TestVirtualBusBackend::receiveQueueOverflowIsCounted()
{
    m_backend->setReceiveQueueLimit(10);
    const pcan::Handle handle = pcan::kUsbBus[m_channel];
    QCOMPARE(pcan::CAN_Initialize(handle, pcan::kBaud500K), pcan::kOk);
    channelOpened();
    if (QTest::currentTestFailed())
        return;
    for (quint8 i = 0; i < 25; ++i)
        QVERIFY(m_peer->writeFrame(toFrame(probe(i))));
    pcan::BusHealth h;
    QTRY_VERIFY((m_backend->health(handle, &h), h.receiveLost == 15));
    // The ten held frames come first, in order; then the overrun, once.
    for (quint8 i = 0; i < 10; ++i) {
        pcan::Msg m;
        QCOMPARE(pcan::CAN_Read(handle, &m), pcan::kOk);
        QCOMPARE(m.DATA[0], i);
    }
    pcan::Msg m;
    QCOMPARE(pcan::CAN_Read(handle, &m), pcan::kQueueOverrun);
    QCOMPARE(pcan::CAN_Read(handle, &m), pcan::kQueueReceiveEmpty);
    QCOMPARE(m_backend->health(handle, &h), pcan::kOk);
    QCOMPARE(h.receiveLost, quint64(15));
}

void TestVirtualBusBackend::openTakesTheListedInterfaceOnly()
{
    // A bus of its own, not up yet.
    const quint16 port = kPort + 1;
    auto backend = std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), port);
    pcan::ScopedBackend guard(backend);
    if (!backend->interfaces().isEmpty())
        QSKIP("this machine has bus adapters: channel 1 is taken by one of them");
    quint32 condition = 0;
    QCOMPARE(pcan::CAN_GetValue(pcan::kUsbBus[0], pcan::kParamChannelCondition, &condition, 4), pcan::kOk);
    QCOMPARE(condition, quint32(0));

    // The bus comes up after the look: channel 1 was listed as nothing, so it is
    // refused, however long ago the look was, and opens once a new look lists it.
    BusServerProcess server(port);
    QVERIFY(server.start());
    QTest::qWait(1200);
    QCOMPARE(pcan::CAN_Initialize(pcan::kUsbBus[0], pcan::kBaud500K), pcan::kIllegalHardware);
    QCOMPARE(pcan::CAN_GetValue(pcan::kUsbBus[0], pcan::kParamChannelCondition, &condition, 4), pcan::kOk);
    QCOMPARE(condition, pcan::kChannelAvailable);
    QCOMPARE(pcan::CAN_Initialize(pcan::kUsbBus[0], pcan::kBaud500K), pcan::kOk);
    QCOMPARE(pcan::CAN_Uninitialize(pcan::kUsbBus[0]), pcan::kOk);
}

PAVEX_TEST_MAIN(TestVirtualBusBackend)
#include "tst_busbackend_virtualbus.moc"
