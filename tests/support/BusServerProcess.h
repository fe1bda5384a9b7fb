#pragma once

// Runs the stand-alone virtual bus (pavex-test-busserver) on a port for one test.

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

private:
    quint16 m_port;
    QProcess m_process;
};
