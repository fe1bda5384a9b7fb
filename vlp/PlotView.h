#pragma once

#include <QVector>
#include <QWidget>

namespace vlp {

class HorizontalAxisItem;
class PlotItem;

// A panel's whole live plot: rows stacked top to bottom with a shared time axis, wired
// together so that a zoom, a zoom selection or the datum cursor made on one row shows on
// every row.
class PlotView : public QWidget
{
    Q_OBJECT

public:
    explicit PlotView(QWidget *parent = nullptr);

    void addPlot();
    // Null for an index out of range.
    PlotItem *plot(int index) const;
    int plotCount() const { return m_rows.size(); }
    HorizontalAxisItem *timeAxis() const { return m_timeAxis; }

    // Gives every row the widest row's value axis width, so all traces start at one x.
    void alignAxes();
    void setTimeAxisVisible(bool visible);
    bool isTimeAxisVisible() const { return m_timeAxisVisible; }
    void setLineWidth(double width);
    void setKeyToggleEnabled(bool enabled) { m_keyToggleEnabled = enabled; }
    bool isKeyToggleEnabled() const { return m_keyToggleEnabled; }
    void trimBefore(double time);
    // Cancels any zoom on every row.
    void setTimeRange(double min, double max, bool recomputeTicks);
    // Redraws every row into its caches; the caller repaints the view.
    void refresh();

public slots:
    void plotZoomed(double min, double max);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void stackRows();

    QVector<PlotItem *> m_rows;
    HorizontalAxisItem *m_timeAxis;
    bool m_keyToggleEnabled = true;
    bool m_timeAxisVisible = false;
};

} // namespace vlp
