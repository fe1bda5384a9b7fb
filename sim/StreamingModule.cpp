#include "StreamingModule.h"

namespace sim {

StreamingModule::StreamingModule(Kind kind, quint32 serial, quint16 versionTimes100, quint16 canId,
                                 double statusPeriodMs, QObject *parent)
    : SimModule(kind, serial, versionTimes100, parent), m_canId(canId), m_hasStatus(statusPeriodMs > 0)
{
    if (m_hasStatus)
        m_status.periodMs = statusPeriodMs;
}

void StreamingModule::setDataPeriodMs(double ms)
{
    m_data.periodMs = ms;
    m_data.restart();
}

void StreamingModule::onApplicationStart(qint64)
{
    m_data.restart();
    m_status.restart();
}

void StreamingModule::onTick(qint64 nowMs)
{
    for (int n = m_data.due(nowMs); n > 0; --n)
        sendSet(nowMs);
    if (!statusPaced())
        return;
    for (int n = m_status.due(nowMs); n > 0; --n)
        sendStatus(nowMs);
}

QByteArray StreamingModule::discoveryReply(quint16 id, quint8 config, quint16 key) const
{
    QByteArray r(8, '\0');
    putBe16(r, 0, id);
    r[2] = char(config);
    r[3] = char(versionByte());
    putBe16(r, 4, shortSerial());
    putBe16(r, 6, key);
    return r;
}

} // namespace sim
