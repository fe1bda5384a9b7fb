#include "vlp/CachedWidget.h"

#include <QPainter>

namespace vlp {

CachedWidget::CachedWidget(QWidget *parent)
    : QWidget(parent)
    , m_labelFont(QStringLiteral("Sans Serif"), 8)
{
}

void CachedWidget::setLabelFont(const QFont &font)
{
    m_labelFont = font;
    m_cache.setInvalidated();
}

void CachedWidget::paintEvent(QPaintEvent *)
{
    if (!m_cache.isAllocated())
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), m_cache.pixmap(), rect());
}

} // namespace vlp
