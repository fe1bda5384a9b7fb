#pragma once

// The tab of one IMU: its ranges, mode and filters, its zeroing, and live plots of three accelerations and three rates.

#include "panels/ModulePanel.h"

class IMU;

namespace Ui {
class IMUTabWidget;
}

class IMUTabWidget : public panels::RecordPanel<IMU>
{
    Q_OBJECT

public:
    IMUTabWidget(CANControl *controller, quint16 sessionKey, QWidget *parent = nullptr);
    ~IMUTabWidget() override;

    // Bound once the record's configuration is complete; Set, Send Configuration and
    // Zero IMU work only while a record is bound.
    void setDevice(IMU *record) override;

    // Called by the window with the record's values after each decoded data frame.
    void accelerationsReceived(double lateral, double longitudinal, double vertical);
    void ratesReceived(double yaw, double pitch, double roll);

    void rescalePlots(int accelerometerRange, int gyroscopeRange);

    // The six rows as plotted: "Lateral (g)", "Longitude (g)", "Vertical (g)", "Yaw (°/s)", "Pitch (°/s)", "Roll (°/s)".
    panels::ReadingsTable readings(panels::ReadingsSpan span) const override;

public slots:
    void on__pbSetBaud_clicked();
    void on__pbDefaults_clicked();
    void on__pbZeroIMU_clicked();
    void on__pbSendConfig_clicked();
    // The ninth plot's, like the others' (ModulePanel).
    void plot9DoubleClicked();
    void on__chkStreamActive_toggled(bool checked);

protected:
    // Save and load: the fields Send Config sends, and Send Config itself.
    const Device *boundRecord() const override;
    QVector<panels::ConfigField> configurationFields() const override;
    void sendFormConfiguration() override { on__pbSendConfig_clicked(); }

private:
    void enableModuleButtons(bool enabled);
    // After Send Configuration: what the module's replies must show for it to be taken.
    void awaitConfiguration();

    Ui::IMUTabWidget *m_form;
    bool m_live = true;
    panels::ThrottleStamp m_lastRedraw;
    panels::ThrottleStamp m_lastRateSample;
    panels::ThrottleStamp m_lastAccelerationSample;
};
