#include "FloodModule.h"

namespace sim {

namespace {
// A stall longer than this (a process held in a debugger, a silenced flood) is not
// made up: the count starts over instead of dumping the backlog on the bus at once.
constexpr qint64 kMaxCatchUpMs = 1000;
} // namespace

FloodModule::FloodModule(quint32 id, int framesPerSecond, QObject *parent)
    : SimModule(Kind::Flood, 0, 0, parent), m_id(id), m_rate(qBound(kMinRate, framesPerSecond, kMaxRate))
{
}

void FloodModule::setTopUp(std::function<quint64()> othersSent)
{
    m_othersSent = std::move(othersSent);
}

QString FloodModule::summary() const
{
    const QString rate = isFiller() ? QStringLiteral(" filling the bus up to %1 a second")
                                    : QStringLiteral(", %1 a second");
    return QStringLiteral("%1  frames on 0x%2 (%3)%4")
        .arg(kindName(kind()).leftJustified(20))
        .arg(m_id, 0, 16)
        .arg(needsExtended(m_id) ? QStringLiteral("extended") : QStringLiteral("standard"))
        .arg(rate.arg(m_rate));
}

void FloodModule::onFrame(const Frame &, qint64) {}

void FloodModule::onApplicationStart(qint64 nowMs)
{
    restartCount(nowMs);
}

void FloodModule::restartCount(qint64 nowMs)
{
    m_startMs = nowMs;
    m_lastTickMs = nowMs;
    m_scheduled = 0;
    m_othersAtStart = m_othersSent ? m_othersSent() : 0;
}

void FloodModule::onTick(qint64 nowMs)
{
    if (nowMs - m_lastTickMs > kMaxCatchUpMs)
        restartCount(nowMs);
    m_lastTickMs = nowMs;
    // The first frame goes at the start, then one every 1/rate seconds; a filler
    // leaves out what the others sent since the start.
    qint64 due = (nowMs - m_startMs) * m_rate / 1000 + 1;
    if (m_othersSent)
        due -= qint64(m_othersSent() - m_othersAtStart);
    for (; m_scheduled < due; ++m_scheduled) {
        QByteArray payload(8, '\0');
        for (int i = 0; i < 8; ++i)
            payload[i] = char(quint8(m_sequence >> (8 * i)));
        ++m_sequence;
        send(m_id, payload);
    }
}

} // namespace sim
