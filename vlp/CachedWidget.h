#pragma once

#include "vlp/PixmapCache.h"

#include <QFont>
#include <QWidget>

namespace vlp {

// A plot part whose drawing is kept in one pixmap of the widget's size: the owner
// redraws the cache when something changed, and a repaint is only a copy, so the live
// ticks never draw text in a paint event. Its text is drawn in its own label font.
class CachedWidget : public QWidget
{
    Q_OBJECT

public:
    const QFont &labelFont() const { return m_labelFont; }

protected:
    explicit CachedWidget(QWidget *parent = nullptr);

    // Marks the drawing due, as any change of what the drawing shows must.
    void setLabelFont(const QFont &font);

    PixmapCache &cache() { return m_cache; }
    const PixmapCache &cache() const { return m_cache; }
    // Gives the cache the widget's size unless it has it, and says whether it made a new
    // pixmap: one whose pixels are undefined, so the drawing is due.
    bool fitCache() { return m_cache.ensure(size()); }

    // Copies the part of the drawing the widget covers; nothing before the first drawing.
    void paintEvent(QPaintEvent *event) override;

private:
    QFont m_labelFont;
    PixmapCache m_cache;
};

} // namespace vlp
