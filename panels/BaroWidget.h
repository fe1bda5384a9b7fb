#pragma once

// The tab of one 8-port pressure module: its configuration, its readings and eight live port plots.

#include "panels/ModulePanel.h"
#include "panels/PanelSupport.h"

#include <QWidget>

class Baro;
class CANControl;
class QLabel;
class QVBoxLayout;

namespace Ui {
class BaroWidget;
}

namespace vlp {
class PlotView;
}

class BaroWidget : public panels::ModulePanel
{
    Q_OBJECT

public:
    BaroWidget(CANControl *controller, quint16 sessionKey, QWidget *parent = nullptr);
    ~BaroWidget() override;

    // Binds the module's record and shows its configuration. Null detaches the panel:
    // from then on it neither reads nor writes a record and sends nothing, so the
    // window can remove the record while the tab (or a box of it) is still open.
    void setDevice(Baro *record);
    void detach() override;
    Baro *device() const { return m_device; }

    // Called by the window whenever the record has decoded a complete set of ports.
    void updateReadings();
    void rescalePlots();


public slots:
    void on__pbDefaults_clicked();
    void on__sbGraphScale_valueChanged(double arg1);
    void on__pbSetBaud_clicked();
    void on__pbSendConfig_clicked();
    void plot1DoubleClicked();
    void plot2DoubleClicked();
    void plot3DoubleClicked();
    void plot4DoubleClicked();
    void plot5DoubleClicked();
    void plot6DoubleClicked();
    void plot7DoubleClicked();
    void plot8DoubleClicked();
    void on__chkLiveTrace_toggled(bool checked);

private:
    void toggleConfiguration();
    void restartThrottles() override;

    Ui::BaroWidget *m_form;
    Baro *m_device = nullptr;
    QLabel *m_portLabels[8] = {};
    bool m_live = true;
    panels::ThrottleStamp m_lastRedraw;
    panels::ThrottleStamp m_lastTextPass;
    panels::ThrottleStamp m_lastLabelRefresh;
};
