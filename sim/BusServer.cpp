#include "BusServer.h"

#include "FrameBytes.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace sim {

namespace {
// A node that never sends a line end must not grow our memory without end.
constexpr qint64 kMaxLine = 4096;
const char *const kInterfaces = "pavexInterfaces";

// "<id>#<flags>#<hex>": Qt's bus clients take a relayed line apart without looking,
// so only well-formed frames go on.
bool wellFormedFrame(const QByteArray &frame)
{
    const QList<QByteArray> parts = frame.split('#');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 10)
        return false;
    for (char c : parts[0]) {
        if (c < '0' || c > '9')
            return false;
    }
    for (char c : parts[1]) {
        if (!QByteArray("RXFBEL").contains(c))
            return false;
    }
    if (parts[2].size() % 2 != 0 || parts[2].size() > 128)
        return false;
    for (char c : parts[2]) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}
} // namespace

BusServer::BusServer(QObject *parent) : QObject(parent) {}

BusServer::~BusServer()
{
    stop();
}

bool BusServer::start(const QHostAddress &address, quint16 port)
{
    if (m_server)
        return m_server->isListening();
    m_server = new QTcpServer(this);
    if (!m_server->listen(address, port)) {
        qCInfo(lcSim) << "bus host: port" << port << "is taken:" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QTcpServer::newConnection, this, &BusServer::accept);
    qCInfo(lcSim) << "bus host listening on" << address.toString() << port;
    return true;
}

void BusServer::stop()
{
    if (!m_server)
        return;
    m_server->close();
    const QList<QTcpSocket *> clients = m_clients;
    m_clients.clear();
    for (QTcpSocket *socket : clients) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    delete m_server;
    m_server = nullptr;
    qCInfo(lcSim) << "bus host stopped";
}

bool BusServer::isListening() const
{
    return m_server && m_server->isListening();
}

void BusServer::accept()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // Relay each frame at once rather than batching small writes.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }
}

void BusServer::forget(QTcpSocket *socket)
{
    if (m_clients.removeOne(socket))
        socket->deleteLater();
}

void BusServer::read(QTcpSocket *socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxLine).trimmed();
        QStringList interfaces = socket->property(kInterfaces).toStringList();
        if (line.startsWith("connect:")) {
            interfaces.append(QString::fromLatin1(line.mid(8)));
            socket->setProperty(kInterfaces, interfaces);
            continue;
        }
        if (line.startsWith("disconnect:")) {
            interfaces.removeAll(QString::fromLatin1(line.mid(11)));
            socket->setProperty(kInterfaces, interfaces);
            socket->disconnectFromHost();
            return;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue; // not a frame line: dropped
        const QString channel = QString::fromLatin1(line.left(colon));
        if (!wellFormedFrame(line.mid(colon + 1)))
            continue;
        const QByteArray frame = line.mid(colon + 1) + '\n';
        for (QTcpSocket *other : qAsConst(m_clients)) {
            if (other == socket)
                continue;
            if (other->property(kInterfaces).toStringList().contains(channel))
                other->write(frame);
        }
        ++m_relayed;
    }
    if (!socket->canReadLine() && socket->bytesAvailable() >= kMaxLine)
        socket->abort();
}

} // namespace sim
