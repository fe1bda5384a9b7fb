#include "vlp/TraceRaster.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vlp {

namespace {

constexpr double kNone = std::numeric_limits<double>::infinity();

// The pixels whose centre lies in (low, high]: a 1 px line on a whole row lights that
// row, like the raster engine's thin lines, and a 2 px one the row above it too.
int firstCentreAfter(double low)
{
    return static_cast<int>(std::floor(low - 0.5)) + 1;
}

int lastCentreAtOrBefore(double high)
{
    return static_cast<int>(std::floor(high - 0.5));
}

} // namespace

void TraceRaster::reset(const QRect &area)
{
    m_area = area;
    const size_t w = static_cast<size_t>(std::max(0, area.width()));
    m_top.assign(w, kNone);
    m_bottom.assign(w, -kNone);
    m_first = area.width();
    m_last = -1;
}

bool TraceRaster::isEmpty() const
{
    for (int c = m_first; c <= m_last; ++c) {
        int top = 0, bottom = 0;
        if (runAt(c + m_area.left(), &top, &bottom))
            return false;
    }
    return true;
}

void TraceRaster::addConvex(const QPointF *corners, int count)
{
    double xmin = corners[0].x(), xmax = xmin;
    for (int i = 1; i < count; ++i) {
        xmin = std::min(xmin, corners[i].x());
        xmax = std::max(xmax, corners[i].x());
    }
    // Columns whose centre lies in (xmin, xmax], clipped to the area.
    const int left = std::max(firstCentreAfter(std::max(xmin, m_area.left() - 1.0)), m_area.left());
    const int right = std::min(lastCentreAtOrBefore(std::min(xmax, m_area.right() + 2.0)), m_area.right());
    for (int c = left; c <= right; ++c) {
        const double cx = c + 0.5;
        double top = kNone, bottom = -kNone;
        for (int i = 0; i < count; ++i) {
            const QPointF &a = corners[i];
            const QPointF &b = corners[(i + 1) % count];
            if (a.x() == b.x()) {
                if (a.x() == cx) {
                    top = std::min({top, a.y(), b.y()});
                    bottom = std::max({bottom, a.y(), b.y()});
                }
                continue;
            }
            if (cx < std::min(a.x(), b.x()) || cx > std::max(a.x(), b.x()))
                continue;
            const double y = a.y() + (cx - a.x()) * ((b.y() - a.y()) / (b.x() - a.x()));
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        if (!(top <= bottom))
            continue;
        const size_t k = static_cast<size_t>(c - m_area.left());
        m_top[k] = std::min(m_top[k], top);
        m_bottom[k] = std::max(m_bottom[k], bottom);
        m_first = std::min(m_first, c - m_area.left());
        m_last = std::max(m_last, c - m_area.left());
    }
}

void TraceRaster::addPolyline(const QPointF *points, int count, double penWidth)
{
    if (count <= 0 || m_area.isEmpty())
        return;
    // A pen of no width draws as thin as the screen allows: one pixel.
    const double h = (penWidth > 0.0 && std::isfinite(penWidth) ? penWidth : 1.0) / 2.0;

    QVector<QPointF> distinct;
    distinct.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (distinct.isEmpty() || points[i] != distinct.constLast())
            distinct.append(points[i]);
    }
    if (distinct.size() == 1) {
        const QPointF p = distinct.constFirst();
        const QPointF square[4] = {p + QPointF(-h, -h), p + QPointF(h, -h), p + QPointF(h, h), p + QPointF(-h, h)};
        addConvex(square, 4);
        return;
    }

    const int last = distinct.size() - 2; // index of the last segment
    QPointF previousNormal;
    for (int i = 0; i <= last; ++i) {
        const QPointF a = distinct.at(i);
        const QPointF b = distinct.at(i + 1);
        const QPointF delta = b - a;
        const double length = std::hypot(delta.x(), delta.y());
        const QPointF d = delta / length;
        const QPointF n(-d.y() * h, d.x() * h);
        // Square caps reach half the pen past the ends of the whole line only.
        const QPointF from = i == 0 ? a - d * h : a;
        const QPointF to = i == last ? b + d * h : b;
        const QPointF quad[4] = {from + n, to + n, to - n, from - n};
        addConvex(quad, 4);
        if (i > 0) {
            // The bevel join: the corner between the two segments' edges, on both sides
            // (on the inner side it lies within the segments anyway).
            const QPointF outer[3] = {a, a + previousNormal, a + n};
            const QPointF inner[3] = {a, a - previousNormal, a - n};
            addConvex(outer, 3);
            addConvex(inner, 3);
        }
        previousNormal = n;
    }
}

bool TraceRaster::runAt(int x, int *top, int *bottom) const
{
    const int k = x - m_area.left();
    if (k < m_first || k > m_last)
        return false;
    const size_t i = static_cast<size_t>(k);
    if (!(m_top[i] <= m_bottom[i]))
        return false;
    // Far outside rows are clamped before they are converted, so no int overflows.
    const double low = std::max(m_top[i], m_area.top() - 2.0);
    const double high = std::min(m_bottom[i], m_area.bottom() + 2.0);
    const int t = std::max(firstCentreAfter(low), m_area.top());
    const int b = std::min(lastCentreAtOrBefore(high), m_area.bottom());
    if (t > b)
        return false;
    *top = t;
    *bottom = b;
    return true;
}

QVector<QRect> TraceRaster::rects() const
{
    QVector<QRect> out;
    int runTop = 0, runBottom = -1, runLeft = 0, runRight = -1;
    for (int k = m_first; k <= m_last + 1; ++k) {
        const int x = k + m_area.left();
        int top = 0, bottom = -1;
        const bool lit = k <= m_last && runAt(x, &top, &bottom);
        if (lit && runRight == x - 1 && top == runTop && bottom == runBottom) {
            runRight = x;
            continue;
        }
        if (runRight >= runLeft)
            out.append(QRect(QPoint(runLeft, runTop), QPoint(runRight, runBottom)));
        runLeft = x;
        runRight = lit ? x : x - 1;
        runTop = top;
        runBottom = bottom;
    }
    return out;
}

void TraceRaster::fill(QPainter &painter, const QColor &color) const
{
    const QVector<QRect> lit = rects();
    if (lit.isEmpty())
        return;
    const QPen pen = painter.pen();
    const QBrush brush = painter.brush();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(color, Qt::SolidPattern));
    painter.drawRects(lit);
    painter.setPen(pen);
    painter.setBrush(brush);
}

} // namespace vlp
