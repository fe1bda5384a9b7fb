#pragma once

// The tab of one IMU: its ranges, mode and filters, its zeroing, and live plots of three accelerations and three rates.

#include "panels/ModulePanel.h"
#include "panels/PanelSupport.h"

#include <QWidget>

class CANControl;
class IMU;
class QVBoxLayout;

namespace Ui {
class IMUTabWidget;
}

namespace vlp {
class PlotView;
}

class IMUTabWidget : public panels::ModulePanel
{
    Q_OBJECT

public:
    IMUTabWidget(CANControl *controller, quint16 sessionKey, QWidget *parent = nullptr);
    ~IMUTabWidget() override;

    // Binds the module's record once its configuration is complete and shows it; Set,
    // Send Configuration and Zero IMU work only while a record is bound. Null detaches
    // the panel so the window can remove the record while the tab is still open.
    void setDevice(IMU *record);
    void detach() override;
    IMU *device() const { return m_device; }

    // Called by the window with the record's values after each decoded data frame.
    void accelerationsReceived(double lateral, double longitudinal, double vertical);
    void ratesReceived(double yaw, double pitch, double roll);

    void rescalePlots(int accelerometerRange, int gyroscopeRange);


public slots:
    void on__pbSetBaud_clicked();
    void on__pbDefaults_clicked();
    void on__pbZeroIMU_clicked();
    void on__pbSendConfig_clicked();
    void plot1DoubleClicked();
    void plot2DoubleClicked();
    void plot3DoubleClicked();
    void plot4DoubleClicked();
    void plot5DoubleClicked();
    void plot6DoubleClicked();
    void plot7DoubleClicked();
    void plot8DoubleClicked();
    void plot9DoubleClicked();
    void on__chkStreamActive_toggled(bool checked);

private:
    void toggleConfiguration();
    void restartThrottles() override;
    void enableModuleButtons(bool enabled);

    Ui::IMUTabWidget *m_form;
    bool m_live = true;
    IMU *m_device = nullptr;
    panels::ThrottleStamp m_lastRedraw;
    panels::ThrottleStamp m_lastRateSample;
    panels::ThrottleStamp m_lastAccelerationSample;
};
