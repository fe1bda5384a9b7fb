#pragma once

// What every module panel has: the bus it sends on and its session key, its plots and
// the clock they run on, a fresh drawing when the tab comes up, and the promise to
// let go of its record.

#include "panels/DevicePanel.h"
#include "panels/PanelSupport.h"

#include <QWidget>

class CANControl;
class QGroupBox;

namespace vlp {
class PlotView;
}

namespace panels {

class ModulePanel : public QWidget, public DevicePanel
{
    Q_OBJECT

public:
    ~ModulePanel() override;

    vlp::PlotView *plotView() const { return m_plotView; }
    // Replaces the panel's time base; every throttle restarts at the new time.
    void setClockSource(PanelClock::Source source);

protected:
    ModulePanel(CANControl *controller, quint16 sessionKey, QWidget *parent);

    // Puts the panel's plot view, alone, into its live-data group box.
    void installPlots(QGroupBox *liveData);
    // Every throttle starts again at the clock's present time.
    virtual void restartThrottles() = 0;

    // A hidden tab keeps its samples but skips drawing them; shown, it draws afresh.
    void showEvent(QShowEvent *event) override;

    CANControl *const m_controller;
    const quint16 m_sessionKey;
    PanelClock m_clock;
    vlp::PlotView *m_plotView = nullptr;
};

} // namespace panels
