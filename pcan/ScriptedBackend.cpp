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

void ScriptedBackend::setAvailable(int channel, bool available)
{
    setConditionResult(channel, kOk, available ? kChannelAvailable : 0);
}

void ScriptedBackend::setConditionResult(int channel, Status result, quint32 condition)
{
    QMutexLocker lock(&m_mutex);
    if (!validIndex(channel))
        return;
    m_channels[channel].conditionResult = result;
    m_channels[channel].condition = condition;
}

void ScriptedBackend::setInitializeResult(int channel, Status result)
{
    QMutexLocker lock(&m_mutex);
    if (validIndex(channel))
        m_channels[channel].initializeResult = result;
}

void ScriptedBackend::setStatusResult(int channel, Status result)
{
    QMutexLocker lock(&m_mutex);
    if (validIndex(channel))
        m_channels[channel].statusResult = result;
}

void ScriptedBackend::setWriteResult(int channel, Status result)
{
    QMutexLocker lock(&m_mutex);
    if (validIndex(channel))
        m_channels[channel].writeResult = result;
}

void ScriptedBackend::queueRead(int channel, Status result, const Msg &message)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!validIndex(channel))
            return;
        m_channels[channel].reads.emplace_back(result, message);
    }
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
    QMutexLocker lock(&m_mutex);
    return validIndex(channel) && m_channels[channel].open;
}

int ScriptedBackend::readCalls(int channel) const
{
    QMutexLocker lock(&m_mutex);
    return validIndex(channel) ? m_channels[channel].readCalls : 0;
}

int ScriptedBackend::initializeCalls(int channel) const
{
    QMutexLocker lock(&m_mutex);
    return validIndex(channel) ? m_channels[channel].initializeCalls : 0;
}

quint16 ScriptedBackend::lastBitRate(int channel) const
{
    QMutexLocker lock(&m_mutex);
    return validIndex(channel) ? m_channels[channel].bitRate : 0;
}

int ScriptedBackend::pendingReads(int channel) const
{
    QMutexLocker lock(&m_mutex);
    return validIndex(channel) ? int(m_channels[channel].reads.size()) : 0;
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

Status ScriptedBackend::initialize(Handle handle, quint16 btr0btr1)
{
    QMutexLocker lock(&m_mutex);
    const int channel = channelIndexOf(handle);
    if (channel < 0)
        return kIllegalHardware;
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

Status ScriptedBackend::uninitialize(Handle handle)
{
    QMutexLocker lock(&m_mutex);
    const int channel = channelIndexOf(handle);
    if (channel < 0)
        return kIllegalHardware;
    if (!m_channels[channel].open)
        return kInitialize;
    m_channels[channel].open = false;
    return kOk;
}

Status ScriptedBackend::status(Handle handle)
{
    QMutexLocker lock(&m_mutex);
    const int channel = channelIndexOf(handle);
    if (channel < 0)
        return kIllegalHardware;
    if (!m_channels[channel].open)
        return kInitialize;
    return m_channels[channel].statusResult;
}

Status ScriptedBackend::read(Handle handle, Msg *message)
{
    QMutexLocker lock(&m_mutex);
    const int channel = channelIndexOf(handle);
    if (channel < 0)
        return kIllegalHardware;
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

Status ScriptedBackend::write(Handle handle, const Msg &message)
{
    QMutexLocker lock(&m_mutex);
    const int channel = channelIndexOf(handle);
    if (channel < 0)
        return kIllegalHardware;
    // Checked before anything else about the channel, as the real bus does.
    if (!fitsOnTheWire(message))
        return kIllegalParamValue;
    Channel &c = m_channels[channel];
    if (!c.open)
        return kInitialize;
    if (c.writeResult != kOk)
        return c.writeResult;
    m_written.append(Written{channel, message});
    return kOk;
}

Status ScriptedBackend::channelCondition(Handle handle, quint32 *condition)
{
    QMutexLocker lock(&m_mutex);
    const int channel = channelIndexOf(handle);
    if (channel < 0)
        return kIllegalHardware;
    const Channel &c = m_channels[channel];
    *condition = c.condition;
    return c.conditionResult;
}

} // namespace pcan
