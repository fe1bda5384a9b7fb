#include "panels/ModulePanel.h"

#include "devices/Device.h"
#include "vlp/PlotView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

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

void ModulePanel::trackThrottles(std::initializer_list<ThrottleStamp *> throttles)
{
    m_throttles = throttles;
    restartThrottles();
}

void ModulePanel::restartThrottles()
{
    const qint64 now = m_clock.elapsedMs();
    for (ThrottleStamp *throttle : qAsConst(m_throttles))
        throttle->set(now);
}

void ModulePanel::toggleFoldingBox()
{
    if (m_foldingBox)
        m_foldingBox->setHidden(!m_foldingBox->isHidden());
}

void ModulePanel::plot1DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot2DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot3DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot4DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot5DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot6DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot7DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot8DoubleClicked() { toggleFoldingBox(); }

void ModulePanel::showIdentity(const Device &record, QLineEdit *canIdField, QComboBox *bitRate,
                               QLabel *version)
{
    canIdField->setText(canIdFieldText(record.canId));
    bitRate->setCurrentIndex(record.bitRateIndex);
    // In the panel's own translation context, as its other texts.
    version->setText(QCoreApplication::translate(metaObject()->className(), "Version %1")
                         .arg(double(record.firmwareVersion), 0, 'f', 2));
}

void ModulePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_plotView->refresh();
    m_plotView->update();
}

} // namespace panels
