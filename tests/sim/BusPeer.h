#pragma once

// The other node in the bench tests: a plain Qt bus device on the same virtual bus
// that sends raw frames and keeps everything it hears, with its arrival time.

#include "Bench.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

struct HeardFrame
{
    QCanBusFrame frame;
    qint64 atMs; // peer clock
    quint32 id() const { return frame.frameId(); }
    QByteArray data() const { return frame.payload(); }
};

class BusPeer
{
public:
    using Match = std::function<bool(const HeardFrame &)>;

    explicit BusPeer(quint16 port) : m_port(port) { m_clock.start(); }
    ~BusPeer() { close(); }

    bool open()
    {
        QString why;
        m_device = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"),
                                                     QStringLiteral("tcp://127.0.0.1:%1/can0").arg(m_port), &why);
        if (!m_device)
            return false;
        QObject::connect(m_device, &QCanBusDevice::framesReceived, m_device, [this] {
            while (m_device->framesAvailable() > 0)
                m_heard.append({m_device->readFrame(), m_clock.elapsed()});
        });
        if (!m_device->connectDevice())
            return false;
        for (int i = 0; i < 250 && m_device->state() != QCanBusDevice::ConnectedState; ++i)
            QTest::qWait(20);
        return m_device->state() == QCanBusDevice::ConnectedState;
    }

    void close()
    {
        if (!m_device)
            return;
        if (m_device->state() != QCanBusDevice::UnconnectedState)
            m_device->disconnectDevice();
        delete m_device;
        m_device = nullptr;
    }

    QCanBusDevice *device() const { return m_device; }
    bool isConnected() const { return m_device && m_device->state() == QCanBusDevice::ConnectedState; }

    // Sends until the bench has heard us: both ends are then registered with the bus.
    bool linkTo(const sim::Bench &bench)
    {
        for (int i = 0; i < 100; ++i) {
            if (!bench.isConnected()) {
                QTest::qWait(50);
                continue;
            }
            const quint64 before = bench.framesReceived();
            send(0x7E5, QByteArray("PROBE", 5));
            for (int j = 0; j < 10; ++j) {
                QTest::qWait(10);
                if (bench.framesReceived() > before)
                    return true;
            }
        }
        return false;
    }

    bool send(quint32 id, const QByteArray &data, int extended = -1)
    {
        QCanBusFrame f(id, data);
        f.setExtendedFrameFormat(extended < 0 ? id > 0x7FF : extended == 1);
        return m_device && m_device->writeFrame(f);
    }

    const QVector<HeardFrame> &heard() const { return m_heard; }
    void clear() { m_heard.clear(); }
    qint64 nowMs() const { return m_clock.elapsed(); }

    QVector<HeardFrame> matching(const Match &match) const
    {
        QVector<HeardFrame> out;
        for (const HeardFrame &h : m_heard) {
            if (match(h))
                out.append(h);
        }
        return out;
    }
    QVector<HeardFrame> on(quint32 id) const
    {
        return matching([id](const HeardFrame &h) { return h.id() == id; });
    }

    // Waits for a frame heard after `from` (an index into heard()) that matches.
    bool waitFor(const Match &match, int timeoutMs = 5000, int from = 0, HeardFrame *found = nullptr)
    {
        QElapsedTimer t;
        t.start();
        do {
            for (int i = from; i < m_heard.size(); ++i) {
                if (match(m_heard[i])) {
                    if (found)
                        *found = m_heard[i];
                    return true;
                }
            }
            QTest::qWait(10);
        } while (t.elapsed() < timeoutMs);
        return false;
    }
    bool waitForId(quint32 id, int timeoutMs = 5000, HeardFrame *found = nullptr, int from = 0)
    {
        return waitFor([id](const HeardFrame &h) { return h.id() == id; }, timeoutMs, from, found);
    }

    static Match idAndPrefix(quint32 id, const QByteArray &prefix)
    {
        return [id, prefix](const HeardFrame &h) { return h.id() == id && h.data().startsWith(prefix); };
    }

private:
    quint16 m_port;
    QCanBusDevice *m_device = nullptr;
    QVector<HeardFrame> m_heard;
    QElapsedTimer m_clock;
};

// Helpers for writing frames the way the documents lay them out.
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v & 0xFF));
    return b;
}

inline QByteArray withCheckByte(QByteArray b)
{
    quint8 x = 0;
    for (int i = 0; i + 1 < b.size(); ++i)
        x ^= quint8(b[i]);
    b[b.size() - 1] = char(~x);
    return b;
}

inline QByteArray ascii8(const char *word)
{
    QByteArray b(word);
    b.append(QByteArray(8 - b.size(), '\0'));
    return b.left(8);
}
