#pragma once

// A bus whose driver holds only a few frames: it passes every call to the real
// backend underneath, but a write that finds its small transmit queue full is
// refused with "transmit queue full" until the wire has taken a frame, the way
// SocketCAN answers ENOBUFS. The status call does not warn beforehand, so every
// refusal reaches the writer.

#include "pcan/Backend.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <memory>

class FillingQueueBackend : public pcan::Backend
{
public:
    FillingQueueBackend(std::shared_ptr<pcan::Backend> inner, int capacity, qint64 nsPerFrame)
        : m_inner(std::move(inner))
        , m_capacity(capacity)
        , m_nsPerFrame(nsPerFrame)
    {
        m_listener = m_inner->addReceiveListener([this] { notifyReceived(); });
        m_clock.start();
    }
    ~FillingQueueBackend() override { m_inner->removeReceiveListener(m_listener); }

    // Writes refused because the queue was full.
    int refusals() const { return m_refusals; }

private:
    static pcan::Handle handle(int channel) { return pcan::kUsbBus[channel]; }

    pcan::Status openChannel(int channel, quint16 btr0btr1) override
    {
        return m_inner->initialize(handle(channel), btr0btr1);
    }
    pcan::Status closeChannel(int channel) override { return m_inner->uninitialize(handle(channel)); }
    pcan::Status channelStatus(int channel) override { return m_inner->status(handle(channel)); }
    pcan::Status readFrom(int channel, pcan::Msg *message) override
    {
        return m_inner->read(handle(channel), message);
    }
    pcan::Status conditionOf(int channel, quint32 *condition) override
    {
        return m_inner->channelCondition(handle(channel), condition);
    }
    pcan::Status healthOf(int channel, pcan::BusHealth *health) override
    {
        return m_inner->health(handle(channel), health);
    }

    pcan::Status writeTo(int channel, const pcan::Msg &message) override
    {
        {
            QMutexLocker lock(&m_mutex);
            // The wire takes one frame every m_nsPerFrame.
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 sent = (now - m_drainedAt) / m_nsPerFrame;
            if (sent > 0) {
                m_held = qMax<qint64>(0, m_held - sent);
                m_drainedAt += sent * m_nsPerFrame;
            }
            if (m_held == 0)
                m_drainedAt = now;
            if (m_held >= m_capacity) {
                ++m_refusals;
                return pcan::kQueueTransmitFull;
            }
            ++m_held;
        }
        return m_inner->write(handle(channel), message);
    }

    std::shared_ptr<pcan::Backend> m_inner;
    const int m_capacity;
    const qint64 m_nsPerFrame;
    int m_listener = 0;
    QMutex m_mutex;
    QElapsedTimer m_clock;
    qint64 m_drainedAt = 0;
    qint64 m_held = 0;
    std::atomic<int> m_refusals{0};
};
