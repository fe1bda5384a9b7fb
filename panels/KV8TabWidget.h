#pragma once

// The tab of one 8-channel temperature module: its output mode, rate and identifier, its supply readings and eight live channel plots.

#include "panels/ModulePanel.h"
#include "panels/PanelSupport.h"

#include <QWidget>

class CANControl;
class KV8;
class QRadioButton;
class QVBoxLayout;

namespace Ui {
class KV8TabWidget;
}

namespace vlp {
class PlotView;
}

class KV8TabWidget : public panels::ModulePanel
{
    Q_OBJECT

public:
    KV8TabWidget(CANControl *controller, quint16 sessionKey, QWidget *parent = nullptr);
    ~KV8TabWidget() override;

    // Binds the module's record and shows its configuration. Null detaches the panel:
    // from then on it neither reads nor writes a record and sends nothing, so the
    // window can remove the record while the tab (or a box of it) is still open.
    void setDevice(KV8 *record);
    void detach() override;
    KV8 *device() const { return m_device; }

    // The output mode the radio buttons show and Send Config sends.
    quint8 selectedOutputMode() const { return m_selectedMode; }

    void updateModeControls();
    void rescalePlots();
    // Called by the window whenever the record has decoded a complete set of channels.
    void updateReadings();


public slots:
    void on__rbMode0_toggled(bool checked);
    void on__rbMode1_toggled(bool checked);
    void on__rbMode2_toggled(bool checked);
    void on__rbMode3_toggled(bool checked);
    void on__rbMode4_toggled(bool checked);
    void on__rbMode5_toggled(bool checked);
    void on__pbSendConfig_clicked();
    void on__sbGraphScale_editingFinished();
    void plot1DoubleClicked();
    void plot2DoubleClicked();
    void plot3DoubleClicked();
    void plot4DoubleClicked();
    void plot5DoubleClicked();
    void plot6DoubleClicked();
    void plot7DoubleClicked();
    void plot8DoubleClicked();
    void on__pbSetBaud_clicked();
    void on__sbScaleMin_editingFinished();
    void on__chkLiveTrace_toggled(bool checked);

private:
    void selectMode(quint8 mode, bool checked);
    void restartThrottles() override;
    QRadioButton *modeButton(int mode) const;

    Ui::KV8TabWidget *m_form;
    KV8 *m_device = nullptr;
    quint8 m_selectedMode = 0;
    bool m_live = true;
    panels::ThrottleStamp m_lastSample;
    panels::ThrottleStamp m_lastRedraw;
};
