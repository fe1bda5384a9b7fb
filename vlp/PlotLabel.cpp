#include "vlp/PlotLabel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace vlp {

PlotLabel::PlotLabel(QWidget *parent)
    : CachedWidget(parent)
{
}

void PlotLabel::setText(const QString &text)
{
    m_text = text;
    cache().setInvalidated();
}

void PlotLabel::setValue(double value)
{
    m_value = value;
    cache().setInvalidated();
}

void PlotLabel::setDecimals(int decimals)
{
    m_decimals = decimals;
    cache().setInvalidated();
}

void PlotLabel::setTextColor(const QColor &color)
{
    m_textColor = color;
    cache().setInvalidated();
}

void PlotLabel::updateLabel()
{
    if (!cache().isInvalidated())
        return;
    // A label that has no size yet has nothing to draw on; it stays dirty and is
    // drawn once the row has placed it.
    if (size().isEmpty())
        return;

    fitCache();
    cache().pixmap().fill(QColor(20, 20, 20, 160));

    QPainter painter(&cache().pixmap());
    painter.setFont(labelFont());
    painter.setPen(m_textColor);
    // The font's whole line (ascent and descent) is centred, not the ascent alone:
    // the descenders need their room below the baseline.
    const QFontMetrics metrics(labelFont());
    const double baseline = (height() - metrics.height()) * 0.5 + metrics.ascent();
    painter.drawText(QPointF(0.0, baseline), m_text);
    if (m_value < NoValue)
        painter.drawText(QPointF(120.0, baseline), QString::number(m_value, 'f', m_decimals));

    cache().setInvalidated(false);
}

void PlotLabel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit clicked();
}

} // namespace vlp
