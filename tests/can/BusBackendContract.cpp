#include "BusBackendContract.h"

#include <QDeadlineTimer>
#include <QtTest>

#include <cstring>

using namespace pcan;

// Runs a helper or hook that may fail a check, and ends the test if it did.
#define CHECKED(call)                                                                     \
    do {                                                                                  \
        call;                                                                             \
        if (QTest::currentTestFailed())                                                   \
            return;                                                                       \
    } while (false)

namespace {

// Between the first and the second block of USB channel handles.
constexpr Handle kNotAChannel = 0x99;

Msg frame(quint32 id, quint8 type, quint8 len, std::initializer_list<quint8> bytes = {})
{
    Msg m;
    std::memset(&m, 0, sizeof(m));
    m.ID = id;
    m.MSGTYPE = type;
    m.LEN = len;
    int i = 0;
    for (quint8 b : bytes)
        m.DATA[i++] = b;
    return m;
}

// What travels on the wire: identifier, type and the bytes the length covers.
QString describe(const Msg &m)
{
    QString text = QStringLiteral("id 0x%1 type 0x%2 len %3:")
                       .arg(m.ID, 0, 16)
                       .arg(m.MSGTYPE, 2, 16, QLatin1Char('0'))
                       .arg(m.LEN);
    for (int i = 0; i < qMin<int>(m.LEN, 8); ++i)
        text += QStringLiteral(" %1").arg(m.DATA[i], 2, 16, QLatin1Char('0'));
    return text;
}

quint32 conditionOf(Handle handle, Status *status)
{
    quint32 condition = 0xDEADBEEF;
    *status = CAN_GetValue(handle, kParamChannelCondition, &condition, sizeof(condition));
    return condition;
}

} // namespace

void BusBackendContract::init()
{
    prepare();
    if (QTest::currentTestFailed())
        return;
    m_guard = std::make_unique<ScopedBackend>(backendUnderTest());
}

void BusBackendContract::cleanup()
{
    if (m_guard)
        CAN_Uninitialize(busHandle());
    m_guard.reset();
    release();
}

Handle BusBackendContract::busHandle() const
{
    return kUsbBus[busChannel()];
}

void BusBackendContract::openBusChannel()
{
    QCOMPARE(CAN_Initialize(busHandle(), kBaud500K), kOk);
    channelOpened();
}

Status BusBackendContract::readWithin(Msg *message)
{
    QDeadlineTimer deadline(3000);
    for (;;) {
        const Status s = CAN_Read(busHandle(), message);
        if (s != kQueueReceiveEmpty || deadline.hasExpired())
            return s;
        QTest::qWait(2);
    }
}

void BusBackendContract::checkOnlyThisReachesTheOtherNode(Msg message)
{
    QCOMPARE(CAN_Write(busHandle(), &message), kOk);
    const QVector<Msg> seen = takeSeenByOtherNode(1);
    QStringList got;
    for (const Msg &m : seen)
        got << describe(m);
    // Whatever went out before this frame reached the other node before it.
    QCOMPARE(got, QStringList{describe(message)});
}

void BusBackendContract::open_data()
{
    QTest::addColumn<bool>("channelHandle");
    QTest::addColumn<quint16>("bitRate");
    QTest::addColumn<Status>("result");
    QTest::newRow("1M") << true << kBaud1M << kOk;
    QTest::newRow("500K") << true << kBaud500K << kOk;
    QTest::newRow("250K") << true << kBaud250K << kOk;
    QTest::newRow("125K") << true << kBaud125K << kOk;
    QTest::newRow("unknown bit-rate code") << true << quint16(0x4711) << kIllegalParamValue;
    QTest::newRow("no bit-rate code") << true << quint16(0) << kIllegalParamValue;
    QTest::newRow("not a channel handle") << false << kBaud500K << kIllegalHardware;
}

void BusBackendContract::open()
{
    QFETCH(bool, channelHandle);
    QFETCH(quint16, bitRate);
    QFETCH(Status, result);
    const Handle handle = channelHandle ? busHandle() : kNotAChannel;

    QCOMPARE(CAN_Initialize(handle, bitRate), result);
    if (result == kOk) {
        QCOMPARE(CAN_GetStatus(busHandle()), kOk);
        CHECKED(channelOpened());
        CHECKED(checkOnlyThisReachesTheOtherNode(frame(0x123, kMessageStandard, 2, {0xC3, 0x3C})));
        return;
    }
    // A refused open leaves the channel closed and ready for a proper one.
    QCOMPARE(CAN_GetStatus(busHandle()), kInitialize);
    Msg m = frame(0x123, kMessageStandard, 1, {1});
    QCOMPARE(CAN_Write(busHandle(), &m), kInitialize);
    QCOMPARE(CAN_Uninitialize(busHandle()), kInitialize);
    CHECKED(openBusChannel());
    CHECKED(checkOnlyThisReachesTheOtherNode(frame(0x123, kMessageStandard, 2, {0xC3, 0x3C})));
}

void BusBackendContract::closeAndReopen()
{
    const Handle h = busHandle();
    Msg m = frame(0x0AA, kMessageStandard, 1, {0x55});
    QCOMPARE(CAN_GetStatus(h), kInitialize);
    QCOMPARE(CAN_Read(h, &m), kInitialize);

    CHECKED(openBusChannel());
    QCOMPARE(CAN_GetStatus(h), kOk);
    // Opening an open channel is refused and leaves it open.
    QCOMPARE(CAN_Initialize(h, kBaud1M), kInitialize);
    QCOMPARE(CAN_GetStatus(h), kOk);

    QCOMPARE(CAN_Uninitialize(h), kOk);
    QCOMPARE(CAN_GetStatus(h), kInitialize);
    QCOMPARE(CAN_Read(h, &m), kInitialize);
    QCOMPARE(CAN_Write(h, &m), kInitialize); // never reaches the other node
    QCOMPARE(CAN_Uninitialize(h), kInitialize);
    QCOMPARE(CAN_Uninitialize(kNotAChannel), kIllegalHardware);

    QCOMPARE(CAN_Initialize(h, kBaud125K), kOk);
    CHECKED(channelOpened());
    QCOMPARE(CAN_GetStatus(h), kOk);
    CHECKED(checkOnlyThisReachesTheOtherNode(frame(0x0BB, kMessageStandard, 1, {0x66})));
}

void BusBackendContract::channelCondition()
{
    Status s = ~kOk;
    QCOMPARE(conditionOf(busHandle(), &s), kChannelAvailable);
    QCOMPARE(s, kOk);

    // Our own open does not take the channel away: the next look still lists it.
    CHECKED(openBusChannel());
    QCOMPARE(conditionOf(busHandle(), &s), kChannelAvailable);
    QCOMPARE(s, kOk);

    QCOMPARE(CAN_Uninitialize(busHandle()), kOk);
    QCOMPARE(conditionOf(busHandle(), &s), kChannelAvailable);
    QCOMPARE(s, kOk);

    QCOMPARE(conditionOf(kUsbBus[absentChannel()], &s), quint32(0));
    QCOMPARE(s, kOk);
    conditionOf(kNotAChannel, &s);
    QCOMPARE(s, kIllegalHardware);
}

void BusBackendContract::channelInfo()
{
    // A listed channel is described alike whether it is open or not.
    ChannelInfo before;
    QCOMPARE(backend()->channelInfo(busHandle(), &before), kOk);
    QVERIFY(!before.plugin.isEmpty());
    QVERIFY(!before.interfaceName.isEmpty());
    CHECKED(openBusChannel());
    ChannelInfo open;
    QCOMPARE(backend()->channelInfo(busHandle(), &open), kOk);
    QCOMPARE(open.plugin, before.plugin);
    QCOMPARE(open.interfaceName, before.interfaceName);
    QCOMPARE(open.description, before.description);
    QCOMPARE(int(open.bitRateSource), int(before.bitRateSource));
    // Only a rate the system sets is ever told.
    if (open.bitRateSource != ChannelInfo::BitRateSource::System)
        QCOMPARE(open.systemBitRate, 0);

    // Nothing listed, nothing told, and nothing left over from before.
    ChannelInfo absent = open;
    QCOMPARE(backend()->channelInfo(kUsbBus[absentChannel()], &absent), kIllegalHardware);
    QVERIFY(absent.plugin.isEmpty() && absent.interfaceName.isEmpty());
    QCOMPARE(backend()->channelInfo(kNotAChannel, &absent), kIllegalHardware);
}

void BusBackendContract::emptyQueue()
{
    CHECKED(openBusChannel());
    Msg m;
    std::memset(&m, 0xA5, sizeof(m));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(CAN_Read(busHandle(), &m), kQueueReceiveEmpty);
        QTest::qWait(10);
    }
    // An empty queue hands out nothing, not even a cleared record.
    Msg untouched;
    std::memset(&untouched, 0xA5, sizeof(untouched));
    QVERIFY(std::memcmp(&m, &untouched, sizeof(m)) == 0);
    QCOMPARE(CAN_GetStatus(busHandle()), kOk);
}

void BusBackendContract::healthOfAQuietBus()
{
    BusHealth h;
    h.errorFrames = 99;
    QCOMPARE(backend()->health(busHandle(), &h), kInitialize);
    QCOMPARE(backend()->health(0x1234, &h), kIllegalHardware);
    CHECKED(openBusChannel());
    QCOMPARE(backend()->health(busHandle(), &h), kOk);
    QCOMPARE(h.errorFrames, quint64(0));
    QCOMPARE(h.receiveLost, quint64(0));
    QCOMPARE(h.transmitPaced, quint64(0));
    // Neither bus reports a state; on a quiet bus it is never a fault either.
    QCOMPARE(int(h.state), int(BusState::Unknown));
    QCOMPARE(CAN_GetStatus(busHandle()), kOk);
}

void BusBackendContract::readsWhatTheOtherNodeSent_data()
{
    QTest::addColumn<Msg>("sent");
    QTest::newRow("standard, 8 bytes")
        << frame(0x012, kMessageStandard, 8, {'C', 'O', 'O', 'L', 'B', 'R', 'O', 0x01});
    QTest::newRow("highest standard id, no data") << frame(0x7FF, kMessageStandard, 0);
    QTest::newRow("highest extended id, 3 bytes")
        << frame(0x1FFFFFFF, kMessageExtended, 3, {0xFF, 0x00, 0x80});
    QTest::newRow("extended id in standard range") << frame(0x006, kMessageExtended, 1, {0x42});
}

void BusBackendContract::readsWhatTheOtherNodeSent()
{
    QFETCH(Msg, sent);
    CHECKED(openBusChannel());
    CHECKED(sendFromOtherNode(sent));
    Msg got;
    std::memset(&got, 0xA5, sizeof(got));
    QCOMPARE(readWithin(&got), kOk);
    QCOMPARE(describe(got), describe(sent));
    QCOMPARE(CAN_Read(busHandle(), &got), kQueueReceiveEmpty);
}

void BusBackendContract::sendsWhatTheWireCarries_data()
{
    QTest::addColumn<Msg>("message");
    QTest::newRow("highest standard id")
        << frame(0x7FF, kMessageStandard, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    QTest::newRow("highest extended id")
        << frame(0x1FFFFFFF, kMessageExtended, 8, {0xFF, 0x00, 0x80, 0x7F, 0x01, 0xFE, 0x55, 0xAA});
    QTest::newRow("lowest id above standard") << frame(0x800, kMessageExtended, 1, {0x11});
    QTest::newRow("no data") << frame(0x000, kMessageStandard, 0);
    QTest::newRow("standard remote request") << frame(0x321, kMessageRemote, 0);
}

void BusBackendContract::sendsWhatTheWireCarries()
{
    QFETCH(Msg, message);
    CHECKED(openBusChannel());
    CHECKED(checkOnlyThisReachesTheOtherNode(message));
}

void BusBackendContract::sendsABacklogInOrder()
{
    // Written faster than any bus carries them: every frame arrives, in order.
    constexpr int kFrames = 1000;
    CHECKED(openBusChannel());
    for (int i = 0; i < kFrames; ++i) {
        Msg m;
        std::memset(&m, 0, sizeof(m));
        m.ID = 0x100;
        m.LEN = 2;
        m.DATA[0] = quint8(i >> 8);
        m.DATA[1] = quint8(i);
        QCOMPARE(CAN_Write(busHandle(), &m), kOk);
    }
    QVector<Msg> seen;
    for (int round = 0; round < 20 && seen.size() < kFrames; ++round)
        seen += takeSeenByOtherNode(kFrames - seen.size());
    QCOMPARE(seen.size(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        QCOMPARE((seen[i].DATA[0] << 8) | seen[i].DATA[1], i);
}

void BusBackendContract::refusesWhatTheWireCannotCarry_data()
{
    QTest::addColumn<Msg>("message");
    QTest::newRow("extended id past 29 bits") << frame(0x20000000, kMessageExtended, 8, {1});
    QTest::newRow("extended id all ones") << frame(0xFFFFFFFF, kMessageExtended, 1, {1});
    QTest::newRow("standard id past 11 bits") << frame(0x800, kMessageStandard, 8, {1});
    QTest::newRow("length 9") << frame(0x123, kMessageStandard, 9, {1, 2, 3, 4, 5, 6, 7, 8});
    QTest::newRow("length 255") << frame(0x1ABCDEF, kMessageExtended, 255, {1});
    QTest::newRow("status record") << frame(0x123, kMessageStatus, 4, {0, 0, 0, 0x10});
    QTest::newRow("unknown type bit") << frame(0x123, quint8(kMessageExtended | 0x04), 8, {1});
}

void BusBackendContract::refusesWhatTheWireCannotCarry()
{
    QFETCH(Msg, message);
    CHECKED(openBusChannel());
    Msg copy = message;
    QCOMPARE(CAN_Write(busHandle(), &copy), kIllegalParamValue);

    // The channel carries on as before.
    QCOMPARE(CAN_GetStatus(busHandle()), kOk);
    CHECKED(checkOnlyThisReachesTheOtherNode(frame(0x124, kMessageStandard, 3, {0xAB, 0xCD, 0xEF})));
    const Msg fromOtherNode = frame(0x125, kMessageStandard, 2, {0x12, 0x34});
    CHECKED(sendFromOtherNode(fromOtherNode));
    Msg got;
    QCOMPARE(readWithin(&got), kOk);
    QCOMPARE(describe(got), describe(fromOtherNode));
}
