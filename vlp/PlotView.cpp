#include "vlp/PlotView.h"

#include "vlp/HorizontalAxisItem.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotSurface.h"

#include <QKeyEvent>
#include <QPalette>

#include <algorithm>

namespace vlp {

PlotView::PlotView(QWidget *parent)
    : QWidget(parent)
    , m_timeAxis(nullptr)
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Window, Qt::black);
    setPalette(pal);

    m_timeAxis = new HorizontalAxisItem(this);
    m_timeAxis->setTickCount(5);
    m_timeAxis->determineHeight();
    m_timeAxis->resize(width(), static_cast<int>(m_timeAxis->preferredHeight()));
    m_timeAxis->hide();
}

void PlotView::addPlot()
{
    auto *row = new PlotItem(this);
    PlotSurface *added = row->surface();
    for (PlotItem *other : qAsConst(m_rows)) {
        PlotSurface *existing = other->surface();
        connect(added, &PlotSurface::zoom, existing, &PlotSurface::onZoom);
        connect(existing, &PlotSurface::zoom, added, &PlotSurface::onZoom);
        connect(added, &PlotSurface::drag, existing, &PlotSurface::onDrag);
        connect(existing, &PlotSurface::drag, added, &PlotSurface::onDrag);
        connect(added, &PlotSurface::dragEnd, existing, &PlotSurface::onDragEnd);
        connect(existing, &PlotSurface::dragEnd, added, &PlotSurface::onDragEnd);
        connect(added, &PlotSurface::datum, existing, &PlotSurface::onDatum);
        connect(existing, &PlotSurface::datum, added, &PlotSurface::onDatum);
    }
    connect(added, &PlotSurface::zoom, this, &PlotView::plotZoomed);
    m_rows.append(row);
    // Panels build their rows before the view is shown; a row added later must still
    // appear, in its place.
    row->show();
    stackRows();
}

PlotItem *PlotView::plot(int index) const
{
    if (index < 0 || index >= m_rows.size())
        return nullptr;
    return m_rows.at(index);
}

void PlotView::alignAxes()
{
    int widest = 0;
    for (PlotItem *row : qAsConst(m_rows))
        widest = std::max(widest, row->axisWidth());
    for (PlotItem *row : qAsConst(m_rows))
        row->setAxisWidth(widest);
    m_timeAxis->setLeftOffset(widest);
}

void PlotView::setTimeAxisVisible(bool visible)
{
    m_timeAxisVisible = visible;
    m_timeAxis->setVisible(visible);
    for (PlotItem *row : qAsConst(m_rows))
        row->setTimeAxisAttached(visible);
    // The rows share the height with the axis, so showing or hiding it restacks them.
    stackRows();
}

void PlotView::setLineWidth(double width)
{
    for (PlotItem *row : qAsConst(m_rows))
        row->setLineWidth(width);
}

void PlotView::trimBefore(double time)
{
    for (PlotItem *row : qAsConst(m_rows))
        row->trimBefore(time);
}

void PlotView::setTimeRange(double min, double max, bool recomputeTicks)
{
    for (PlotItem *row : qAsConst(m_rows))
        row->setTimeRange(min, max);
    m_timeAxis->setRange(min, max);
    if (recomputeTicks)
        m_timeAxis->determineNiceTickStep();
}

void PlotView::refresh()
{
    if (m_timeAxisVisible) {
        m_timeAxis->updateAxis();
        m_timeAxis->update();
    }
    for (PlotItem *row : qAsConst(m_rows)) {
        if (m_timeAxisVisible)
            row->surface()->setGridX(m_timeAxis->tickPositions());
        row->refresh();
    }
}

void PlotView::plotZoomed(double min, double max)
{
    m_timeAxis->onZoom(min, max);
    if (!m_timeAxisVisible)
        return;
    const QVector<double> ticks = m_timeAxis->tickPositions();
    for (PlotItem *row : qAsConst(m_rows)) {
        row->surface()->setGridX(ticks);
        row->surface()->updateGrid();
        row->surface()->update();
    }
}

void PlotView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_S && m_keyToggleEnabled) {
        // Each row flips its own mode, so rows that differed keep differing.
        for (PlotItem *row : qAsConst(m_rows)) {
            row->setPointsMode(!row->pointsMode());
            row->surface()->updatePlot();
            row->surface()->update();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlotView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    stackRows();
}

void PlotView::stackRows()
{
    if (m_rows.isEmpty())
        return;

    double available = height();
    if (m_timeAxisVisible)
        available -= m_timeAxis->height();
    const int rowCount = m_rows.size();
    const double rowHeight = std::max(0.0, (available - 2.0 * (rowCount - 1)) / rowCount);

    QVector<int> tops;
    double y = 0.0;
    for (int i = 0; i < rowCount; ++i) {
        tops.append(static_cast<int>(y));
        y += rowHeight + 2.0;
    }

    // The axis is placed first: a row redraws as it takes its new size, and its
    // vertical grid lines must be drawn at the ticks for that size.
    if (m_timeAxisVisible) {
        m_timeAxis->move(0, static_cast<int>(y - 2.0));
        m_timeAxis->resize(width(), static_cast<int>(m_timeAxis->preferredHeight()));
        m_timeAxis->updateAxis();
        m_timeAxis->update();
        const QVector<double> ticks = m_timeAxis->tickPositions();
        for (PlotItem *row : qAsConst(m_rows))
            row->surface()->setGridX(ticks);
    }
    for (int i = 0; i < rowCount; ++i) {
        m_rows.at(i)->move(0, tops.at(i));
        m_rows.at(i)->resize(width(), static_cast<int>(rowHeight));
    }
    // A row whose size did not change (or that waits to be shown) did not redraw: its
    // grid lines follow the ticks here, or leave with the axis.
    for (PlotItem *row : qAsConst(m_rows))
        row->surface()->updateGrid();
}

} // namespace vlp
