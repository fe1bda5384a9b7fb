#include "can/BusMonitor.h"

#include "can/CANMessage.h"

#include <QCoreApplication>
#include <QMutexLocker>

namespace can {

namespace {

// How long error frames or lost frames count as "happening now".
constexpr qint64 kRecentMs = 1000;

bool recent(qint64 eventMs, qint64 nowMs)
{
    return eventMs >= 0 && nowMs - eventMs < kRecentMs;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("BusMonitor", text);
}

} // namespace

QString stateName(pcan::BusState state)
{
    switch (state) {
    case pcan::BusState::Active: return tr("active");
    case pcan::BusState::Warning: return tr("warning");
    case pcan::BusState::Passive: return tr("passive");
    case pcan::BusState::BusOff: return tr("bus-off");
    case pcan::BusState::Unknown: break;
    }
    return tr("not reported by this adapter");
}

QString plainLineForStatus(const QString &statusName)
{
    if (statusName == QLatin1String("ILLHW"))
        return tr("The bus went away: adapter unplugged or bus server stopped");
    if (statusName == QLatin1String("BUSOFF"))
        return tr("Bus off: the program stopped sending; press Initialize to reconnect");
    if (statusName == QLatin1String("QOVERRUN") || statusName == QLatin1String("OVERRUN"))
        return tr("Frames lost: the bus delivers more than the program reads");
    if (statusName == QLatin1String("QXMTFULL") || statusName == QLatin1String("XMTFULL"))
        return tr("The adapter's transmit queue is full: the bus carries no frames out");
    if (statusName == QLatin1String("HWINUSE") || statusName == QLatin1String("NETINUSE"))
        return tr("The channel is in use by another program");
    if (statusName == QLatin1String("NODRIVER"))
        return tr("No adapter driver is installed");
    if (statusName == QLatin1String("BUSPASSIVE") || statusName == QLatin1String("BUSHEAVY")
        || statusName == QLatin1String("BUSLIGHT") || statusName == QLatin1String("ANYBUSERR"))
        return tr("Errors on the bus: check the wiring, the termination and the bit rate");
    return tr("The adapter reported %1").arg(statusName);
}

QString plainLine(const BusSnapshot &s)
{
    if (s.state == pcan::BusState::BusOff)
        return plainLineForStatus(QStringLiteral("BUSOFF"));
    if (s.recentLoss)
        return plainLineForStatus(QStringLiteral("QOVERRUN"));
    if (s.recentTransmitLoss)
        return tr("Frames not sent: the program queues more than the bus takes");
    // The adapter says so, or the program sends and hears nothing back.
    const bool alone = s.recentNoAcknowledge || (s.sent > 0 && s.received == 0);
    const bool troubled = s.recentErrorFrames || s.state == pcan::BusState::Warning
        || s.state == pcan::BusState::Passive;
    if (troubled && alone)
        return tr("No other node acknowledges: check the wiring and termination");
    if (troubled)
        return tr("Error frames on the bus: check the wiring, the termination and that every node runs at this bit rate");
    return QString();
}

BusMonitor::BusMonitor() = default;

void BusMonitor::reset(quint32 bitRate, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    BusSnapshot fresh;
    fresh.bitRate = bitRate;
    fresh.lastError = m_state.lastError;
    fresh.timeline = m_state.timeline;
    fresh.state = m_state.state;
    fresh.stateSinceMs = m_state.stateSinceMs;
    m_state = fresh;
    // A bus that opens again after a bus-off has recovered, whether or not the
    // adapter reports states.
    if (bitRate > 0 && m_state.state == pcan::BusState::BusOff)
        enterState(pcan::BusState::Active, nowMs);
    m_lastHealth = pcan::BusHealth{};
    m_lastErrorGrowthMs = -1;
    m_lastLossMs = -1;
    m_lastTransmitLossMs = -1;
    m_lastNoAcknowledgeMs = -1;
    m_receiveLoad.clear();
    m_sendLoad.clear();
    m_receiveLoad.setBitRate(bitRate);
    m_sendLoad.setBitRate(bitRate);
}

void BusMonitor::received(const CANMessage &message, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    ++m_state.received;
    ++m_state.framesPerIdentifier[identifierKey(message.id, message.extended)];
    m_receiveLoad.add(message, nowMs);
}

void BusMonitor::sent(const CANMessage &message, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    ++m_state.sent;
    m_sendLoad.add(message, nowMs);
}

void BusMonitor::transmitDropped(qint64 nowMs, int frames)
{
    if (frames <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    m_state.transmitDropped += quint64(frames);
    m_lastTransmitLossMs = nowMs;
}

quint64 BusMonitor::grown(quint64 now, quint64 before)
{
    return now >= before ? now - before : now;
}

void BusMonitor::updateHealth(const pcan::BusHealth &health, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    const quint64 errors = grown(health.errorFrames, m_lastHealth.errorFrames);
    const quint64 lost = grown(health.receiveLost, m_lastHealth.receiveLost);
    m_state.errorFrames += errors;
    m_state.receiveLost += lost;
    m_state.transmitPaced += grown(health.transmitPaced, m_lastHealth.transmitPaced);
    if (errors > 0)
        m_lastErrorGrowthMs = nowMs;
    if (lost > 0)
        m_lastLossMs = nowMs;
    if (grown(health.noAcknowledge, m_lastHealth.noAcknowledge) > 0)
        m_lastNoAcknowledgeMs = nowMs;
    m_state.transmitErrorCounter = health.transmitErrorCounter;
    m_state.receiveErrorCounter = health.receiveErrorCounter;
    m_state.stateReported = health.state != pcan::BusState::Unknown;
    // Every state entered since the last look (a burst can pass warning on its way
    // to passive between two looks), then the present one.
    const quint64 fresh = qMin<quint64>(grown(health.stateChanges, m_lastHealth.stateChanges),
                                        pcan::BusHealth::kRecentStates);
    for (quint64 n = health.stateChanges - fresh; n < health.stateChanges; ++n) {
        const pcan::BusState entered = health.enteredState(n);
        if (entered != pcan::BusState::Unknown && entered != m_state.state)
            enterState(entered, nowMs);
    }
    if (m_state.stateReported && health.state != m_state.state)
        enterState(health.state, nowMs);
    m_lastHealth = health;
}

void BusMonitor::enterState(pcan::BusState state, qint64 nowMs)
{
    BusStateChange change;
    change.state = state;
    change.atMs = nowMs;
    change.recovered = m_state.state == pcan::BusState::BusOff && state != pcan::BusState::BusOff;
    m_state.state = state;
    m_state.stateSinceMs = nowMs;
    m_state.timeline.append(change);
    if (m_state.timeline.size() > kTimelineLimit)
        m_state.timeline.remove(0, m_state.timeline.size() - kTimelineLimit);
}

void BusMonitor::reportError(const QString &statusName, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    m_state.lastError.statusName = statusName;
    m_state.lastError.atMs = nowMs;
    m_state.lastError.plainLine = plainLineForStatus(statusName);
    // A bus-off the controller read is a state change, whether or not the adapter
    // also reports states.
    if (statusName == QLatin1String("BUSOFF") && m_state.state != pcan::BusState::BusOff)
        enterState(pcan::BusState::BusOff, nowMs);
}

BusSnapshot BusMonitor::snapshot(qint64 nowMs) const
{
    QMutexLocker lock(&m_mutex);
    BusSnapshot s = m_state;
    s.atMs = nowMs;
    s.receivedPerSecond = m_receiveLoad.framesPerSecond(nowMs);
    s.sentPerSecond = m_sendLoad.framesPerSecond(nowMs);
    s.loadPercent = m_receiveLoad.percent(nowMs) + m_sendLoad.percent(nowMs);
    s.recentErrorFrames = recent(m_lastErrorGrowthMs, nowMs);
    s.recentLoss = recent(m_lastLossMs, nowMs);
    s.recentTransmitLoss = recent(m_lastTransmitLossMs, nowMs);
    s.recentNoAcknowledge = recent(m_lastNoAcknowledgeMs, nowMs);
    return s;
}

} // namespace can
