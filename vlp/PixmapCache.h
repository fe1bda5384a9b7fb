#pragma once

#include <QPixmap>
#include <QSize>

namespace vlp {

// One cached drawing: a pixmap made for a size in device-independent pixels at a device
// pixel ratio, and whether what it holds still stands for what it should show. Being
// invalidated says the drawing is due; it is the owner's to redraw and clear the flag.
//
// A value: a copy shares the pixmap until one of the two is painted on, so holding the
// cache by value costs nothing as long as the owner paints through pixmap() in place.
class PixmapCache
{
public:
    PixmapCache() = default;

    // Whether a pixmap for this size and ratio would have to be made: none made yet, or
    // the one held was made for another size or ratio.
    bool needsRemake(const QSize &size, qreal ratio = 1.0) const;
    // Makes the pixmap for this size and ratio unless the one held fits, and says whether
    // it did. A pixmap made here holds undefined pixels, so it leaves the cache
    // invalidated; one kept keeps its pixels and its flag.
    bool ensure(const QSize &size, qreal ratio = 1.0);

    // False until ensure() first made a pixmap, then true.
    bool isAllocated() const { return m_allocated; }
    QSize size() const { return m_size; }
    qreal devicePixelRatio() const { return m_ratio; }
    // Holds size() * devicePixelRatio() device pixels.
    QPixmap &pixmap() { return m_pixmap; }
    const QPixmap &pixmap() const { return m_pixmap; }

    bool isInvalidated() const { return m_invalidated; }
    void setInvalidated(bool invalidated = true) { m_invalidated = invalidated; }

private:
    QPixmap m_pixmap;
    QSize m_size;
    qreal m_ratio = 1.0;
    bool m_allocated = false;
    bool m_invalidated = true;
};

} // namespace vlp
