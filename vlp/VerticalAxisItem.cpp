#include "vlp/VerticalAxisItem.h"

#include "vlp/VlpLogging.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vlp {

VerticalAxisItem::VerticalAxisItem(QWidget *parent)
    : CachedWidget(parent)
{
}

void VerticalAxisItem::addScale()
{
    m_scales.append(Scale());
}

void VerticalAxisItem::selectScale(int i)
{
    if (!isValidScale(i))
        return;
    m_selected = i;
    cache().setInvalidated();
}

void VerticalAxisItem::setScaleColor(int i, const QColor &color)
{
    if (!isValidScale(i))
        return;
    m_scales[i].color = color;
    cache().setInvalidated();
}

void VerticalAxisItem::setScaleDecimals(int i, int decimals)
{
    if (!isValidScale(i))
        return;
    m_scales[i].decimals = decimals;
    cache().setInvalidated();
}

void VerticalAxisItem::setScaleRange(int i, double min, double max)
{
    if (!isValidScale(i))
        return;
    m_scales[i].min = min;
    m_scales[i].max = max;
    cache().setInvalidated();
}

void VerticalAxisItem::setMargin(double margin)
{
    m_margin = margin;
    cache().setInvalidated();
}

void VerticalAxisItem::setGridLines(int major, int minor)
{
    m_gridMajor = major;
    m_gridMinor = minor;
    cache().setInvalidated();
}

void VerticalAxisItem::determineSize()
{
    const QFontMetrics metrics(labelFont());
    int widest = 0;
    int lastHeight = 0;
    for (const Scale &s : qAsConst(m_scales)) {
        for (double v : {s.min, s.max}) {
            const QSize size = metrics.size(Qt::TextSingleLine, QString::number(v, 'f', s.decimals));
            widest = std::max(widest, size.width());
            lastHeight = size.height();
        }
    }
    m_labelSize = QSize(widest, lastHeight);
    qCDebug(lcVlp) << "vlp::VerticalAxisItem::determineSize" << ": " << m_labelSize;
}

int VerticalAxisItem::widthHint() const
{
    return m_labelSize.width() + 20;
}

void VerticalAxisItem::updateAxis()
{
    if (size().isEmpty())
        return; // nothing to draw on until the row gives the axis a size

    if (fitCache()) {
        // The pixmap covers the axis: nothing behind it needs painting first, and a
        // repaint of the row around it no longer reaches it (see below).
        setAttribute(Qt::WA_OpaquePaintEvent, true);
    }
    if (!cache().isInvalidated())
        return;

    const double w = width();
    const double h = height();
    double min = 0.0;
    double max = 0.0;
    int decimals = 0;
    QColor color;
    if (m_selected >= 0) {
        const Scale &s = m_scales.at(m_selected);
        min = s.min;
        max = s.max;
        decimals = s.decimals;
        color = s.color;
    }

    QPainter painter(&cache().pixmap());
    painter.fillRect(rect(), Qt::black);
    painter.setPen(QPen(QBrush(Qt::darkGray), 2.0, Qt::DashLine));
    painter.drawRect(QRectF(0.0, 0.0, w, h));

    // With fewer than two major rows there is no step between them; the surface draws
    // no grid then either, so the axis shows neither ticks nor labels.
    if (m_gridMajor >= 2) {
        const double majorStep = (h - 2.0 * m_margin - 1.0) / (m_gridMajor - 1);
        const double minorStep = majorStep / (std::max(m_gridMinor, 0) + 1);
        QPainterPath ticks;
        double y = 0.0;
        for (int i = 0; i < m_gridMajor; ++i) {
            ticks.moveTo(w, y + m_margin);
            ticks.lineTo(w - 12.0, y + m_margin);
            for (int k = 1; k <= m_gridMinor; ++k) {
                const double ym = y + m_margin + k * minorStep;
                ticks.moveTo(w, ym);
                ticks.lineTo(w - 5.0, ym);
            }
            if (i == m_gridMajor - 2)
                y = h - 2.0 * m_margin - 1.0;
            else
                y += majorStep;
        }
        painter.setPen(QPen(Qt::white, 1.0));
        painter.drawPath(ticks);

        if (m_selected >= 0) {
            painter.setPen(color);
            painter.setFont(labelFont());
            const QFontMetrics metrics(labelFont());
            for (int i = 0; i < m_gridMajor; ++i) {
                const double v = (i / (m_gridMajor - 1.0)) * (min - max) + max;
                const QString text = QString::number(v, 'f', decimals);
                const double x = w - 15.0 - metrics.horizontalAdvance(text);
                const double baseline =
                    i * majorStep + m_margin + metrics.height() * 0.5 - metrics.descent();
                painter.drawText(QPointF(x, baseline), text);
            }
        }
    }

    cache().setInvalidated(false);
    update();
}

void VerticalAxisItem::paintEvent(QPaintEvent *)
{
    if (!cache().isAllocated())
        return;
    QPainter painter(this);
    // Resized since the last axis redraw: the uncovered part shows the empty field.
    if (cache().size() != size())
        painter.fillRect(rect(), Qt::black);
    painter.drawPixmap(0, 0, cache().pixmap());
}

} // namespace vlp
