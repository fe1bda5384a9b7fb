#pragma once

#include <QPointF>
#include <QRect>
#include <QVector>

#include <vector>

class QColor;
class QPainter;

namespace vlp {

// Rasterises a trace's wide line (square caps, bevel joins, no antialiasing) one pixel
// column at a time. A trace has one point per column, so what it covers in a column is
// a single run of rows: the run is found by sampling the stroke's outline at the
// column's centre, as the raster engine's fill does, and the whole trace is filled as
// a few hundred rectangles. The raster engine strokes a steep line as one span per
// row, and the outline of a long zigzag overlaps itself everywhere: a 2 px trace of a
// noisy signal costs it ten times what these rectangles do.
class TraceRaster
{
public:
    // Starts anew over the pixels of area (device pixels, as the painter's origin sees
    // them); nothing is lit outside it.
    void reset(const QRect &area);
    // Adds the stroke of the polyline through count points with a pen of this width.
    // Points that repeat the one before add nothing; a single point, or points all on
    // one spot, add a square of the pen's width around it, as a square cap would.
    void addPolyline(const QPointF *points, int count, double penWidth);

    bool isEmpty() const;
    // The rows lit in column x (top and bottom included), or false when none is.
    bool runAt(int x, int *top, int *bottom) const;
    // The lit pixels as rectangles, neighbouring columns with the same run merged.
    QVector<QRect> rects() const;
    // Fills the lit pixels in the colour, leaving the painter's pen and brush as they were.
    void fill(QPainter &painter, const QColor &color) const;

private:
    void addConvex(const QPointF *corners, int count);

    QRect m_area;
    // Per column of the area: the extent of the outline at the column's centre, empty
    // while top > bottom.
    std::vector<double> m_top;
    std::vector<double> m_bottom;
    int m_first = 0; // the columns touched so far, relative to the area's left
    int m_last = -1;
};

} // namespace vlp
