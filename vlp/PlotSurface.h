#pragma once

#include "vlp/PixmapCache.h"
#include "vlp/TraceRaster.h"

#include <QImage>
#include <QPair>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QVector>
#include <QWidget>

#include <vector>

namespace vlp {

class LinePlot;
class PlotLabel;

// The drawing area of one plot row: grid, traces, series labels, datum cursor and zoom
// selection, cached in pixmaps so that a repaint is a copy. It turns mouse input into a
// datum time and a visible time range and announces both so other rows can follow.
class PlotSurface : public QWidget
{
    Q_OBJECT

public:
    explicit PlotSurface(QWidget *parent = nullptr);
    ~PlotSurface() override;

    // Takes ownership of the series and gives it a label.
    void addSeries(LinePlot *series);
    int seriesCount() const { return m_entries.size(); }
    // Unchecked: the row validates the index before every use.
    LinePlot *series(int i) const { return m_entries.at(i).second; }
    PlotLabel *label(int i) const { return m_entries.at(i).first; }

    void setMargin(double margin);
    void setLineWidth(double width) { m_lineWidth = width; }
    void setPointsMode(bool on) { m_drawPoints = on; }
    void setTimeAxisAttached(bool attached);
    void setGridLines(int major, int minor);
    void setGridX(const QVector<double> &positions);
    // Sets both the full and the visible range, so any zoom is dropped.
    void setTimeRange(double min, double max);

    double margin() const { return m_margin; }
    double lineWidth() const { return m_lineWidth; }
    bool pointsMode() const { return m_drawPoints; }
    bool timeAxisAttached() const { return m_timeAxisAttached; }
    QVector<double> gridX() const { return m_gridX; }
    double fullMin() const { return m_fullMin; }
    double fullMax() const { return m_fullMax; }
    double viewMin() const { return m_viewMin; }
    double viewMax() const { return m_viewMax; }
    double datumTime() const { return m_datumTime; }
    bool isDragging() const { return m_dragging; }
    int dragStartX() const { return m_dragStartX; }
    int dragEndX() const { return m_dragEndX; }

    // Time under pixel column x of the visible range, clamped to that range.
    double timeAtX(double x) const;

    void updatePlot();
    // Redraws what of the grid changed: the horizontal lines after a new margin or line
    // count, and the vertical ones (drawn with the traces) after the time axis ticks moved.
    void updateGrid();
    void updateLabels();

signals:
    void zoom(double min, double max);
    void drag(int dragStart, int dragEnd);
    void dragEnd();
    void datum(double datumPos);
    void axisLabelClicked(int index);

public slots:
    // Mirrors of another row's actions: they change this surface only and emit nothing,
    // so rows wired to each other cannot echo.
    void onZoom(double min, double max);
    void onDrag(int dragStart, int dragEnd);
    void onDragEnd();
    void onDatum(double datumPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void onLabelClicked();

private:
    // Where each series' trace stands in the trace pixmap, so that a redraw which only
    // moved the time window forward can turn the ring and draw just the new samples.
    struct TraceState
    {
        qint64 next = 0; // running number (LinePlot::removedCount based) of the first sample not drawn
        double sum = 0.0;
        double count = 0.0;
        int lastColumn = 0;
        bool first = true;
        QPointF last; // the last point drawn, in surface coordinates
        QPointF lastDot; // and the centre of its dot in points mode
    };
    // Everything the drawn traces depend on besides the samples and the window start.
    struct TraceKey
    {
        QSize size;
        double span = 0.0;
        double margin = 0.0;
        double lineWidth = 0.0;
        bool points = false;
        QVector<const LinePlot *> series;
        QVector<double> ranges;
        QVector<QRgb> colors;
        QVector<double> gridX; // the vertical grid lines drawn, none without a time axis
        bool operator==(const TraceKey &other) const;
    };

    void ensurePixmaps();
    // Whether this surface holds a drawn grid that is what drawGrid() would draw for
    // `other` (the same size, margin and lines).
    bool hasSameGrid(const PlotSurface &other) const;
    void drawGrid();
    void findGridParts();
    QVector<double> shownGridX() const;
    void drawGridX(QPainter &painter);
    TraceKey currentTraceKey() const;
    bool scrollTraces();
    // The columns, in surface coordinates, that the traces continued after a scroll
    // may paint.
    QRect continuationStrip() const;
    // Lays an image of surface columns left onwards onto a ring (m_traces or m_shown).
    void layIntoRing(QPixmap &ring, const QImage &strip, int left);
    // Draws the part of a ring that shows in wanted (surface coordinates) there.
    void drawRing(QPainter &painter, const QPixmap &ring, const QRect &wanted) const;
    // Draws into painter, which maps surface coordinates; nothing outside target
    // (surface coordinates) is wanted.
    void drawTraces(QPainter &painter, double viewMin, double viewMax, bool continuing, const QRect &target);

    QVector<QPair<PlotLabel *, LinePlot *>> m_entries;
    QVector<double> m_gridX;
    double m_plotWidth = 0.0;
    double m_margin = 0.0;
    bool m_drawPoints = false;
    bool m_timeAxisAttached = false;
    // Invalidated while the grid is due for a redraw: a new margin or line count, or a
    // new pixmap.
    PixmapCache m_grid;
    // Invalidated until a full redraw leaves something a live tick can continue. A ring
    // of columns: surface column x is pixmap column (x + m_ringStart) mod its width, so
    // that a live tick moves the start instead of every pixel.
    PixmapCache m_traces;
    // The same ring laid on black, opaque: a repaint copies it and lays only the
    // parts of the grid that are not black under the traces again.
    PixmapCache m_shown;
    int m_ringStart = 0;
    int m_scrolledColumns = 0; // by the last scrollTraces()
    // The parts of the grid pixmap that are not plain black, found at each grid redraw:
    // a repaint fills black and copies only these.
    QVector<QRect> m_gridParts;
    double m_fullMin = 0.0;
    double m_fullMax = 0.0;
    int m_gridMajor = 0;
    int m_gridMinor = 0;
    double m_lineWidth = 1.0;
    double m_viewMin = 0.0;
    double m_viewMax = 0.0;
    int m_dragStartX = 0;
    int m_dragEndX = 0;
    bool m_dragging = false;
    bool m_zoomPressed = false;
    double m_datumTime = -1.0;

    // Not a QVector: one resized to nothing points at Qt's single static empty array,
    // and GCC, unable to rule out that the states written in drawTraces() land there,
    // warns in optimised builds (-Wstringop-overflow). std::vector shares no array.
    std::vector<TraceState> m_traceStates;
    // For each translucent series, the pixels of the trace pixmap its trace has painted
    // (an alpha mask, opaque where painted), so that a continued trace paints none of
    // them again. Null for opaque series, which may paint a pixel twice unseen.
    QVector<QImage> m_traceMasks;
    // Kept between redraws so its column buffers are not made anew for every trace.
    TraceRaster m_raster;
    TraceKey m_drawnKey;
    double m_drawnAnchor = 0.0;  // window start of the last full trace redraw
    qint64 m_drawnOffset = 0;    // whole columns scrolled since then
};

} // namespace vlp
