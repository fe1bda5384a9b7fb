#pragma once

// The main window: the bus-control tab, the connection state, and (with the
// discovery code) one tab per module found on the bus.

#include "can/CANMessage.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <QVector>

class CANControl;

namespace Ui {
class Manager;
}

class Manager : public QMainWindow
{
    Q_OBJECT

public:
    explicit Manager(QWidget *parent = nullptr);
    ~Manager() override;

    // The four per-family discovery keys: pressure module, temperature module,
    // IMU, current board.
    quint16 sessionKey(int family) const;
    bool isConnected() const { return m_connected; }
    CANControl *controller() const { return m_controller; }

private slots:
    void on__pbCANChannelsRefresh_clicked();
    void on__pbCANEnable_clicked();
    void on__cmbPCanBaud_currentIndexChanged(int index);
    void canError(int bus, QString err);
    void canMessage(int bus, CANMessage msg);
    void canQuit();
    void onDiscoveryTimer();
    void onTimeoutTimer();
    void tabCloseRequested(int index);
    void serialNumberChanged(int sn);
    void adapterChanged();
    void flashWidgetTimedout();
    void flashWidgetUpdateTitle(QString t);
    void on_actRevisionInfo_triggered();

private:
    void releaseConnection();
    double now() const;

    Ui::Manager *m_form = nullptr;
    CANControl *m_controller = nullptr;
    bool m_connected = false;
    quint8 m_discoveryStep = 0;
    quint16 m_sessionKey[4] = {};
    int m_currentChannel = 0;
    QElapsedTimer m_mainClock;
    QTimer m_discoveryTimer;
    QTimer m_timeoutTimer;
    QVector<quint16> m_warnedImuSerials;
    QVector<quint16> m_warnedKv8Serials;
    QVector<quint16> m_warnedBaroSerials;
};
