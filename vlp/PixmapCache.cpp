#include "vlp/PixmapCache.h"

#include <cmath>

namespace vlp {

namespace {

// A ratio that is not a positive number would give the pixmap no sensible size, and as
// it never compares equal to itself, a pixmap made anew on every call: it counts as 1.
qreal usableRatio(qreal ratio)
{
    return ratio > 0.0 && std::isfinite(ratio) ? ratio : 1.0;
}

} // namespace

bool PixmapCache::needsRemake(const QSize &size, qreal ratio) const
{
    return !m_allocated || size != m_size || !qFuzzyCompare(usableRatio(ratio), m_ratio);
}

bool PixmapCache::ensure(const QSize &size, qreal ratio)
{
    if (!needsRemake(size, ratio))
        return false;
    m_ratio = usableRatio(ratio);
    m_size = size;
    // The old pixmap goes first, so that a resize never holds both.
    m_pixmap = QPixmap();
    m_pixmap = QPixmap(size * m_ratio);
    m_pixmap.setDevicePixelRatio(m_ratio);
    m_allocated = true;
    m_invalidated = true;
    return true;
}

} // namespace vlp
