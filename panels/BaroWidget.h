#pragma once

// The tab of one 8-port pressure module: its configuration, its readings and eight live port plots.

#include "panels/ModulePanel.h"

class Baro;
class QLabel;

namespace Ui {
class BaroWidget;
}

class BaroWidget : public panels::RecordPanel<Baro>
{
    Q_OBJECT

public:
    BaroWidget(CANControl *controller, quint16 sessionKey, QWidget *parent = nullptr);
    ~BaroWidget() override;

    // Shows the record's configuration too.
    void setDevice(Baro *record) override;

    // Called by the window whenever the record has decoded a complete set of ports.
    void updateReadings();
    void rescalePlots();

public slots:
    void on__pbDefaults_clicked();
    void on__sbGraphScale_valueChanged(double arg1);
    void on__pbSetBaud_clicked();
    void on__pbSendConfig_clicked();
    void on__chkLiveTrace_toggled(bool checked);

private:
    Ui::BaroWidget *m_form;
    QLabel *m_portLabels[8] = {};
    bool m_live = true;
    panels::ThrottleStamp m_lastRedraw;
    panels::ThrottleStamp m_lastTextPass;
    panels::ThrottleStamp m_lastLabelRefresh;
};
