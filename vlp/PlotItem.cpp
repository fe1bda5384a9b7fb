#include "vlp/PlotItem.h"

#include "vlp/LinePlot.h"
#include "vlp/PlotLabel.h"
#include "vlp/PlotSurface.h"
#include "vlp/VerticalAxisItem.h"

#include <QFontMetrics>

#include <algorithm>

namespace vlp {

namespace {
constexpr int kInitialAxisWidth = 70;
}

PlotItem::PlotItem(QWidget *parent)
    : QWidget(parent)
    , m_surface(nullptr)
    , m_axis(nullptr)
    // The family does not exist on any system; the font falls back, so text sizes are
    // whatever the fallback gives and are always measured, never assumed.
    , m_labelFont(QStringLiteral("San Serif"), 8)
{
    m_axis = new VerticalAxisItem(this);
    m_surface = new PlotSurface(this);
    connect(m_surface, &PlotSurface::axisLabelClicked, this, &PlotItem::onAxisLabelClicked);
    m_axis->setGeometry(0, 0, kInitialAxisWidth, height());
    m_surface->setGeometry(kInitialAxisWidth, 0, width() - kInitialAxisWidth, height());
}

LinePlot *PlotItem::addSeries()
{
    auto *series = new LinePlot;
    m_surface->addSeries(series);
    m_axis->addScale();
    return series;
}

int PlotItem::seriesCount() const
{
    return m_surface->seriesCount();
}

bool PlotItem::isValidSeries(int series) const
{
    return series >= 0 && series < m_surface->seriesCount();
}

void PlotItem::addSample(int series, double time, double value, bool updateLabel)
{
    if (!isValidSeries(series))
        return;
    m_surface->series(series)->addSample(time, value);
    if (updateLabel)
        m_surface->label(series)->setValue(value);
}

void PlotItem::setSeriesRange(int series, double min, double max)
{
    if (series < 0 || series >= m_axis->scaleCount())
        return;
    m_axis->setScaleRange(series, min, max);
    m_surface->series(series)->setRange(min, max);
}

void PlotItem::setSeriesDecimals(int series, int decimals)
{
    if (!isValidSeries(series))
        return;
    m_surface->label(series)->setDecimals(decimals);
    m_axis->setScaleDecimals(series, decimals);
}

void PlotItem::setSeriesColor(int series, const QColor &color)
{
    if (!isValidSeries(series))
        return;
    m_surface->series(series)->setColor(color);
    m_surface->label(series)->setTextColor(color);
    m_axis->setScaleColor(series, color);
}

void PlotItem::setSeriesLabel(int series, const QString &text)
{
    if (!isValidSeries(series))
        return;
    m_surface->label(series)->setText(text);
}

void PlotItem::selectAxisSeries(int series)
{
    m_axis->selectScale(series);
}

void PlotItem::setGridLines(int major, int minor)
{
    m_axis->setGridLines(major, minor);
    m_surface->setGridLines(major, minor);
}

void PlotItem::setMargin(double margin)
{
    m_margin = margin;
    m_surface->setMargin(margin);
    m_axis->setMargin(margin);
}

void PlotItem::setPointsMode(bool on)
{
    m_drawPoints = on;
    m_surface->setPointsMode(on);
}

void PlotItem::setLineWidth(double width)
{
    m_surface->setLineWidth(width);
}

void PlotItem::setTimeRange(double min, double max)
{
    m_surface->setTimeRange(min, max);
}

void PlotItem::setTimeAxisAttached(bool attached)
{
    m_surface->setTimeAxisAttached(attached);
}

void PlotItem::trimBefore(double time)
{
    for (int i = 0; i < m_surface->seriesCount(); ++i)
        m_surface->series(i)->removeBefore(time);
}

void PlotItem::refresh()
{
    m_surface->updateLabels();
    m_surface->updatePlot();
    m_axis->updateAxis();
}

void PlotItem::layoutLabels()
{
    m_surface->setPointsMode(m_drawPoints);
    m_axis->determineSize();
    m_valueAxisWidth = m_axis->widthHint();
    relayout();

    const int lineHeight = QFontMetrics(m_labelFont).height() + 3;
    for (int i = 0; i < m_surface->seriesCount(); ++i) {
        PlotLabel *label = m_surface->label(i);
        label->setLabelFont(m_labelFont);
        label->move(5, static_cast<int>(i * lineHeight + m_margin));
        label->resize(m_labelWidth, lineHeight);
    }
}

void PlotItem::updateAxisWidth()
{
    m_axis->determineSize();
    m_valueAxisWidth = m_axis->widthHint();
    relayout();
}

void PlotItem::setAxisWidth(int width)
{
    m_valueAxisWidth = width;
    relayout();
}

void PlotItem::relayout()
{
    m_axis->resize(std::max(0, m_valueAxisWidth), height());
    m_surface->move(m_valueAxisWidth, 0);
    m_surface->resize(std::max(0, width() - m_valueAxisWidth), height());
}

void PlotItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
    m_surface->updateLabels();
    m_surface->updatePlot();
    m_axis->updateAxis();
    update();
}

void PlotItem::onAxisLabelClicked(int idx)
{
    m_axis->selectScale(idx);
    m_axis->updateAxis();
    m_axis->update();
}

} // namespace vlp
