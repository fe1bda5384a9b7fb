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

    // The eight ports as plotted: "Port N (kPa)", or "(V)" for sets plotted in voltage mode.
    panels::ReadingsTable readings(panels::ReadingsSpan span) const override;

public slots:
    void on__pbDefaults_clicked();
    void on__sbGraphScale_valueChanged(double arg1);
    void on__pbSetBaud_clicked();
    void on__pbSendConfig_clicked();
    void on__chkLiveTrace_toggled(bool checked);

protected:
    // Save and load: the fields Send Config sends, and Send Config itself.
    const Device *boundRecord() const override;
    QVector<panels::ConfigField> configurationFields() const override;
    void sendFormConfiguration() override { on__pbSendConfig_clicked(); }

private:
    Ui::BaroWidget *m_form;
    QLabel *m_portLabels[8] = {};
    bool m_live = true;
    // kPa or V, as the plotted sets were taken.
    panels::UnitHistory m_plottedUnits;
    panels::ThrottleStamp m_lastRedraw;
    panels::ThrottleStamp m_lastTextPass;
    panels::ThrottleStamp m_lastLabelRefresh;
};
