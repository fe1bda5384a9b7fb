#pragma once

// A virtual CAN bus host speaking the line protocol of Qt's virtualcan plugin, which
// the bench can stop and start again: a bus that goes away for every node at once.
// (The plugin's own in-process server can never be stopped.)

#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace sim {

class BusServer : public QObject
{
    Q_OBJECT

public:
    explicit BusServer(QObject *parent = nullptr);
    ~BusServer() override;

    // False when the port is taken (another process hosts the bus).
    bool start(const QHostAddress &address, quint16 port);
    // Drops every node and stops listening.
    void stop();
    bool isListening() const;
    int clientCount() const { return m_clients.size(); }
    quint64 framesRelayed() const { return m_relayed; }

private:
    void accept();
    void read(QTcpSocket *socket);
    void forget(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    QList<QTcpSocket *> m_clients;
    quint64 m_relayed = 0;
};

} // namespace sim
