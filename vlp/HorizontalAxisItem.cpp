#include "vlp/HorizontalAxisItem.h"

#include "vlp/VlpLogging.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vlp {

namespace {

// floor(min / step) x step, without dividing by a zero step (before any step exists).
double firstTickCandidate(double min, double step)
{
    if (!(step > 0.0) || !std::isfinite(step))
        return std::numeric_limits<double>::quiet_NaN();
    return std::floor(min / step) * step;
}

} // namespace

HorizontalAxisItem::HorizontalAxisItem(QWidget *parent)
    : CachedWidget(parent)
{
}

void HorizontalAxisItem::determineHeight()
{
    determineNiceTickStep();
    m_axisHeight = QFontMetrics(labelFont()).height() + 8;
}

void HorizontalAxisItem::setRange(double min, double max)
{
    if (min > max)
        std::swap(min, max);
    m_min = min;
    m_max = max;
    m_start = firstTickCandidate(m_min, m_step);
}

void HorizontalAxisItem::onZoom(double min, double max)
{
    setRange(min, max);
    determineNiceTickStep();
    updateAxis();
    update();
}

void HorizontalAxisItem::determineNiceTickStep()
{
    const double range = m_max - m_min;
    if (range > 0.0 && std::isfinite(range) && m_tickCount >= 2) {
        const double rough = range / (m_tickCount - 1);
        const double exponent = std::ceil(std::log10(rough) - 1.0);
        const double power = std::pow(10.0, exponent);
        m_step = std::ceil(rough / power) * power;
    } else {
        m_step = std::numeric_limits<double>::quiet_NaN();
    }
    m_decimals = range < 5.0 ? 2 : (range < 10.0 ? 1 : 0);
    m_start = firstTickCandidate(m_min, m_step);
    qCDebug(lcVlp) << "vlp::HorizontalAxisItem::determineNiceTickStep" << ": " << m_step
                   << " Start: " << m_start;
}

void HorizontalAxisItem::updateAxis()
{
    m_tickX.clear();
    if (size().isEmpty())
        return;

    // Each call draws the whole axis, so a new pixmap needs nothing more.
    fitCache();

    const double scaleWidth = width() - m_leftOffset;
    QPainter painter(&cache().pixmap());
    painter.setFont(labelFont());
    painter.fillRect(rect(), Qt::black);
    painter.setPen(QPen(QBrush(Qt::white), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const QFontMetrics metrics(labelFont());
    const double halfHeight = metrics.height() * 0.5;

    painter.drawLine(QPointF(0.0, 0.0), QPointF(width(), 0.0));

    const double range = m_max - m_min;
    if (!(m_step > 0.0) || !std::isfinite(m_start))
        return;

    // setRange() keeps the old step, so a much wider range could ask for millions of
    // ticks; more ticks than pixels show nothing more, so the count is capped there.
    // Each tick is computed from start rather than summed, so a step too small to
    // change a large time cannot stall the loop.
    const int maxTicks = std::max(0, static_cast<int>(scaleWidth)) + 2;
    for (int k = 0; k <= maxTicks; ++k) {
        const double tick = m_start + k * m_step;
        if (!(tick < m_max))
            break;
        if (tick > m_min) {
            const double x = ((tick - m_min) / range) * scaleWidth;
            m_tickX.append(x);
            const double px = m_leftOffset + x;
            const QString text = QString::number(tick, 'f', m_decimals);
            painter.drawLine(QPointF(px, 0.0), QPointF(px, 5.0));
            painter.drawText(QPointF(px - metrics.horizontalAdvance(text) * 0.5, halfHeight + 9.0),
                             text);
        }
    }
}

} // namespace vlp
