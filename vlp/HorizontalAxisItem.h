#pragma once

#include "vlp/CachedWidget.h"

#include <QVector>

namespace vlp {

// The shared time axis under a view's rows: picks a round tick step for the visible
// range, draws ticks and labels, and tells the rows where the ticks went.
class HorizontalAxisItem : public CachedWidget
{
    Q_OBJECT

public:
    explicit HorizontalAxisItem(QWidget *parent = nullptr);

    void setTickCount(int count) { m_tickCount = count; }
    int tickCount() const { return m_tickCount; }

    void determineHeight();
    double preferredHeight() const { return m_axisHeight; }

    void setLeftOffset(int offset) { m_leftOffset = offset; }
    int leftOffset() const { return m_leftOffset; }

    // Keeps the current step: only determineNiceTickStep() or onZoom() choose a new one.
    void setRange(double min, double max);
    double minimum() const { return m_min; }
    double maximum() const { return m_max; }

    // Chooses a step of 1, 2 ... 10 times a power of ten that gives about tickCount ticks
    // over the range; an empty range or fewer than two ticks leave no step (NaN).
    void determineNiceTickStep();
    double step() const { return m_step; }
    double start() const { return m_start; }
    int decimals() const { return m_decimals; }

    void updateAxis();
    // x of each drawn tick, measured from the left offset (that is, in surface pixels).
    QVector<double> tickPositions() const { return m_tickX; }

public slots:
    virtual void onZoom(double min, double max);

private:
    int m_tickCount = 5;
    double m_min = 0.0;
    double m_max = 0.0;
    double m_step = 0.0;
    double m_start = 0.0;
    double m_axisHeight = 0.0;
    int m_leftOffset = 0;
    int m_decimals = 0;
    QVector<double> m_tickX;
};

} // namespace vlp
