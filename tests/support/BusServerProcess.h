#pragma once

// Runs the stand-alone virtual bus (pavex-test-busserver) on a port for one test.

#include <QCanBus>
#include <QCanBusDevice>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

class BusServerProcess
{
public:
    explicit BusServerProcess(quint16 port) : m_port(port) {}
    ~BusServerProcess() { stop(); }

    // Starts the server and waits until it accepts connections.
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PAVEX_TEST_BUSSERVER), {QString::number(m_port)});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // Kills the server the hard way, as a crash or a pulled cable would.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    quint16 port() const { return m_port; }

    // Another node on this bus: a Qt virtual CAN device, connected, for the caller to
    // delete. Null, with `why` (when given) saying what failed, if it cannot be made or
    // does not connect.
    QCanBusDevice *connectPeer(QString *why)
    {
        QCanBusDevice *peer = QCanBus::instance()->createDevice(
            QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(m_port), why);
        if (!peer)
            return nullptr;
        const bool connected = peer->connectDevice()
            && QTest::qWaitFor([peer] { return peer->state() == QCanBusDevice::ConnectedState; });
        if (!connected) {
            if (why)
                *why = QStringLiteral("the peer did not connect: %1").arg(peer->errorString());
            delete peer;
            return nullptr;
        }
        return peer;
    }

private:
    quint16 m_port;
    QProcess m_process;
};
