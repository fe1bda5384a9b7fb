#include "Bench.h"

#include "BusServer.h"
#include "FloodModule.h"
#include "ReplayModule.h"

#include <QCanBus>
#include <QTcpSocket>

#include <algorithm>

namespace sim {

Bench::Bench(QObject *parent) : QObject(parent)
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(2);
    connect(&m_ticker, &QTimer::timeout, this, &Bench::tick);
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_running && !m_dropped && !m_device)
            openDevice(nullptr);
    });
    m_restore.setSingleShot(true);
    connect(&m_restore, &QTimer::timeout, this, &Bench::restoreBus);
}

Bench::~Bench()
{
    stop();
    qDeleteAll(m_modules);
    qDeleteAll(m_replays);
}

void Bench::adopt(SimModule *module)
{
    module->setParent(nullptr);
    m_modules.append(module);
    module->attach([this](const QCanBusFrame &f) { return transmit(f); });
    module->setBusBitRate(m_busBitRate);
    if (m_running)
        module->powerUp(elapsedMs());
}

void Bench::setTickInterval(int ms)
{
    m_ticker.setInterval(qMax(1, ms));
}

void Bench::setBusBitRate(int index)
{
    m_busBitRate = index;
    for (SimModule *m : qAsConst(m_modules))
        m->setBusBitRate(index);
    // A flood is a node of this bus whatever its rate, never one cut off from it.
    if (index >= 0) {
        for (FloodModule *f : qAsConst(m_floods))
            f->setBitRateIndex(index);
    }
}

bool Bench::hostsBus() const
{
    return m_server && m_server->isListening();
}

bool Bench::isConnected() const
{
    return m_device && m_device->state() == QCanBusDevice::ConnectedState;
}

bool Bench::start(quint16 port, const QString &address, QString *why)
{
    if (m_running)
        stop();
    m_port = port;
    m_address = address;
    m_dropped = false;
    if (m_wantHost) {
        if (!m_server)
            m_server = new BusServer(this);
        m_server->start(QHostAddress(address), port);
    }
    if (!openDevice(why)) {
        if (m_server)
            m_server->stop();
        return false;
    }
    m_running = true;
    m_clock.start();
    for (SimModule *m : qAsConst(m_modules))
        m->powerUp(0);
    for (ReplayModule *r : qAsConst(m_replays))
        r->rewind();
    m_ticker.start();
    return true;
}

void Bench::stop()
{
    m_ticker.stop();
    m_reconnect.stop();
    m_restore.stop();
    m_running = false;
    m_errorFrames.clear();
    closeDevice();
    if (m_server)
        m_server->stop();
}

bool Bench::openDevice(QString *why)
{
    QString error;
    const QString url = QStringLiteral("tcp://%1:%2/can0").arg(m_address).arg(m_port);
    QCanBusDevice *device = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), url, &error);
    if (!device) {
        qCWarning(lcSim) << "cannot create the virtual bus device:" << error;
        if (why)
            *why = error;
        return false;
    }
    device->setParent(this);
    // Qt counts a frame with the error state indicator as CAN FD (see BusFaults.h):
    // without this the device refuses the bench's error frames.
    device->setConfigurationParameter(QCanBusDevice::CanFdKey, true);
    m_device = device;
    connect(device, &QCanBusDevice::framesReceived, this, &Bench::readFrames);
    connect(device, &QCanBusDevice::stateChanged, this, &Bench::deviceStateChanged);
    connect(device, &QCanBusDevice::errorOccurred, this, [device](QCanBusDevice::CanBusError) {
        qCInfo(lcSim) << "bus device:" << device->errorString();
    });
    if (!device->connectDevice()) {
        error = device->errorString();
        qCWarning(lcSim) << "cannot open the virtual bus:" << error;
        if (why)
            *why = error;
        m_device = nullptr;
        device->deleteLater();
        return false;
    }
    return true;
}

void Bench::closeDevice()
{
    if (!m_device)
        return;
    QCanBusDevice *device = m_device;
    m_device = nullptr;
    device->disconnect(this);
    if (device->state() != QCanBusDevice::UnconnectedState)
        device->disconnectDevice();
    device->deleteLater();
    if (m_connected) {
        m_connected = false;
        emit connectedChanged(false);
    }
}

void Bench::deviceStateChanged(QCanBusDevice::CanBusDeviceState state)
{
    const bool connected = state == QCanBusDevice::ConnectedState;
    if (connected && m_device) {
        // Small frames on a TCP link must not wait for delayed acknowledgements:
        // a bootloader's answer would lag every block by tens of milliseconds.
        const auto sockets = m_device->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    if (connected != m_connected) {
        m_connected = connected;
        qCInfo(lcSim) << (connected ? "on the bus" : "off the bus");
        emit connectedChanged(connected);
    }
    if (state == QCanBusDevice::UnconnectedState && m_device == sender()) {
        // The bus went away under us: wait for it to come back, as a module would.
        QCanBusDevice *device = m_device;
        m_device = nullptr;
        device->disconnect(this);
        device->deleteLater();
        if (m_running && !m_dropped && m_reconnectMs >= 0)
            m_reconnect.start(m_reconnectMs);
    }
}

void Bench::dropBus(int downMs)
{
    qCInfo(lcSim) << "the bus goes away" << (downMs >= 0 ? QStringLiteral("for %1 ms").arg(downMs) : QString());
    m_dropped = true;
    m_reconnect.stop();
    closeDevice();
    if (m_server)
        m_server->stop();
    if (downMs >= 0)
        m_restore.start(downMs);
}

void Bench::restoreBus()
{
    if (!m_running || !m_dropped)
        return;
    qCInfo(lcSim) << "the bus comes back";
    m_dropped = false;
    m_restore.stop();
    if (m_wantHost && m_server)
        m_server->start(QHostAddress(m_address), m_port);
    if (!openDevice(nullptr) && m_reconnectMs >= 0)
        m_reconnect.start(m_reconnectMs);
}

bool Bench::transmit(const QCanBusFrame &frame)
{
    if (!m_device || m_device->state() != QCanBusDevice::ConnectedState || !m_device->writeFrame(frame)) {
        ++m_lost;
        return false;
    }
    ++m_sent;
    return true;
}

void Bench::readFrames()
{
    QCanBusDevice *device = m_device;
    if (!device)
        return;
    const qint64 now = elapsedMs();
    while (device->framesAvailable() > 0) {
        const QCanBusFrame frame = device->readFrame();
        // Error frames from another bench report on the bus; they are nobody's command.
        if (!frame.isValid() || frame.frameType() != QCanBusFrame::DataFrame || frame.hasErrorStateIndicator())
            continue;
        ++m_received;
        const Frame f = Frame::from(frame);
        for (SimModule *m : qAsConst(m_modules))
            m->receive(f, now);
        // A module's reaction may have taken the bus away (a test's slot, a fault).
        if (m_device != device)
            return;
    }
}

void Bench::tick()
{
    const qint64 now = elapsedMs();
    sendDueErrorFrames(now);
    for (SimModule *m : qAsConst(m_modules))
        m->tick(now);
    for (ReplayModule *r : qAsConst(m_replays)) {
        if (r->isStarted() || isConnected())
            r->tick();
    }
}

void Bench::schedule(const QVector<busfaults::TimedReport> &reports)
{
    // Before the start the delays count from the start.
    const qint64 now = m_running ? elapsedMs() : 0;
    for (const busfaults::TimedReport &r : reports) {
        const qint64 at = now + r.atMs;
        // After any frame due at the same time, so frames keep their order.
        const auto pos = std::upper_bound(m_errorFrames.begin(), m_errorFrames.end(), at,
                                          [](qint64 t, const QPair<qint64, QCanBusFrame> &e) { return t < e.first; });
        m_errorFrames.insert(pos, qMakePair(at, busfaults::errorFrame(r.report)));
    }
}

void Bench::sendDueErrorFrames(qint64 nowMs)
{
    int n = 0;
    while (n < m_errorFrames.size() && m_errorFrames.at(n).first <= nowMs) {
        if (transmit(m_errorFrames.at(n).second))
            ++m_errorFramesSent;
        ++n;
    }
    m_errorFrames.remove(0, n);
}

void Bench::injectErrorBurst(int count, int spreadMs)
{
    qCInfo(lcSim) << "error burst of" << count << "frames";
    schedule(busfaults::errorBurst(count, spreadMs));
}

void Bench::injectBusOff()
{
    qCInfo(lcSim) << "bus-off";
    schedule({{0, busfaults::busOff()}});
}

void Bench::injectLostFrames(int count, int spreadMs)
{
    qCInfo(lcSim) << count << "receive overflows";
    schedule(busfaults::lostFrames(count, spreadMs));
}

FloodModule *Bench::addFlood(quint32 id, int framesPerSecond)
{
    if (id > kMaxExtendedId || framesPerSecond < FloodModule::kMinRate || framesPerSecond > FloodModule::kMaxRate)
        return nullptr;
    auto *flood = new FloodModule(id, framesPerSecond);
    if (m_busBitRate >= 0)
        flood->setBitRateIndex(m_busBitRate);
    m_floods.append(flood);
    return add(flood);
}

FloodModule *Bench::addFiller(quint32 id, int totalPerSecond)
{
    FloodModule *filler = addFlood(id, totalPerSecond);
    if (filler)
        filler->setTopUp([this, filler] { return m_sent - filler->framesSent(); });
    return filler;
}

ReplayModule *Bench::addReplay(ReplayModule *replay)
{
    replay->setParent(nullptr);
    replay->attach([this](const QCanBusFrame &f) { return transmit(f); });
    m_replays.append(replay);
    return replay;
}

quint64 Bench::floodFramesSent() const
{
    quint64 n = 0;
    for (const FloodModule *f : m_floods)
        n += f->framesSent();
    return n;
}

} // namespace sim
