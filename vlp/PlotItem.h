#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace vlp {

class LinePlot;
class PlotSurface;
class VerticalAxisItem;

// One plot row: a value axis on the left, a plot surface filling the rest, and the
// series labels stacked in the surface's top-left corner.
class PlotItem : public QWidget
{
    Q_OBJECT

public:
    explicit PlotItem(QWidget *parent = nullptr);

    PlotSurface *surface() const { return m_surface; }
    VerticalAxisItem *axis() const { return m_axis; }

    // The new series' index is the number of series before the call.
    LinePlot *addSeries();
    int seriesCount() const;

    // Operations on a series index out of range do nothing.
    void addSample(int series, double time, double value, bool updateLabel);
    void setSeriesRange(int series, double min, double max);
    void setSeriesDecimals(int series, int decimals);
    void setSeriesColor(int series, const QColor &color);
    void setSeriesLabel(int series, const QString &text);
    void selectAxisSeries(int series);

    void setGridLines(int major, int minor);
    void setMargin(double margin);
    double margin() const { return m_margin; }
    void setPointsMode(bool on);
    bool pointsMode() const { return m_drawPoints; }
    void setLineWidth(double width);
    void setTimeRange(double min, double max);
    void setTimeAxisAttached(bool attached);

    void trimBefore(double time);
    // Redraws labels, traces and (when changed) the axis into their caches; the caller
    // schedules the repaint.
    void refresh();

    void layoutLabels();
    void updateAxisWidth();
    void setAxisWidth(int width);
    int axisWidth() const { return m_valueAxisWidth; }
    QFont labelFont() const { return m_labelFont; }
    int labelWidth() const { return m_labelWidth; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void onAxisLabelClicked(int idx);

private:
    bool isValidSeries(int series) const;
    void relayout();

    PlotSurface *m_surface;
    VerticalAxisItem *m_axis;
    QFont m_labelFont;
    int m_labelWidth = 250;
    double m_margin = 0.0;
    bool m_drawPoints = false;
    int m_valueAxisWidth = 0;
};

} // namespace vlp
