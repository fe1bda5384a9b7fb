#pragma once

// The tab of one 8-channel temperature module: its output mode, rate and identifier, its supply readings and eight live channel plots.

#include "panels/ModulePanel.h"

class KV8;
class QRadioButton;

namespace Ui {
class KV8TabWidget;
}

class KV8TabWidget : public panels::RecordPanel<KV8>
{
    Q_OBJECT

public:
    KV8TabWidget(CANControl *controller, quint16 sessionKey, QWidget *parent = nullptr);
    ~KV8TabWidget() override;

    // Shows the record's configuration too.
    void setDevice(KV8 *record) override;

    // The output mode the radio buttons show and Send Config sends.
    quint8 selectedOutputMode() const { return m_selectedMode; }

    void updateModeControls();
    void rescalePlots();
    // Called by the window whenever the record has decoded a complete set of channels.
    void updateReadings();

    // The eight channels as plotted: "Port N (°C)", or "(mV)" for sets plotted in the millivolt mode.
    panels::ReadingsTable readings(panels::ReadingsSpan span) const override;

public slots:
    void on__rbMode0_toggled(bool checked);
    void on__rbMode1_toggled(bool checked);
    void on__rbMode2_toggled(bool checked);
    void on__rbMode3_toggled(bool checked);
    void on__rbMode4_toggled(bool checked);
    void on__rbMode5_toggled(bool checked);
    void on__pbSendConfig_clicked();
    void on__sbGraphScale_editingFinished();
    void on__pbSetBaud_clicked();
    void on__sbScaleMin_editingFinished();
    void on__chkLiveTrace_toggled(bool checked);

protected:
    // Save and load: the fields Send Config sends, and Send Config itself.
    const Device *boundRecord() const override;
    QVector<panels::ConfigField> configurationFields() const override;
    void sendFormConfiguration() override { on__pbSendConfig_clicked(); }

private:
    void selectMode(quint8 mode, bool checked);
    QRadioButton *modeButton(int mode) const;

    Ui::KV8TabWidget *m_form;
    quint8 m_selectedMode = 0;
    bool m_live = true;
    // °C or mV, as the plotted sets were taken.
    panels::UnitHistory m_plottedUnits;
    panels::ThrottleStamp m_lastSample;
    panels::ThrottleStamp m_lastRedraw;
};
