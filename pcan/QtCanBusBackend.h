#pragma once

// The real bus: channel handles mapped onto the interfaces Qt SerialBus knows
// (PEAK adapters, then SocketCAN interfaces, then Qt's virtual bus when a bus
// server answers on its address). The Qt devices live on one internal I/O thread
// with its own event loop; the calls hand frames to and from it through locked queues.

#include "pcan/Backend.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class QThread;

namespace pcan {

class QtCanBusBackend : public Backend
{
public:
    static constexpr quint16 kDefaultVirtualBusPort = 35468;
    // A channel whose driver is this far behind refuses further writes for now.
    static constexpr int kTransmitBacklogLimit = 1024;
    // Frames held for the reader before the receive queue reports an overrun.
    static constexpr int kReceiveQueueLimit = 1 << 20;
    // Frames handed to a buffering driver and not yet sent, at the most.
    static constexpr int kDriverWindow = 16;
    // How soon a write the driver refused for want of room is tried again.
    static constexpr int kRetryMs = 1;
    // How often an adapter that reports its bus state is asked.
    static constexpr int kBusStatePollMs = 200;

    // virtualBusHost must be an address: Qt's virtual bus treats any host name as remote.
    explicit QtCanBusBackend(const QString &virtualBusHost = QStringLiteral("127.0.0.1"),
                             quint16 virtualBusPort = kDefaultVirtualBusPort);
    ~QtCanBusBackend() override;

    struct Interface
    {
        QString plugin;
        QString name;
        QString description;
    };
    // Frames held per channel for the reader before further ones are lost (counted
    // in the channel's health, and reported once by the next read after the queue).
    // Set before the channel opens.
    void setReceiveQueueLimit(int frames) { m_receiveQueueLimit = qMax(1, frames); }

    // The interfaces found at the last look, in channel order.
    QVector<Interface> interfaces();

    struct Port;
    class IoWorker;

private:
    Status openChannel(int channel, quint16 btr0btr1) override;
    Status closeChannel(int channel) override;
    Status channelStatus(int channel) override;
    Status readFrom(int channel, Msg *message) override;
    Status writeTo(int channel, const Msg &message) override;
    Status conditionOf(int channel, quint32 *condition) override;
    Status healthOf(int channel, BusHealth *health) override;
    // A SocketCAN interface's rate is asked of the kernel each time.
    Status infoOf(int channel, ChannelInfo *info) override;

    // On the I/O thread: hands queued frames to the device as far as it takes them.
    void flush(const std::shared_ptr<Port> &p);
    // Looks for interfaces; without `force`, only when none was made yet.
    void refreshInterfaces(bool force);
    // The interface the last look listed as `channel` (looking once if none was made
    // yet); false when it listed nothing there.
    bool listedAs(int channel, Interface *listed);
    std::shared_ptr<Port> port(int channel);

    QString m_virtualHost;
    quint16 m_virtualPort;
    std::atomic<int> m_receiveQueueLimit{kReceiveQueueLimit};
    QThread *m_thread = nullptr;
    IoWorker *m_worker = nullptr;

    QMutex m_mutex; // guards the fields below
    QVector<Interface> m_interfaces;
    QElapsedTimer m_lastLook;
    std::shared_ptr<Port> m_ports[16];
};

} // namespace pcan
