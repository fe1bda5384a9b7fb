#include "panels/ModulePanel.h"

#include "vlp/PlotView.h"

namespace panels {

ModulePanel::ModulePanel(CANControl *controller, quint16 sessionKey, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sessionKey(sessionKey)
{
}

ModulePanel::~ModulePanel() = default;

void ModulePanel::setClockSource(PanelClock::Source source)
{
    m_clock.setSource(std::move(source));
    restartThrottles();
}

void ModulePanel::installPlots(QGroupBox *liveData)
{
    m_plotView = new vlp::PlotView(this);
    installPlotView(liveData, m_plotView);
}

void ModulePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_plotView->refresh();
    m_plotView->update();
}

} // namespace panels
