#include "vlp/PlotLabel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace vlp {

PlotLabel::PlotLabel(QWidget *parent)
    : QWidget(parent)
    , m_textFont(QStringLiteral("Sans Serif"), 8)
{
}

PlotLabel::~PlotLabel()
{
    delete m_pixmap;
}

void PlotLabel::setText(const QString &text)
{
    m_text = text;
    m_dirty = true;
}

void PlotLabel::setValue(double value)
{
    m_value = value;
    m_dirty = true;
}

void PlotLabel::setDecimals(int decimals)
{
    m_decimals = decimals;
    m_dirty = true;
}

void PlotLabel::setTextColor(const QColor &color)
{
    m_textColor = color;
    m_dirty = true;
}

void PlotLabel::setLabelFont(const QFont &font)
{
    m_textFont = font;
    m_dirty = true;
}

void PlotLabel::updateLabel()
{
    if (!m_dirty)
        return;
    // A label that has no size yet has nothing to draw on; it stays dirty and is
    // drawn once the row has placed it.
    if (size().isEmpty())
        return;

    if (m_pixmap && m_pixmap->size() != size()) {
        delete m_pixmap;
        m_pixmap = nullptr;
    }
    if (!m_pixmap)
        m_pixmap = new QPixmap(size());

    m_pixmap->fill(QColor(20, 20, 20, 160));

    QPainter painter(m_pixmap);
    painter.setFont(m_textFont);
    painter.setPen(m_textColor);
    // The font's whole line (ascent and descent) is centred, not the ascent alone:
    // the descenders need their room below the baseline.
    const QFontMetrics metrics(m_textFont);
    const double baseline = (height() - metrics.height()) * 0.5 + metrics.ascent();
    painter.drawText(QPointF(0.0, baseline), m_text);
    if (m_value < NoValue)
        painter.drawText(QPointF(120.0, baseline), QString::number(m_value, 'f', m_decimals));

    m_dirty = false;
}

void PlotLabel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit clicked();
}

void PlotLabel::paintEvent(QPaintEvent *)
{
    if (!m_pixmap)
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), *m_pixmap, rect());
}

} // namespace vlp
