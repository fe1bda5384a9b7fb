#include "vlp/PlotSurface.h"

#include "vlp/LinePlot.h"
#include "vlp/PlotLabel.h"
#include "vlp/TraceRaster.h"
#include "vlp/VlpLogging.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vlp {

namespace {

// Trace points far outside the row are pulled in to this distance: it changes nothing
// visible, but keeps huge values from reaching the rasteriser's fixed-point range.
constexpr double kFarOutside = 100000.0;

bool isUsableSpan(double span)
{
    return span > 0.0 && std::isfinite(span);
}

// Moves a trace mask left by d columns (0 < d < width), as the trace pixmap moves.
void scrollMaskLeft(QImage &mask, int d)
{
    const size_t pixel = static_cast<size_t>(mask.depth() / 8);
    const size_t kept = static_cast<size_t>(mask.width() - d) * pixel;
    const size_t cleared = static_cast<size_t>(d) * pixel;
    for (int y = 0; y < mask.height(); ++y) {
        uchar *line = mask.scanLine(y);
        std::memmove(line, line + cleared, kept);
        std::memset(line + kept, 0, cleared);
    }
}

// Every surface there is, so that one can take another's grid (see drawGrid). Only
// ever touched on the GUI thread, as widgets are.
std::vector<const PlotSurface *> &liveSurfaces()
{
    static std::vector<const PlotSurface *> surfaces;
    return surfaces;
}

} // namespace

PlotSurface::PlotSurface(QWidget *parent)
    : QWidget(parent)
{
    qCDebug(lcVlp) << "DPR: " << devicePixelRatioF();
    liveSurfaces().push_back(this);
}

PlotSurface::~PlotSurface()
{
    std::vector<const PlotSurface *> &surfaces = liveSurfaces();
    surfaces.erase(std::remove(surfaces.begin(), surfaces.end(), this), surfaces.end());
    for (const auto &entry : qAsConst(m_entries)) {
        delete entry.second;
        delete entry.first;
    }
    m_entries.clear();
}

void PlotSurface::addSeries(LinePlot *series)
{
    auto *label = new PlotLabel(this);
    connect(label, &PlotLabel::clicked, this, &PlotSurface::onLabelClicked);
    // Shown explicitly so a series added to a surface already on screen gets its label.
    label->show();
    m_entries.append(qMakePair(label, series));
}

void PlotSurface::setMargin(double margin)
{
    m_margin = margin;
    // The grid must follow, or it would no longer meet the value axis ticks.
    m_grid.setInvalidated();
}

void PlotSurface::setTimeAxisAttached(bool attached)
{
    m_timeAxisAttached = attached;
}

void PlotSurface::setGridLines(int major, int minor)
{
    m_gridMajor = major;
    m_gridMinor = minor;
    m_grid.setInvalidated();
}

void PlotSurface::setGridX(const QVector<double> &positions)
{
    // Drawn with the traces, not into the cached grid: a scrolling time axis moves
    // them on every refresh, and redrawing the whole grid each time would cost more
    // than the traces themselves.
    m_gridX = positions;
}

void PlotSurface::setTimeRange(double min, double max)
{
    if (min > max)
        std::swap(min, max);
    m_fullMin = m_viewMin = min;
    m_fullMax = m_viewMax = max;
}

double PlotSurface::timeAtX(double x) const
{
    const double fraction = m_plotWidth > 0.0 ? x / m_plotWidth : 0.0;
    const double t = fraction * (m_viewMax - m_viewMin) + m_viewMin;
    qCDebug(lcVlp) << "Time: " << t;
    if (m_viewMin > t)
        return m_viewMin;
    return std::min(m_viewMax, t);
}

void PlotSurface::updateLabels()
{
    for (const auto &entry : qAsConst(m_entries))
        entry.first->updateLabel();
}

void PlotSurface::ensurePixmaps()
{
    // At a ratio of 1 whatever the screen's: a live tick turns the trace rings, and
    // scrolls their masks, by whole columns of the surface, which must be whole pixmap
    // columns.
    m_traces.ensure(size(), 1.0);
    m_shown.ensure(size(), 1.0);
    m_grid.ensure(size(), 1.0);
    // From now on the grid covers the whole surface: what lies behind it (the
    // row, the group box) need not be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void PlotSurface::updateGrid()
{
    // The vertical lines are part of the trace pixmap: ticks that moved redraw it, and
    // with it whatever else of the grid is due.
    if (m_traces.isAllocated() && m_drawnKey.gridX != shownGridX()) {
        updatePlot();
        return;
    }
    if (m_grid.isInvalidated() && m_grid.isAllocated()) {
        drawGrid();
        update();
    }
}

bool PlotSurface::hasSameGrid(const PlotSurface &other) const
{
    // What drawGrid's pixels depend on.
    return m_grid.isAllocated() && !m_grid.isInvalidated()
        && m_grid.pixmap().size() == other.m_grid.pixmap().size()
        && m_grid.devicePixelRatio() == other.m_grid.devicePixelRatio() && m_margin == other.m_margin
        && m_gridMajor == other.m_gridMajor && m_gridMinor == other.m_gridMinor;
}

void PlotSurface::drawGrid()
{
    // The rows of a panel share their size, margin and lines, so their grids are the
    // same pixels: the first row to redraw (after a resize, say) draws the grid, the
    // others take a copy of it, which shares the pixels until either is drawn on again.
    for (const PlotSurface *other : liveSurfaces()) {
        if (other != this && other->hasSameGrid(*this)) {
            m_grid.pixmap() = other->m_grid.pixmap();
            m_gridParts = other->m_gridParts;
            m_grid.setInvalidated(false);
            return;
        }
    }

    QPixmap &pixmap = m_grid.pixmap();
    const double w = pixmap.width();
    const double h = pixmap.height();
    pixmap.fill(Qt::black);

    QPainter painter(&pixmap);
    // The horizontal lines first, and only as far as kGridTile columns (and a little
    // more, so that no line's end falls inside): their dashes and dots repeat every 6
    // and 3 columns from the left edge, so those columns, tiled, are the whole lines.
    // Dashing a line as long as the surface is wide costs more than the rest of a
    // redraw. The frame goes on last; lines and frame are one colour, so the order
    // changes no pixel.
    constexpr int kGridTile = 48;
    const double lineEnd = std::min(w, kGridTile + 6.0);
    if (m_gridMajor >= 2) {
        painter.setFont(font());
        painter.setRenderHint(QPainter::Antialiasing, false);

        const double majorStep = (h - 2.0 * m_margin - 1.0) / (m_gridMajor - 1);
        const double minorStep = majorStep / (std::max(m_gridMinor, 0) + 1);
        QVector<QLineF> majors;
        QVector<QLineF> minors;
        double y = 0.0;
        for (int i = 0; i < m_gridMajor; ++i) {
            majors.append(QLineF(0.0, y + m_margin, lineEnd, y + m_margin));
            for (int k = 1; k <= m_gridMinor; ++k) {
                const double ym = y + m_margin + k * minorStep;
                minors.append(QLineF(0.0, ym, lineEnd, ym));
            }
            // The last major line is snapped to the bottom row so that rounding in the
            // step cannot leave it a pixel short.
            if (i == m_gridMajor - 2)
                y = h - 2.0 * m_margin - 1.0;
            else
                y += majorStep;
        }
        QPen pen(QBrush(Qt::darkGray), 1.0, Qt::DashLine);
        painter.setPen(pen);
        painter.drawLines(majors);
        if (m_gridMinor >= 1) {
            pen.setStyle(Qt::DotLine);
            painter.setPen(pen);
            painter.drawLines(minors);
        }
        if (w > kGridTile) {
            const QPixmap tile = pixmap.copy(QRect(0, 0, kGridTile, pixmap.height()));
            painter.drawTiledPixmap(QRectF(kGridTile, 0.0, w - kGridTile, h), tile);
        }
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QBrush(Qt::darkGray), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.0, 0.0, w, h));

    m_grid.setInvalidated(false);
    findGridParts();
}

void PlotSurface::findGridParts()
{
    // The frame's left and right edges, then every band of rows with something drawn
    // between them. Everything else is black.
    const QImage grid = m_grid.pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = grid.width();
    const int h = grid.height();
    const int edge = std::min(3, w);
    m_gridParts = {QRect(0, 0, edge, h), QRect(w - edge, 0, edge, h)};
    const QRgb black = QColor(Qt::black).rgb();
    int bandStart = -1;
    for (int y = 0; y <= h; ++y) {
        bool drawn = false;
        if (y < h) {
            const auto *line = reinterpret_cast<const QRgb *>(grid.constScanLine(y));
            for (int x = edge; x < w - edge && !drawn; ++x)
                drawn = line[x] != black;
        }
        if (drawn && bandStart < 0)
            bandStart = y;
        if (!drawn && bandStart >= 0) {
            m_gridParts.append(QRect(0, bandStart, w, y - bandStart));
            bandStart = -1;
        }
    }
}

QVector<double> PlotSurface::shownGridX() const
{
    return m_timeAxisAttached ? m_gridX : QVector<double>();
}

void PlotSurface::drawGridX(QPainter &painter)
{
    // Vertical lines only make sense against the visible time axis they line up with.
    if (!m_timeAxisAttached || m_gridX.isEmpty())
        return;
    const double w = width();
    const double h = height();
    QVector<QLineF> verticals;
    for (double x : qAsConst(m_gridX)) {
        if (std::isfinite(x) && x >= 0.0 && x <= w)
            verticals.append(QLineF(x, 0.0, x, h));
    }
    painter.setPen(QPen(QBrush(Qt::darkGray), 1.0, Qt::DashLine));
    painter.drawLines(verticals);
}

void PlotSurface::updatePlot()
{
    QElapsedTimer timer;
    timer.start();
    m_plotWidth = width();

    // A surface without area (not laid out yet, or squeezed away) has nothing to draw.
    if (!size().isEmpty()) {
        ensurePixmaps();
        if (m_grid.isInvalidated())
            drawGrid();

        if (scrollTraces()) {
            // Only the window start moved, by whole columns: the ring has been turned,
            // and the columns it uncovered are cleared. What the traces add lies right
            // of their last points: it is drawn into a strip of its own and laid into
            // the ring, in two pieces where the strip wraps round.
            const double span = m_viewMax - m_viewMin;
            const double viewMin = m_drawnAnchor + m_drawnOffset * (span / m_plotWidth);
            const QRect strip = continuationStrip();
            if (!strip.isEmpty()) {
                QImage added(strip.size(), QImage::Format_ARGB32_Premultiplied);
                added.fill(Qt::transparent);
                QPainter painter(&added);
                painter.translate(-strip.topLeft());
                painter.setFont(font());
                painter.setRenderHint(QPainter::Antialiasing, false);
                drawTraces(painter, viewMin, viewMin + span, true, strip);
                painter.end();
                layIntoRing(m_traces.pixmap(), added, strip.left());
                layIntoRing(m_shown.pixmap(), added, strip.left());
            }
        } else {
            m_ringStart = 0;
            m_traces.pixmap().fill(Qt::transparent);
            QPainter painter(&m_traces.pixmap());
            painter.setFont(font());
            painter.setRenderHint(QPainter::Antialiasing, false);
            drawGridX(painter);
            drawTraces(painter, m_viewMin, m_viewMax, false, m_traces.pixmap().rect());
            painter.end();
            m_shown.pixmap().fill(Qt::black);
            QPainter(&m_shown.pixmap()).drawPixmap(0, 0, m_traces.pixmap());
            m_drawnKey = currentTraceKey();
            m_drawnAnchor = m_viewMin;
            m_drawnOffset = 0;
            m_traces.setInvalidated(!isUsableSpan(m_viewMax - m_viewMin));
        }
        // The surface paints opaquely, so a repaint of the row or view around it does
        // not reach it: a changed trace pixmap schedules its own repaint.
        update();
    }

    qCDebug(lcVlp).noquote() << QStringLiteral("vlp::PlotSurface::updatePlot: %1")
                                    .arg(timer.nsecsElapsed() / 1000000.0);
}

bool PlotSurface::TraceKey::operator==(const TraceKey &other) const
{
    // The live panels set the window as (t - length, t): its span may differ from
    // the last one by rounding, which moves nothing by a pixel.
    const bool sameSpan = std::abs(span - other.span) <= 1e-9 * std::abs(span);
    return size == other.size && sameSpan && margin == other.margin && lineWidth == other.lineWidth
        && points == other.points && series == other.series && ranges == other.ranges
        && colors == other.colors && gridX == other.gridX;
}

PlotSurface::TraceKey PlotSurface::currentTraceKey() const
{
    TraceKey key;
    key.size = size();
    key.span = m_viewMax - m_viewMin;
    key.margin = m_margin;
    key.lineWidth = m_lineWidth;
    key.points = m_drawPoints;
    for (const auto &entry : m_entries) {
        key.series.append(entry.second);
        key.ranges << entry.second->minimum() << entry.second->maximum();
        key.colors.append(entry.second->color().rgba());
    }
    key.gridX = shownGridX();
    return key;
}

bool PlotSurface::scrollTraces()
{
    // Vertical grid lines belong to the time axis, which sets them anew each time.
    if (m_traces.isInvalidated() || (m_timeAxisAttached && !m_gridX.isEmpty()))
        return false;
    const double span = m_viewMax - m_viewMin;
    if (!isUsableSpan(span) || !(currentTraceKey() == m_drawnKey))
        return false;
    const double columns = (m_viewMin - m_drawnAnchor) / (span / m_plotWidth);
    if (!std::isfinite(columns) || std::abs(columns) > 1e15)
        return false;
    const qint64 offset = std::llround(columns);
    const qint64 shift = offset - m_drawnOffset;
    QPixmap &pixmap = m_traces.pixmap();
    const int w = pixmap.width();
    // Backwards, or so far that nothing drawn stays: draw the window afresh.
    if (shift < 0 || shift >= w)
        return false;

    m_scrolledColumns = static_cast<int>(shift);
    if (shift > 0) {
        // The pixmap is a ring of columns: instead of moving every pixel, its start
        // moves on, and the d columns that left on the left come back, cleared, as
        // the d new ones on the right.
        const int d = static_cast<int>(shift);
        const int first = std::min(d, w - m_ringStart);
        const auto clear = [&](QPixmap &ring, const QColor &empty) {
            QPainter painter(&ring);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(QRect(m_ringStart, 0, first, ring.height()), empty);
            if (first < d)
                painter.fillRect(QRect(0, 0, d - first, ring.height()), empty);
        };
        clear(pixmap, Qt::transparent);
        clear(m_shown.pixmap(), Qt::black);
        m_ringStart = (m_ringStart + d) % w;
        for (QImage &mask : m_traceMasks) {
            if (!mask.isNull())
                scrollMaskLeft(mask, d);
        }
        for (TraceState &state : m_traceStates) {
            state.last.rx() -= d;
            state.lastDot.rx() -= d;
            state.lastColumn -= d;
            // A trace whose last point left the window starts again, like a trace
            // drawn afresh, at its first sample inside the window.
            if (!state.first && state.last.x() < 0.0) {
                const qint64 next = state.next;
                state = TraceState();
                state.next = next;
            }
        }
    }
    m_drawnOffset = offset;
    return true;
}

QRect PlotSurface::continuationStrip() const
{
    // Everything a continued trace draws lies right of the last point it drew, less
    // the pen's and a dot's reach; a trace with no point yet starts at samples the
    // last pass left for later, which lie in the columns that just came in (give or
    // take the column the window start was rounded by).
    const QSize size = m_traces.pixmap().size();
    const double penWidth = (std::isfinite(m_lineWidth) && m_lineWidth > 0.0) ? m_lineWidth : 1.0;
    const double reach = penWidth + std::sqrt(penWidth) + 2.0;
    double left = size.width() - m_scrolledColumns - 2.0;
    for (const TraceState &state : m_traceStates) {
        if (!state.first)
            left = std::min(left, state.last.x()); // a dot is centred on the same column
    }
    const int x0 = static_cast<int>(std::clamp(std::floor(left - reach), 0.0, double(size.width())));
    return QRect(x0, 0, size.width() - x0, size.height());
}

void PlotSurface::layIntoRing(QPixmap &pixmap, const QImage &strip, int left)
{
    // Surface column x is ring column (x + m_ringStart) mod width.
    const int w = pixmap.width();
    const int start = (left + m_ringStart) % w;
    const int first = std::min(strip.width(), w - start);
    QPainter painter(&pixmap);
    painter.drawImage(QPoint(start, 0), strip, QRect(0, 0, first, strip.height()));
    if (first < strip.width())
        painter.drawImage(QPoint(0, 0), strip, QRect(first, 0, strip.width() - first, strip.height()));
}

void PlotSurface::drawRing(QPainter &painter, const QPixmap &ring, const QRect &wanted) const
{
    // A surface resized since its last redraw shows what the ring holds, no more.
    const QRect area = wanted.intersected(QRect(QPoint(0, 0), ring.size()));
    const int w = ring.width();
    if (w <= 0 || area.isEmpty())
        return;
    const int start = (area.left() + m_ringStart) % w;
    const int first = std::min(area.width(), w - start);
    painter.drawPixmap(area.topLeft(), ring, QRect(start, area.top(), first, area.height()));
    if (first < area.width())
        painter.drawPixmap(QPoint(area.left() + first, area.top()), ring,
                           QRect(0, area.top(), area.width() - first, area.height()));
}

void PlotSurface::drawTraces(QPainter &painter, double viewMin, double viewMax, bool continuing,
                             const QRect &target)
{
    m_traceStates.resize(static_cast<size_t>(m_entries.size()));
    m_traceMasks.resize(m_entries.size());
    const double span = viewMax - viewMin;
    // An empty (or reversed) time range gives no sample a place on the x axis.
    if (!isUsableSpan(span))
        return;

    const double plotWidth = m_plotWidth;
    const double drawHeight = height() - 2.0 * m_margin - 3.0;
    const double penWidth = (std::isfinite(m_lineWidth) && m_lineWidth > 0.0) ? m_lineWidth : 0.0;
    const double dotRadius = std::sqrt(penWidth);
    const bool points = m_drawPoints;

    // Dots that overlap are filled where they overlap too (an odd-even path would
    // leave holes there); it also lets a trace's dots be drawn in any number of passes.
    QPainterPath path;
    QVector<QPointF> line;
    for (int i = 0; i < m_entries.size(); ++i) {
        const LinePlot *series = m_entries.at(i).second;
        TraceState &state = m_traceStates[static_cast<size_t>(i)];
        QImage &mask = m_traceMasks[i];
        const QColor color = series->color();
        path.setFillRule(Qt::WindingFill);
        const qint64 removed = series->removedCount();
        if (!continuing) {
            // Starting at column 0 means samples there only ever accumulate: the trace
            // begins at the first sample of a later column.
            state = TraceState();
            state.next = removed;
            if (color.alpha() < 255) {
                if (mask.size() != m_traces.pixmap().size())
                    mask = QImage(m_traces.pixmap().size(), QImage::Format_Alpha8);
                mask.fill(0);
            } else {
                mask = QImage();
            }
        }
        const double low = series->minimum();
        const double valueSpan = series->maximum() - low;
        const QVector<double> &times = series->times();
        const QVector<double> &values = series->values();
        const int n = times.size();
        if (!isUsableSpan(valueSpan)) {
            // Nothing to draw until the range changes, which starts a full redraw.
            state.next = removed + n;
            continue;
        }

        // A continued trace picks up from the last point it drew; its last dot is drawn
        // again, since the part of it past the old right edge was cut off.
        if (continuing && !state.first) {
            if (points)
                path.addEllipse(state.lastDot, dotRadius, dotRadius);
            else
                line.append(state.last);
        }

        // One point per pixel column: samples sharing the column of the last drawn
        // point are summed, and their mean is the value of the next point drawn.
        const auto addPoint = [&](TraceState &s, double x, double v) {
            const int column = static_cast<int>(x);
            if (column == s.lastColumn) {
                s.sum += v;
                s.count += 1.0;
                return;
            }
            if (s.count > 1.0)
                v = s.sum / s.count;
            s.sum = 0.0;
            s.count = 0.0;

            double y = (1.0 - (v - low) / valueSpan) * drawHeight + 1.0;
            if (std::isnan(y))
                return;
            y = std::clamp(y, -kFarOutside, kFarOutside);

            const QPointF point(x, std::ceil(y + m_margin));
            if (points) {
                if (s.first)
                    path.moveTo(point);
                s.lastDot = QPointF(x, y + m_margin);
                path.addEllipse(s.lastDot, dotRadius, dotRadius);
            } else {
                if (line.isEmpty())
                    line.append(point);
                line.append(point);
            }
            s.first = false;
            s.lastColumn = column;
            s.last = point;
        };

        // Samples dropped before they were drawn lay left of the window: the trace
        // goes on with the first one left.
        int j = static_cast<int>(std::clamp<qint64>(state.next - removed, 0, n));
        for (; j < n; ++j) {
            const double t = times[j];
            double v = values[j];
            if (!(t >= viewMin))
                continue; // before the window, or a time that is not a number

            if (t > viewMax) {
                // A continued trace waits for the window to reach this sample. Dots
                // stand for samples, so none is drawn for the edge, which lies between
                // two of them.
                if (continuing || points || j == 0 || times[j - 1] > viewMax)
                    break;
                // End the trace on the right edge with the value it has there. The
                // edge point is not where the trace stands: it is drawn again, from the
                // sample before it, once the window has moved past this sample.
                const double tp = times[j - 1];
                const double vp = values[j - 1];
                v = (v - vp) * ((viewMax - tp) / (t - tp)) + vp;
                if (std::isfinite(v)) {
                    TraceState edge = state;
                    addPoint(edge, plotWidth, v);
                }
                break;
            }
            if (!std::isfinite(v))
                continue;
            addPoint(state, ((t - viewMin) / span) * plotWidth, v);
        }
        state.next = removed + j;

        if (points ? !path.isEmpty() : line.size() >= 2) {
            // A wide line is filled column by column (see TraceRaster): the raster
            // engine would stroke each steep segment of a noisy trace one row at a
            // time. Thin lines keep the engine's own, which costs little.
            const auto draw = [&](QPainter &p, const QColor &c, const QRect &within) {
                if (!points && penWidth > 1.0) {
                    m_raster.reset(within);
                    m_raster.addPolyline(line.constData(), line.size(), penWidth);
                    m_raster.fill(p, c);
                    return;
                }
                const QBrush brush(c, Qt::SolidPattern);
                p.setPen(QPen(brush, penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                p.setBrush(points ? brush : QBrush(Qt::NoBrush));
                if (points)
                    p.drawPath(path);
                else
                    p.drawPolyline(line.constData(), line.size());
            };
            if (mask.isNull()) {
                draw(painter, color, target);
            } else {
                // A translucent pixel painted twice shows darker: at the join where a
                // live tick continues the trace, along the segment to the right edge
                // that the continued trace redraws, and wherever a thin stroke goes
                // back over itself. So the trace is stroked opaque into a piece of its
                // own, the pixels it painted before are taken out, and what is left is
                // laid on once, at the colour's opacity.
                QColor opaque = color;
                opaque.setAlpha(255);
                const QRectF bounds = points ? path.boundingRect() : QPolygonF(line).boundingRect();
                const double reach = penWidth + 2.0;
                const QRect area =
                    bounds.adjusted(-reach, -reach, reach, reach).toAlignedRect().intersected(mask.rect());
                if (!area.isEmpty()) {
                    QImage piece(area.size(), QImage::Format_ARGB32_Premultiplied);
                    piece.fill(Qt::transparent);
                    QPainter stroke(&piece);
                    stroke.translate(-area.topLeft());
                    draw(stroke, opaque, area);
                    if (continuing) {
                        stroke.resetTransform();
                        stroke.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                        stroke.drawImage(QPoint(0, 0), mask, area);
                    }
                    stroke.end();
                    QPainter(&mask).drawImage(area.topLeft(), piece);
                    painter.setOpacity(color.alphaF());
                    painter.drawImage(area.topLeft(), piece);
                    painter.setOpacity(1.0);
                }
            }
        }
        path = QPainterPath();
        line.clear();
    }
}

void PlotSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_grid.isAllocated() && m_traces.isAllocated() && m_shown.isAllocated()) {
        // The traces already laid on black, copied as they are; the grid is black but
        // for a few bands and edges, where the traces are laid on it here. A surface
        // grown since its last redraw is black beyond what was drawn.
        if (m_shown.size() != size())
            painter.fillRect(rect(), Qt::black);
        drawRing(painter, m_shown.pixmap(), rect());
        for (const QRect &part : qAsConst(m_gridParts)) {
            painter.drawPixmap(part.topLeft(), m_grid.pixmap(), part);
            drawRing(painter, m_traces.pixmap(), part);
        }
    }

    if (m_datumTime >= 0.0) {
        const double span = m_viewMax - m_viewMin;
        if (isUsableSpan(span)) {
            const double xf = ((m_datumTime - m_viewMin) / span) * m_plotWidth;
            // A cursor outside the visible range would fall outside the widget anyway.
            if (xf > -2.0 && xf < width() + 2.0) {
                const int x = static_cast<int>(xf);
                painter.setPen(QPen(QBrush(Qt::darkYellow), 2.0, Qt::SolidLine, Qt::SquareCap,
                                    Qt::BevelJoin));
                painter.drawLine(x, 1, x, height() - 2);
            }
        }
    }

    if (m_dragging) {
        // A selection dragged leftwards is drawn like the same one dragged rightwards.
        const int left = std::min(m_dragStartX, m_dragEndX);
        const int right = std::max(m_dragStartX, m_dragEndX);
        const QRect selection(left, 0, std::max(0, right - left - 1), height() - 1);
        painter.setPen(QPen(QColor(51, 204, 255, 255), 1.0, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(selection);
        painter.fillRect(selection, QColor(51, 204, 255, 128));
    }
}

void PlotSurface::mousePressEvent(QMouseEvent *event)
{
    const int x = event->pos().x();
    if (event->button() == Qt::RightButton) {
        m_dragStartX = m_dragEndX = x;
        if (timeAtX(x) >= 0.0)
            m_zoomPressed = true;
    } else if (event->button() == Qt::LeftButton) {
        const double t = timeAtX(x);
        if (t >= 0.0) {
            qCDebug(lcVlp) << "Time: " << t;
            onDatum(t);
            emit datum(m_datumTime);
        }
    }
}

void PlotSurface::mouseMoveEvent(QMouseEvent *event)
{
    const int x = event->pos().x();
    if (m_zoomPressed) {
        m_dragging = true;
    } else if (event->buttons() == Qt::LeftButton) {
        onDatum(timeAtX(x));
        update();
        emit datum(m_datumTime);
    }
    if (m_dragging) {
        m_dragEndX = x;
        update();
        emit drag(m_dragStartX, m_dragEndX);
    }
}

void PlotSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton)
        return;

    m_zoomPressed = false;
    if (m_dragging) {
        const double a = timeAtX(m_dragEndX);
        const double b = timeAtX(m_dragStartX);
        // A selection that covers no time (both ends clamped to the same edge) would
        // leave an empty window; it counts as a click and returns to the full range.
        if (m_dragEndX != m_dragStartX && a != b) {
            m_viewMin = std::min(a, b);
            m_viewMax = std::max(a, b);
        } else {
            m_viewMin = m_fullMin;
            m_viewMax = m_fullMax;
        }
        m_dragging = false;
        emit dragEnd();
    } else {
        m_viewMin = m_fullMin;
        m_viewMax = m_fullMax;
    }

    updatePlot();
    if (!m_timeAxisAttached)
        update();
    emit zoom(m_viewMin, m_viewMax);
}

void PlotSurface::onZoom(double min, double max)
{
    m_viewMin = min;
    m_viewMax = max;
    updatePlot();
    if (!m_timeAxisAttached)
        update();
}

void PlotSurface::onDrag(int dragStart, int dragEnd)
{
    m_dragStartX = dragStart;
    m_dragEndX = dragEnd;
    m_dragging = true;
    update();
}

void PlotSurface::onDragEnd()
{
    m_dragging = false;
    update();
}

void PlotSurface::onDatum(double datumPos)
{
    m_datumTime = datumPos;
    bool changed = false;
    for (int i = 0; i < m_entries.size(); ++i) {
        const double v = m_entries[i].second->dataAtTime(datumPos);
        if (!std::isnan(v)) {
            m_entries[i].first->setValue(v);
            changed = true;
        }
        qCDebug(lcVlp) << "Plot " << i << ": " << v;
    }
    if (changed)
        updateLabels();
    update();
}

void PlotSurface::onLabelClicked()
{
    auto *clickedLabel = qobject_cast<PlotLabel *>(sender());
    if (!clickedLabel)
        return;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == clickedLabel) {
            emit axisLabelClicked(i);
            return;
        }
    }
}

} // namespace vlp
