#include "pcan/QtCanBusBackend.h"

#include "pcan/ErrorFrames.h"
#include "pcan/SocketCanLink.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

Q_LOGGING_CATEGORY(lcPcan, "pavex.pcan")

namespace pcan {

// Shared between the callers and the I/O thread. The device itself is touched
// only on the I/O thread.
struct QtCanBusBackend::Port
{
    QMutex mutex;
    bool open = false;
    Status fault = kOk;         // set when the device is lost while open
    bool overrunPending = false;
    std::deque<Msg> rx;
    std::deque<QCanBusFrame> tx;
    std::atomic<bool> flushPending{false};
    QPointer<QCanBusDevice> device; // I/O thread only
    bool flushing = false;          // I/O thread only
    BusHealth health;
    QElapsedTimer lastErrorFrame; // valid once an error frame came

    // The device went away while open (adapter unplugged, bus server gone): the next
    // read, write or status call reports it.
    void markLost()
    {
        QMutexLocker lock(&mutex);
        if (open && fault == kOk)
            fault = kIllegalHardware;
    }

    // With the mutex held: a channel opens and closes with empty queues and nothing
    // to report.
    void setOpen(bool nowOpen)
    {
        open = nowOpen;
        fault = kOk;
        overrunPending = false;
        rx.clear();
        tx.clear();
        health = BusHealth{};
        lastErrorFrame.invalidate();
    }

    // With the mutex held: whether error frames came within the last second.
    bool recentErrorFrames() const
    {
        return lastErrorFrame.isValid() && lastErrorFrame.elapsed() < 1000;
    }

    // With the mutex held: one error frame's count and what it tells.
    void takeErrorFrame(const QCanBusFrame &frame)
    {
        const QByteArray payload = frame.payload();
        const ErrorFrameEffect effect =
            readErrorFrame(frame.frameId(), reinterpret_cast<const quint8 *>(payload.constData()),
                           payload.size());
        ++health.errorFrames;
        lastErrorFrame.start();
        if (effect.transmitErrorCounter >= 0)
            health.transmitErrorCounter = effect.transmitErrorCounter;
        if (effect.receiveErrorCounter >= 0)
            health.receiveErrorCounter = effect.receiveErrorCounter;
        if (effect.receiveOverflow)
            ++health.receiveLost;
        if (effect.noAcknowledge)
            ++health.noAcknowledge;
        if (effect.state != BusState::Unknown)
            setBusState(effect.state);
    }

    // With the mutex held: the adapter's latest bus state. Bus-off is a fault the
    // next read reports, as a lost device is.
    void setBusState(BusState state)
    {
        health.enterState(state);
        if (state == BusState::BusOff && open && fault == kOk)
            fault = kBusOff;
    }

    // With the mutex held: what a frame handed in now would meet (a closed channel, a
    // lost device, a driver too far behind), or kOk.
    Status sendState() const
    {
        if (!open)
            return kInitialize;
        if (fault != kOk)
            return fault;
        if (int(tx.size()) >= kTransmitBacklogLimit)
            return kQueueTransmitFull;
        return kOk;
    }

    // With the mutex held: what the status call answers. A bus in trouble but not
    // off still takes frames; its state is a warning, never a refusal.
    Status status() const
    {
        const Status refused = sendState();
        return refused != kOk ? refused : statusOfBusState(health.state, recentErrorFrames());
    }
};

class QtCanBusBackend::IoWorker : public QObject
{
public:
    using QObject::QObject;

    template<typename F>
    auto call(F f) -> decltype(f())
    {
        decltype(f()) result{};
        QMetaObject::invokeMethod(this, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
};

namespace {

Msg toRecord(const QCanBusFrame &frame)
{
    Msg m;
    std::memset(&m, 0, sizeof(m));
    m.ID = frame.frameId();
    const bool remote = frame.frameType() == QCanBusFrame::RemoteRequestFrame;
    m.MSGTYPE = quint8((frame.hasExtendedFrameFormat() ? kMessageExtended : kMessageStandard)
                       | (remote ? kMessageRemote : 0));
    const QByteArray payload = frame.payload();
    m.LEN = quint8(qMin(payload.size(), 255));
    std::memcpy(m.DATA, payload.constData(), size_t(qMin(payload.size(), 8)));
    return m;
}

BusState busStateOf(QCanBusDevice::CanBusStatus status)
{
    switch (status) {
    case QCanBusDevice::CanBusStatus::Good: return BusState::Active;
    case QCanBusDevice::CanBusStatus::Warning: return BusState::Warning;
    case QCanBusDevice::CanBusStatus::Error: return BusState::Passive;
    case QCanBusDevice::CanBusStatus::BusOff: return BusState::BusOff;
    case QCanBusDevice::CanBusStatus::Unknown: break;
    }
    return BusState::Unknown;
}

bool virtualBusAnswers(const QString &host, quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(host, port);
    const bool up = probe.waitForConnected(300);
    probe.abort();
    return up;
}

} // namespace

QtCanBusBackend::QtCanBusBackend(const QString &virtualBusHost, quint16 virtualBusPort)
    : m_virtualHost(virtualBusHost)
    , m_virtualPort(virtualBusPort)
{
    for (auto &p : m_ports)
        p = std::make_shared<Port>();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("pavex-can-io"));
    m_worker = new IoWorker;
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

QtCanBusBackend::~QtCanBusBackend()
{
    for (int i = 0; i < 16; ++i)
        closeChannel(i);
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QVector<QtCanBusBackend::Interface> QtCanBusBackend::interfaces()
{
    refreshInterfaces(true);
    QMutexLocker lock(&m_mutex);
    return m_interfaces;
}

void QtCanBusBackend::refreshInterfaces(bool force)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!force && m_lastLook.isValid())
            return;
    }
    const QString host = m_virtualHost;
    const quint16 port = m_virtualPort;
    QVector<Interface> found = m_worker->call([host, port] {
        QVector<Interface> list;
        QCanBus *bus = QCanBus::instance();
        const QStringList plugins = bus->plugins();
        for (const char *plugin : {"peakcan", "socketcan"}) {
            if (!plugins.contains(QLatin1String(plugin)))
                continue;
            const auto devices = bus->availableDevices(QLatin1String(plugin));
            for (const QCanBusDeviceInfo &info : devices)
                list.append({QLatin1String(plugin), info.name(), info.description()});
        }
        if (plugins.contains(QLatin1String("virtualcan")) && virtualBusAnswers(host, port)) {
            list.append({QStringLiteral("virtualcan"),
                         QStringLiteral("tcp://%1:%2/can0").arg(host).arg(port),
                         QStringLiteral("Qt virtual CAN bus")});
        }
        return list;
    });
    if (found.size() > 16)
        found.resize(16);
    QMutexLocker lock(&m_mutex);
    m_interfaces = found;
    m_lastLook.start();
}

std::shared_ptr<QtCanBusBackend::Port> QtCanBusBackend::port(int channel)
{
    QMutexLocker lock(&m_mutex);
    return m_ports[channel];
}

Status QtCanBusBackend::conditionOf(int channel, quint32 *condition)
{
    // Callers sweep the channels upwards from the first: look afresh at its start,
    // and let the rest of the sweep (and the next open) use that look.
    refreshInterfaces(channel == 0);
    std::shared_ptr<Port> p = port(channel);
    {
        QMutexLocker lock(&p->mutex);
        if (p->open) {
            *condition = kChannelAvailable;
            return kOk;
        }
    }
    QMutexLocker lock(&m_mutex);
    *condition = channel < m_interfaces.size() ? kChannelAvailable : 0;
    return kOk;
}

bool QtCanBusBackend::listedAs(int channel, Interface *listed)
{
    refreshInterfaces(false);
    QMutexLocker lock(&m_mutex);
    if (channel >= m_interfaces.size())
        return false;
    *listed = m_interfaces.at(channel);
    return true;
}

Status QtCanBusBackend::infoOf(int channel, ChannelInfo *info)
{
    Interface listed;
    if (!listedAs(channel, &listed))
        return kIllegalHardware;
    info->plugin = listed.plugin;
    info->interfaceName = listed.name;
    info->description = listed.description;
    if (listed.plugin == QLatin1String("virtualcan")) {
        info->bitRateSource = ChannelInfo::BitRateSource::None;
    } else if (listed.plugin == QLatin1String("socketcan")) {
        // Opening a SocketCAN interface never changes its rate (that takes `ip link`
        // and privileges); the kernel says what it is. Virtual links have none.
        const SocketCanLink link = readSocketCanLink(listed.name);
        const bool wireless = link.kind == QLatin1String("vcan") || link.kind == QLatin1String("vxcan");
        info->bitRateSource = wireless ? ChannelInfo::BitRateSource::None : ChannelInfo::BitRateSource::System;
        info->systemBitRate = wireless ? 0 : int(link.bitRate);
    }
    return kOk;
}

Status QtCanBusBackend::openChannel(int channel, quint16 btr0btr1)
{
    const int bitRate = bitRateOf(btr0btr1);
    if (bitRate == 0)
        return kIllegalParamValue;
    std::shared_ptr<Port> p = port(channel);
    {
        QMutexLocker lock(&p->mutex);
        if (p->open)
            return kInitialize;
    }
    // Channel N is the interface listed as N at the last look (the window's Refresh),
    // never whatever a new look would put there.
    Interface target;
    if (!listedAs(channel, &target))
        return kIllegalHardware;

    IoWorker *worker = m_worker;
    return worker->call([this, p, target, bitRate, worker]() -> Status {
        // An adapter unplugged since it was listed is refused, not replaced.
        if (target.plugin != QLatin1String("virtualcan")) {
            const auto present = QCanBus::instance()->availableDevices(target.plugin);
            const bool stillThere =
                std::any_of(present.begin(), present.end(),
                            [&](const QCanBusDeviceInfo &info) { return info.name() == target.name; });
            if (!stillThere) {
                qCWarning(lcPcan) << target.plugin << target.name
                                  << "is gone since the channels were listed";
                return kIllegalHardware;
            }
        }
        QString why;
        QCanBusDevice *device = QCanBus::instance()->createDevice(target.plugin, target.name, &why);
        if (!device) {
            qCWarning(lcPcan) << "cannot create" << target.plugin << target.name << why;
            return kIllegalHardware;
        }
        device->setParent(worker);
        if (target.plugin == QLatin1String("peakcan"))
            device->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRate);
        // Error frames are counted, not read as frames; a plugin without them
        // ignores the key.
        if (target.plugin != QLatin1String("virtualcan"))
            device->setConfigurationParameter(
                QCanBusDevice::ErrorFilterKey,
                QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)));

        // The simulated bench's faults come as marked frames (see ErrorFrames.h).
        const bool onVirtualBus = target.plugin == QLatin1String("virtualcan");
        QObject::connect(device, &QCanBusDevice::framesReceived, device,
                         [this, device, p, onVirtualBus] {
            const QVector<QCanBusFrame> frames = device->readAllFrames();
            bool queued = false;
            {
                QMutexLocker lock(&p->mutex);
                for (const QCanBusFrame &f : frames) {
                    // Whatever it carries, an error frame counts once and is never
                    // handed out as a frame.
                    if (f.frameType() == QCanBusFrame::ErrorFrame
                        || (onVirtualBus && f.hasFlexibleDataRateFormat()
                            && f.hasErrorStateIndicator())) {
                        p->takeErrorFrame(f);
                        queued = true; // a bus-off is for the reader to see at once
                        continue;
                    }
                    // A classic bus carries no FD frames; one from the virtual bus is
                    // not ours to read.
                    if ((f.frameType() != QCanBusFrame::DataFrame
                         && f.frameType() != QCanBusFrame::RemoteRequestFrame)
                        || f.hasFlexibleDataRateFormat())
                        continue;
                    queued = true;
                    if (int(p->rx.size()) >= m_receiveQueueLimit) {
                        p->overrunPending = true;
                        ++p->health.receiveLost;
                        continue;
                    }
                    p->rx.push_back(toRecord(f));
                }
            }
            if (queued)
                notifyReceived();
        });

        if (!device->connectDevice()) {
            qCWarning(lcPcan) << "cannot open" << target.name << device->errorString();
            delete device;
            return kIllegalHardware;
        }
        if (device->state() != QCanBusDevice::ConnectedState) {
            QEventLoop loop;
            QTimer::singleShot(3000, &loop, &QEventLoop::quit);
            QObject::connect(device, &QCanBusDevice::stateChanged, &loop,
                             [&loop](QCanBusDevice::CanBusDeviceState s) {
                                 if (s == QCanBusDevice::ConnectedState
                                     || s == QCanBusDevice::UnconnectedState)
                                     loop.quit();
                             });
            loop.exec();
        }
        if (device->state() != QCanBusDevice::ConnectedState) {
            qCWarning(lcPcan) << "no connection on" << target.name << device->errorString();
            delete device;
            return kIllegalHardware;
        }
        // The virtual bus is a TCP link: without this, small frames wait for the
        // peer's delayed acknowledgement and a request/answer exchange (a firmware
        // block and its acknowledgement) takes tens of milliseconds.
        const auto sockets = device->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

        QObject::connect(device, &QCanBusDevice::stateChanged, device,
                         [this, p](QCanBusDevice::CanBusDeviceState s) {
                             if (s != QCanBusDevice::UnconnectedState)
                                 return;
                             p->markLost();
                             notifyReceived();
                         });
        QObject::connect(device, &QCanBusDevice::errorOccurred, device,
                         [p, device](QCanBusDevice::CanBusError e) {
                             qCWarning(lcPcan) << "bus error" << e << device->errorString();
                             if (e == QCanBusDevice::ConnectionError)
                                 p->markLost();
                         });

        // Written frames leaving the driver make room for the ones held back.
        QObject::connect(device, &QCanBusDevice::framesWritten, device, [this, p] { flush(p); });

        // The adapter's state, where the plugin can tell it, looked at a few times a
        // second on this thread.
        if (device->hasBusStatus()) {
            auto *poll = new QTimer(device);
            poll->setInterval(kBusStatePollMs);
            QObject::connect(poll, &QTimer::timeout, device, [this, p, device] {
                const BusState state = busStateOf(device->busStatus());
                bool off;
                {
                    QMutexLocker lock(&p->mutex);
                    p->setBusState(state);
                    off = p->fault == kBusOff;
                }
                if (off)
                    notifyReceived();
            });
            poll->start();
        }

        const BusState initial =
            device->hasBusStatus() ? busStateOf(device->busStatus()) : BusState::Unknown;
        QMutexLocker lock(&p->mutex);
        p->device = device;
        p->setOpen(true);
        p->setBusState(initial);
        return kOk;
    });
}

Status QtCanBusBackend::closeChannel(int channel)
{
    std::shared_ptr<Port> p = port(channel);
    {
        QMutexLocker lock(&p->mutex);
        if (!p->open)
            return kInitialize;
        p->setOpen(false);
    }
    return m_worker->call([p]() -> Status {
        QCanBusDevice *device = p->device;
        p->device = nullptr;
        if (device) {
            QObject::disconnect(device, nullptr, nullptr, nullptr);
            if (device->state() == QCanBusDevice::ConnectedState)
                device->disconnectDevice();
            delete device;
        }
        return kOk;
    });
}

Status QtCanBusBackend::channelStatus(int channel)
{
    std::shared_ptr<Port> p = port(channel);
    QMutexLocker lock(&p->mutex);
    return p->status();
}

Status QtCanBusBackend::readFrom(int channel, Msg *message)
{
    std::shared_ptr<Port> p = port(channel);
    QMutexLocker lock(&p->mutex);
    if (!p->open)
        return kInitialize;
    if (!p->rx.empty()) {
        *message = p->rx.front();
        p->rx.pop_front();
        return kOk;
    }
    if (p->overrunPending) {
        p->overrunPending = false;
        return kQueueOverrun;
    }
    if (p->fault != kOk)
        return p->fault;
    return kQueueReceiveEmpty;
}

Status QtCanBusBackend::writeTo(int channel, const Msg &message)
{
    std::shared_ptr<Port> p = port(channel);
    const bool extended = message.MSGTYPE & kMessageExtended;

    QCanBusFrame frame(message.ID,
                       QByteArray(reinterpret_cast<const char *>(message.DATA), message.LEN));
    frame.setExtendedFrameFormat(extended);
    if (message.MSGTYPE & kMessageRemote)
        frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    {
        QMutexLocker lock(&p->mutex);
        const Status refused = p->sendState();
        if (refused != kOk)
            return refused;
        p->tx.push_back(frame);
    }
    // One wake-up serves every frame queued until the I/O thread runs.
    if (!p->flushPending.exchange(true))
        QMetaObject::invokeMethod(m_worker, [this, p] { flush(p); }, Qt::QueuedConnection);
    return kOk;
}

void QtCanBusBackend::flush(const std::shared_ptr<Port> &p)
{
    p->flushPending = false;
    QCanBusDevice *device = p->device;
    // A device that reports a frame written from inside writeFrame (the virtual bus
    // does) calls back here: the loop below goes on with the queue by itself.
    if (!device || p->flushing)
        return;
    p->flushing = true;
    const auto done = qScopeGuard([&p] { p->flushing = false; });
    for (;;) {
        // A driver that buffers (PEAK) gets a few frames at a time, and the rest as
        // it sends them, so its own queue never overflows.
        if (device->framesToWrite() >= kDriverWindow)
            return; // framesWritten calls again
        QCanBusFrame frame;
        {
            QMutexLocker lock(&p->mutex);
            if (p->tx.empty())
                return;
            frame = p->tx.front();
            p->tx.pop_front();
        }
        if (device->writeFrame(frame))
            continue;
        if (device->state() != QCanBusDevice::ConnectedState
            || device->error() != QCanBusDevice::WriteError) {
            p->markLost();
            notifyReceived();
            return;
        }
        // The driver is momentarily full (SocketCAN's ENOBUFS): keep the frame first
        // in line and try again shortly, instead of dropping the connection.
        {
            QMutexLocker lock(&p->mutex);
            p->tx.push_front(frame);
            ++p->health.transmitPaced;
        }
        if (!p->flushPending.exchange(true))
            QTimer::singleShot(kRetryMs, device, [this, p] { flush(p); });
        return;
    }
}

Status QtCanBusBackend::healthOf(int channel, BusHealth *health)
{
    std::shared_ptr<Port> p = port(channel);
    QMutexLocker lock(&p->mutex);
    if (!p->open)
        return kInitialize;
    *health = p->health;
    return kOk;
}

} // namespace pcan
