#include "can/CANControl.h"

#include "pcan/Backend.h"
#include "pcan/PcanBasic.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <chrono>
#include <cstring>

Q_LOGGING_CATEGORY(lcCan, "pavex.can")

std::atomic<int> CANControl::s_coarseWaitUs{0};

void CANControl::setCoarseWaitForTesting(int microseconds)
{
    s_coarseWaitUs.store(qMax(0, microseconds), std::memory_order_relaxed);
}

void CANControl::waitForWork(qint64 timeoutUs)
{
    const qint64 us = qMax<qint64>(timeoutUs, s_coarseWaitUs.load(std::memory_order_relaxed));
    m_work.wait(&m_wakeMutex, QDeadlineTimer(std::chrono::microseconds(us), Qt::PreciseTimer));
}

CANControl::CANControl(QObject *parent)
    : QThread(parent)
{
    static_assert(sizeof(m_handles) == sizeof(pcan::kUsbBus), "one handle per channel");
    std::memcpy(m_handles, pcan::kUsbBus, sizeof(m_handles));
    m_monitorClock.start();
}

CANControl::~CANControl()
{
    // The owner stops and waits before deleting; this only guards against a
    // controller destroyed while its worker still runs.
    if (isRunning()) {
        stop();
        wait();
    }
}

quint16 CANControl::bitRateCode(int baudIndex)
{
    switch (baudIndex) {
    case 0:
        return pcan::kBaud1M;
    case 1:
        return pcan::kBaud500K;
    case 2:
        return pcan::kBaud250K;
    case 3:
        return pcan::kBaud125K;
    default:
        return pcan::kBaud1M;
    }
}

bool CANControl::initialize(int channel)
{
    if (channel < 0 || channel >= m_channelCount) {
        emit error(channel, statusName(pcan::kIllegalHardware));
        return false;
    }
    quint32 result;
    {
        QMutexLocker lock(&m_mutex);
        const quint16 code = bitRateCode(m_baudIndex);
        result = pcan::CAN_Initialize(m_handles[channel], code, 0, 0, 0);
        m_initialised[channel] = (result == pcan::kOk);
        if (result == pcan::kOk)
            m_monitor.reset(quint32(pcan::bitRateOf(code)), m_monitorClock.elapsed());
    }
    if (result != pcan::kOk)
        m_monitor.reportError(statusName(result), m_monitorClock.elapsed());
    else
        wake(); // a running worker reads the new channel at once, not at its next wake-up
    emit error(channel, statusName(result));
    return result == pcan::kOk;
}

void CANControl::release(int channel)
{
    if (channel < 0 || channel >= m_channelCount)
        return;
    pcan::CAN_Uninitialize(m_handles[channel]);
    QMutexLocker lock(&m_mutex);
    m_initialised[channel] = false;
}

bool CANControl::channelAvailable(int channel) const
{
    if (channel < 0 || channel >= m_channelCount)
        return false;
    quint32 condition = 0;
    const quint32 result = pcan::CAN_GetValue(m_handles[channel], pcan::kParamChannelCondition,
                                              &condition, sizeof(condition));
    return result == pcan::kOk && (condition & pcan::kChannelAvailable);
}

QList<int> CANControl::initialisedChannels() const
{
    QMutexLocker lock(&m_mutex);
    QList<int> open;
    for (int i = 0; i < m_channelCount; ++i) {
        if (m_initialised[i])
            open.append(i);
    }
    return open;
}

void CANControl::setBaud(int index)
{
    QMutexLocker lock(&m_mutex);
    m_baudIndex = index;
}

int CANControl::baudIndex() const
{
    QMutexLocker lock(&m_mutex);
    return m_baudIndex;
}

void CANControl::send(int channel, const CANMessage &msg)
{
    QMutexLocker lock(&m_mutex);
    auto enqueue = [this](int c, const CANMessage &m) {
        std::deque<CANMessage> &queue = m_transmitQueue[c];
        if (int(queue.size()) >= kTransmitQueueLimit) {
            queue.pop_front();
            m_monitor.transmitDropped(m_monitorClock.elapsed());
        }
        queue.push_back(m);
    };
    if (channel >= m_channelCount)
        return;
    if (channel >= 0) {
        enqueue(channel, msg);
    } else {
        for (int i = 0; i < m_channelCount; ++i) {
            if (m_initialised[i])
                enqueue(i, msg);
        }
    }
    wake();
}

void CANControl::wake()
{
    QMutexLocker lock(&m_wakeMutex);
    m_wakePending = true;
    m_work.wakeAll();
}

can::BusSnapshot CANControl::busSnapshot() const
{
    return m_monitor.snapshot(m_monitorClock.elapsed());
}

int CANControl::queuedFrames(int channel) const
{
    QMutexLocker lock(&m_mutex);
    if (channel < 0 || channel >= m_channelCount)
        return 0;
    return int(m_transmitQueue[channel].size());
}

void CANControl::stop()
{
    QMutexLocker lock(&m_mutex);
    m_stopRequested = true;
    wake();
}

void CANControl::setReceive(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_receiving = on;
    wake();
}

QString CANControl::statusName(quint32 code)
{
    switch (code) {
    case 0x0: return QStringLiteral("OK");
    case 0x1: return QStringLiteral("XMTFULL");
    case 0x2: return QStringLiteral("OVERRUN");
    case 0x4: return QStringLiteral("BUSLIGHT");
    case 0x8: return QStringLiteral("BUSHEAVY");
    case 0x10: return QStringLiteral("BUSOFF");
    case 0x20: return QStringLiteral("QRCVEMPTY");
    case 0x40: return QStringLiteral("QOVERRUN");
    case 0x80: return QStringLiteral("QXMTFULL");
    case 0x100: return QStringLiteral("REGTEST");
    case 0x200: return QStringLiteral("NODRIVER");
    case 0x400: return QStringLiteral("HWINUSE");
    case 0x800: return QStringLiteral("NETINUSE");
    case 0x1400: return QStringLiteral("ILLHW");
    case 0x1800: return QStringLiteral("ILLNET");
    case 0x1C00: return QStringLiteral("ILLCLIENT");
    case 0x2000: return QStringLiteral("RESOURCE");
    case 0x4000: return QStringLiteral("ILLPARAMTYPE");
    case 0x8000: return QStringLiteral("ILLPARAMVAL");
    case 0x10000: return QStringLiteral("UNKNOWN");
    case 0x20000: return QStringLiteral("ILLDATA");
    case 0x40000: return QStringLiteral("BUSPASSIVE");
    case 0x4001C: return QStringLiteral("ANYBUSERR");
    case 0x2000000: return QStringLiteral("CAUTION");
    case 0x4000000: return QStringLiteral("INITIALIZE");
    case 0x8000000: return QStringLiteral("ILLOPERATION");
    default: return QStringLiteral("WTF");
    }
}

// Bus-light and bus-passive are warnings while frames still go out, like bus-heavy.
bool CANControl::mayWrite(quint32 status)
{
    return status == pcan::kOk || status == pcan::kBusLight || status == pcan::kBusHeavy
        || status == pcan::kBusPassive;
}

bool CANControl::transmitFull(quint32 status)
{
    return status == pcan::kQueueTransmitFull || status == pcan::kXmtFull;
}

void CANControl::reportError(int channel, quint32 status)
{
    const QString name = statusName(status);
    m_monitor.reportError(name, m_monitorClock.elapsed());
    emit error(channel, name);
}

// The adapter's figures for the open channels (there is one in this program).
void CANControl::pollHealth(pcan::Backend &bus, const bool open[])
{
    for (int i = 0; i < m_channelCount; ++i) {
        if (!open[i])
            continue;
        pcan::BusHealth health;
        if (bus.health(m_handles[i], &health) == pcan::kOk)
            m_monitor.updateHealth(health, m_monitorClock.elapsed());
    }
}

void CANControl::setFrameTap(can::FrameTap *tap)
{
    QMutexLocker lock(&m_tapMutex);
    m_tap = tap;
    m_tapSet.store(tap != nullptr, std::memory_order_relaxed);
}

void CANControl::tapFrame(const pcan::Msg &record, bool transmitted)
{
    if (!m_tapSet.load(std::memory_order_relaxed))
        return;
    can::TraceFrame frame;
    frame.timeUs = tapTime();
    frame.id = record.ID;
    frame.extended = (record.MSGTYPE & pcan::kMessageExtended) != 0;
    frame.remote = (record.MSGTYPE & pcan::kMessageRemote) != 0;
    frame.length = qMin<quint8>(record.LEN, 8);
    if (!frame.remote)
        std::memcpy(frame.data, record.DATA, frame.length);
    frame.transmitted = transmitted;
    QMutexLocker lock(&m_tapMutex);
    if (m_tap)
        m_tap->tap(frame);
}

void CANControl::start(QThread::Priority priority)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!isRunning()) {
            m_stopRequested = false;
            for (auto &queue : m_transmitQueue)
                queue.clear();
        }
    }
    QThread::start(priority);
}

void CANControl::run()
{
    qCDebug(lcCan) << "tpclen" << sizeof(pcan::Msg);

    // Monotonic: a wall-clock change must not jump the frame time stamps.
    QElapsedTimer clock;
    clock.start();

    bool open[kChannelCount];
    bool receiving;
    auto snapshot = [&] {
        QMutexLocker lock(&m_mutex);
        std::memcpy(open, m_initialised, sizeof(open));
        receiving = m_receiving;
    };
    snapshot();

    // Frames arriving end the idle wait at once; the backend in use when the
    // worker starts is the one it reads from.
    const std::shared_ptr<pcan::Backend> bus = pcan::backend();
    const int listener = bus->addReceiveListener([this] { wake(); });
    QElapsedTimer healthPoll;
    healthPoll.start();

    // A pass reads at most this many frames from a channel, so a bus that never falls
    // quiet still leaves room for writes and a stop.
    constexpr int kReadBatch = 256;

    while (receiving) {
        if (healthPoll.elapsed() >= kHealthPollMs) {
            healthPoll.restart();
            pollHealth(*bus, open);
        }

        bool failed[kChannelCount] = {};
        bool anyRead = false;

        for (int i = 0; i < m_channelCount; ++i) {
            if (!open[i])
                continue;
            for (int n = 0; n < kReadBatch; ++n) {
                pcan::Msg record;
                std::memset(&record, 0, sizeof(record));
                const quint32 result = pcan::CAN_Read(m_handles[i], &record, nullptr);
                if (result == pcan::kQueueReceiveEmpty || result == pcan::kBusHeavy)
                    break;
                if (result == pcan::kOk) {
                    anyRead = true;
                    static const quint8 zeros[8] = {};
                    if (record.ID == 0 && record.MSGTYPE == 0 && record.LEN == 0
                        && std::memcmp(record.DATA, zeros, 8) == 0)
                        continue;
                    const CANMessage frame(record.ID, record.LEN, record.MSGTYPE, record.DATA,
                                           clock.elapsed());
                    m_monitor.received(frame, m_monitorClock.elapsed());
                    tapFrame(record, false);
                    emit message(i, frame);
                    continue;
                }
                reportError(i, result);
                open[i] = false;
                failed[i] = true;
                break;
            }
        }

        bool stopNow;
        bool wrote = false;
        bool waiting = false; // frames to write that the adapter would not take yet
        {
            QMutexLocker lock(&m_mutex);
            for (int i = 0; i < m_channelCount; ++i) {
                if (failed[i])
                    m_initialised[i] = false;
            }

            for (int i = 0; i < m_channelCount; ++i) {
                std::deque<CANMessage> &queue = m_transmitQueue[i];
                if (queue.empty())
                    continue;
                if (!mayWrite(pcan::CAN_GetStatus(m_handles[i]))) {
                    waiting = true;
                    continue;
                }
                const CANMessage frame = queue.front();
                queue.pop_front();
                pcan::Msg out;
                std::memset(&out, 0, sizeof(out));
                out.ID = frame.id;
                out.MSGTYPE = frame.extended ? pcan::kMessageExtended : pcan::kMessageStandard;
                out.LEN = frame.length;
                std::memcpy(out.DATA, frame.data, qMin<size_t>(frame.length, 8));
                const quint32 result = pcan::CAN_Write(m_handles[i], &out);
                if (result == pcan::kOk) {
                    m_monitor.sent(frame, m_monitorClock.elapsed());
                    tapFrame(out, true);
                    wrote = true;
                } else if (transmitFull(result)) {
                    // Paced, not failed: it goes first next cycle, once there is room.
                    queue.push_front(frame);
                    waiting = true;
                } else {
                    m_monitor.transmitDropped(m_monitorClock.elapsed());
                    reportError(i, result);
                    wrote = true;
                }
            }
            stopNow = m_stopRequested;
        }
        if (stopNow)
            break;

        // Idle: sleep until a frame arrives, one is queued or a stop comes (each wakes
        // the worker at once), or until the next health poll is due. Only frames the
        // adapter would not take yet are tried again on a timer, every millisecond:
        // nothing tells when it has room. Anything that happened since this cycle's
        // passes has left m_wakePending set, so no wake-up is lost.
        if (!anyRead && !wrote) {
            QMutexLocker lock(&m_wakeMutex);
            if (!m_wakePending) {
                const qint64 untilPollUs = qMax<qint64>(0, (kHealthPollMs - healthPoll.elapsed()) * 1000);
                waitForWork(waiting ? qMin<qint64>(1000, untilPollUs) : untilPollUs);
            }
            m_wakePending = false;
        }

        snapshot();
    }

    bus->removeReceiveListener(listener);
    for (int i = 0; i < m_channelCount; ++i)
        pcan::CAN_Uninitialize(m_handles[i]);
    {
        QMutexLocker lock(&m_mutex);
        for (bool &flag : m_initialised)
            flag = false;
    }
    emit quit();
}
