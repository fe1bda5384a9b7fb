#include "pcan/ScriptedBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <cstring>

namespace pcan {

namespace {
bool validIndex(int channel)
{
    return channel >= 0 && channel < 16;
}
} // namespace

ScriptedBackend::ScriptedBackend() = default;

template<typename Change>
bool ScriptedBackend::edit(int channel, Change change)
{
    QMutexLocker lock(&m_mutex);
    if (!validIndex(channel))
        return false;
    change(m_channels[channel]);
    return true;
}

template<typename Look>
auto ScriptedBackend::peek(int channel, Look look) const
    -> decltype(look(std::declval<const Channel &>()))
{
    QMutexLocker lock(&m_mutex);
    if (!validIndex(channel))
        return {};
    return look(m_channels[channel]);
}

void ScriptedBackend::setAvailable(int channel, bool available)
{
    setConditionResult(channel, kOk, available ? kChannelAvailable : 0);
}

void ScriptedBackend::setConditionResult(int channel, Status result, quint32 condition)
{
    edit(channel, [&](Channel &c) {
        c.conditionResult = result;
        c.condition = condition;
    });
}

void ScriptedBackend::setInitializeResult(int channel, Status result)
{
    edit(channel, [&](Channel &c) { c.initializeResult = result; });
}

void ScriptedBackend::setStatusResult(int channel, Status result)
{
    edit(channel, [&](Channel &c) { c.statusResult = result; });
}

void ScriptedBackend::setWriteResult(int channel, Status result)
{
    edit(channel, [&](Channel &c) { c.writeResult = result; });
}

void ScriptedBackend::setHealth(int channel, const BusHealth &health)
{
    edit(channel, [&](Channel &c) { c.health = health; });
}

void ScriptedBackend::setChannelInfo(int channel, const ChannelInfo &info)
{
    edit(channel, [&](Channel &c) {
        c.info = info;
        c.infoSet = true;
    });
}

void ScriptedBackend::queueRead(int channel, Status result, const Msg &message)
{
    if (edit(channel, [&](Channel &c) { c.reads.emplace_back(result, message); }))
        notifyReceived();
}

void ScriptedBackend::queueFrame(int channel, quint32 id, quint8 type, quint8 len,
                                 std::initializer_list<quint8> bytes)
{
    Msg m{};
    m.ID = id;
    m.MSGTYPE = type;
    m.LEN = len;
    int i = 0;
    for (quint8 b : bytes) {
        if (i < 8)
            m.DATA[i++] = b;
    }
    queueRead(channel, kOk, m);
}

QVector<ScriptedBackend::Written> ScriptedBackend::written() const
{
    QMutexLocker lock(&m_mutex);
    return m_written;
}

QVector<ScriptedBackend::Written> ScriptedBackend::takeWritten()
{
    QMutexLocker lock(&m_mutex);
    QVector<Written> out;
    out.swap(m_written);
    return out;
}

bool ScriptedBackend::isOpen(int channel) const
{
    return peek(channel, [](const Channel &c) { return c.open; });
}

int ScriptedBackend::readCalls(int channel) const
{
    return peek(channel, [](const Channel &c) { return c.readCalls; });
}

int ScriptedBackend::initializeCalls(int channel) const
{
    return peek(channel, [](const Channel &c) { return c.initializeCalls; });
}

quint16 ScriptedBackend::lastBitRate(int channel) const
{
    return peek(channel, [](const Channel &c) { return c.bitRate; });
}

int ScriptedBackend::pendingReads(int channel) const
{
    return peek(channel, [](const Channel &c) { return int(c.reads.size()); });
}

bool ScriptedBackend::waitForWritten(int n, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_written.size() >= n)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

Status ScriptedBackend::openChannel(int channel, quint16 btr0btr1)
{
    QMutexLocker lock(&m_mutex);
    Channel &c = m_channels[channel];
    ++c.initializeCalls;
    c.bitRate = btr0btr1;
    if (bitRateOf(btr0btr1) == 0)
        return kIllegalParamValue;
    if (c.initializeResult != kOk)
        return c.initializeResult;
    if (c.open)
        return kInitialize;
    c.open = true;
    return kOk;
}

Status ScriptedBackend::closeChannel(int channel)
{
    QMutexLocker lock(&m_mutex);
    Channel &c = m_channels[channel];
    if (!c.open)
        return kInitialize;
    c.open = false;
    return kOk;
}

Status ScriptedBackend::channelStatus(int channel)
{
    QMutexLocker lock(&m_mutex);
    const Channel &c = m_channels[channel];
    return c.open ? c.statusResult : kInitialize;
}

Status ScriptedBackend::readFrom(int channel, Msg *message)
{
    QMutexLocker lock(&m_mutex);
    Channel &c = m_channels[channel];
    ++c.readCalls;
    if (!c.open)
        return kInitialize;
    if (c.reads.empty())
        return kQueueReceiveEmpty;
    const auto next = c.reads.front();
    c.reads.pop_front();
    // A real driver overwrites the whole record only when it hands out a frame.
    if (next.first == kOk)
        std::memcpy(message, &next.second, sizeof(Msg));
    return next.first;
}

Status ScriptedBackend::writeTo(int channel, const Msg &message)
{
    QMutexLocker lock(&m_mutex);
    const Channel &c = m_channels[channel];
    if (!c.open)
        return kInitialize;
    if (c.writeResult != kOk)
        return c.writeResult;
    m_written.append(Written{channel, message});
    return kOk;
}

Status ScriptedBackend::conditionOf(int channel, quint32 *condition)
{
    QMutexLocker lock(&m_mutex);
    const Channel &c = m_channels[channel];
    *condition = c.condition;
    return c.conditionResult;
}

Status ScriptedBackend::healthOf(int channel, BusHealth *health)
{
    QMutexLocker lock(&m_mutex);
    const Channel &c = m_channels[channel];
    if (!c.open)
        return kInitialize;
    *health = c.health;
    return kOk;
}

Status ScriptedBackend::infoOf(int channel, ChannelInfo *info)
{
    QMutexLocker lock(&m_mutex);
    const Channel &c = m_channels[channel];
    // Listed as the condition sweep lists it.
    if (c.conditionResult != kOk || !(c.condition & kChannelAvailable))
        return kIllegalHardware;
    if (c.infoSet) {
        *info = c.info;
    } else {
        info->plugin = QStringLiteral("scripted");
        info->interfaceName = QStringLiteral("scripted%1").arg(channel);
    }
    return kOk;
}

} // namespace pcan
