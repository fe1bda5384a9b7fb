#pragma once

// The simulated bench: a set of modules on one virtual CAN bus, driven by one short
// timer, with the switches tests and demos use to make the bus misbehave.

#include "BusFaults.h"
#include "SimModule.h"

#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

namespace sim {

class BusServer;
class FloodModule;
class ReplayModule;

class Bench : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = 35468;

    explicit Bench(QObject *parent = nullptr);
    ~Bench() override;

    // Takes the module over. Modules added while the bench runs power up at once.
    template <class M>
    M *add(M *module)
    {
        adopt(module);
        return module;
    }
    const QList<SimModule *> &modules() const { return m_modules; }
    // The first module of that type (and serial number, when given).
    template <class M>
    M *find(qint64 serial = -1) const
    {
        for (SimModule *m : m_modules) {
            if (auto *typed = qobject_cast<M *>(m); typed && (serial < 0 || m->serialNumber() == quint32(serial)))
                return typed;
        }
        return nullptr;
    }

    // Host the bus with the bench's own relay instead of Qt's in-process server, so
    // dropBus takes it away from every node. Set before start.
    void setHostsBus(bool host) { m_wantHost = host; }
    bool hostsBus() const;
    // How often the modules get the clock; every due frame goes out on a tick.
    void setTickInterval(int ms);
    // After the bus vanishes under it the bench tries again at this pace; negative
    // values stay off the bus.
    void setReconnectInterval(int ms) { m_reconnectMs = ms; }
    // Modules whose bit rate differs are cut off; a negative value ignores bit rates.
    void setBusBitRate(int index);

    // Opens Qt's virtualcan device on tcp://<address>:<port>/can0 and powers the
    // modules up. The first such device in a process also hosts the bus when the
    // port is free.
    bool start(quint16 port = kDefaultPort, const QString &address = QStringLiteral("127.0.0.1"),
               QString *why = nullptr);
    void stop();
    bool isRunning() const { return m_running; }
    bool isConnected() const;
    quint16 port() const { return m_port; }

    // The bus goes away: the bench leaves it (and stops its relay when it hosts the
    // bus) and comes back after `downMs`; a negative time waits for restoreBus.
    void dropBus(int downMs);
    void restoreBus();

    // Trouble on the bus itself, reported as error frames (see BusFaults.h), each
    // timed from now on the bench clock (from the start when the bench is not running
    // yet). Stopping the bench drops error frames not yet sent.
    // `count` bit-stuffing errors spread over `spreadMs`, the transmit error counter
    // climbing by 8 a frame through warning and passive; a second after the last the
    // controller is back to error active.
    void injectErrorBurst(int count, int spreadMs = 200);
    // The controller went bus-off.
    void injectBusOff();
    // `count` receive overflows spread over `spreadMs`.
    void injectLostFrames(int count, int spreadMs = 100);
    // Error frames written to the bus so far.
    quint64 errorFramesSent() const { return m_errorFramesSent; }

    // Adds a node that sends 8-byte frames on `id` (extended above 0x7FF) at a steady
    // `framesPerSecond`, FloodModule::kMinRate to kMaxRate; it runs at the bus's bit
    // rate. Null when the identifier or the rate is out of range.
    FloodModule *addFlood(quint32 id, int framesPerSecond);
    // Frames all floods have written to the bus.
    quint64 floodFramesSent() const;
    // Adds a filler on `id`: a flood that sends only what the rest of the bench leaves
    // short of `totalPerSecond` frames a second on the bus, so the bus carries that
    // many in all (9009 8-byte frames a second fill a 1 Mbit/s bus). Null as addFlood.
    FloodModule *addFiller(quint32 id, int totalPerSecond);

    // Adds a node that plays a recorded bus (ReplayModule.h) and takes it over. Its
    // clock starts at the first tick the bench is on the bus, so no frame is lost to
    // the connecting; starting the bench again plays it from the top.
    ReplayModule *addReplay(ReplayModule *replay);
    const QList<ReplayModule *> &replays() const { return m_replays; }

    // Milliseconds since start, the clock every module runs on.
    qint64 elapsedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }
    quint64 framesReceived() const { return m_received; }
    quint64 framesSent() const { return m_sent; }
    // Frames the modules wanted to send while the bus was away or refused them.
    quint64 framesLost() const { return m_lost; }

signals:
    void connectedChanged(bool connected);

private:
    void adopt(SimModule *module);
    bool transmit(const QCanBusFrame &frame);
    bool openDevice(QString *why);
    void closeDevice();
    void readFrames();
    void deviceStateChanged(QCanBusDevice::CanBusDeviceState state);
    void tick();
    void schedule(const QVector<busfaults::TimedReport> &reports);
    void sendDueErrorFrames(qint64 nowMs);

    QList<SimModule *> m_modules;
    QList<FloodModule *> m_floods;
    QList<ReplayModule *> m_replays;
    // Error frames waiting for their bench time, earliest first.
    QVector<QPair<qint64, QCanBusFrame>> m_errorFrames;
    QPointer<QCanBusDevice> m_device;
    BusServer *m_server = nullptr;
    QTimer m_ticker;
    QTimer m_reconnect;
    QTimer m_restore;
    QElapsedTimer m_clock;
    QString m_address;
    quint16 m_port = kDefaultPort;
    bool m_running = false;
    bool m_wantHost = false;
    bool m_dropped = false;
    bool m_connected = false;
    int m_reconnectMs = 1000;
    int m_busBitRate = -1;
    quint64 m_received = 0;
    quint64 m_sent = 0;
    quint64 m_lost = 0;
    quint64 m_errorFramesSent = 0;
};

} // namespace sim
