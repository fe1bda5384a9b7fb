#include "panels/ModulePanel.h"

#include "devices/Device.h"
#include "vlp/LinePlot.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotLabel.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <limits>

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

QVector<ReadingsSeries> ModulePanel::plottedSeries(ReadingsSpan span) const
{
    QVector<ReadingsSeries> out;
    for (int r = 0; m_plotView && r < m_plotView->plotCount(); ++r) {
        const vlp::PlotSurface *surface = m_plotView->plot(r)->surface();
        // Every row follows the others' zoom; each is still asked for its own window.
        const double from = surface->viewMin();
        const double to = surface->viewMax();
        for (int s = 0; s < surface->seriesCount(); ++s) {
            const vlp::LinePlot *plot = surface->series(s);
            ReadingsSeries series;
            series.column = surface->label(s)->text();
            for (int i = 0; i < plot->count(); ++i) {
                const double t = plot->times().at(i);
                if (span == ReadingsSpan::ShownWindow && !(t >= from && t <= to))
                    continue;
                series.times.append(t);
                series.values.append(plot->values().at(i));
            }
            out.append(series);
        }
    }
    return out;
}

ReadingsTable ModulePanel::plottedReadings(ReadingsSpan span, const QStringList &units) const
{
    QVector<ReadingsSeries> series = plottedSeries(span);
    for (int i = 0; i < series.size() && i < units.size(); ++i)
        series[i].column = columnName(series.at(i).column, units.at(i));
    return mergeReadings(series);
}

double ModulePanel::oldestPlottedTime() const
{
    double oldest = std::numeric_limits<double>::infinity();
    for (int r = 0; m_plotView && r < m_plotView->plotCount(); ++r) {
        const vlp::PlotSurface *surface = m_plotView->plot(r)->surface();
        for (int s = 0; s < surface->seriesCount(); ++s) {
            const vlp::LinePlot *plot = surface->series(s);
            if (plot->count() > 0)
                oldest = std::min(oldest, plot->times().first());
        }
    }
    return oldest;
}

void ModulePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_plotView->refresh();
    m_plotView->update();
}

} // namespace panels
