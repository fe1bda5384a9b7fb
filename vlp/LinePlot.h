#pragma once

#include <QColor>
#include <QVector>

namespace vlp {

// One series of a plot row: time-ordered samples, the value range that maps onto the
// row's height, and the trace colour. Plain data, owned by the surface that draws it.
class LinePlot
{
public:
    LinePlot() = default;

    void addSample(double time, double value);

    // Stored so that minimum() <= maximum(), whatever order the caller gives.
    void setRange(double min, double max);
    double minimum() const { return m_rangeMin; }
    double maximum() const { return m_rangeMax; }

    void setColor(const QColor &color) { m_traceColor = color; }
    QColor color() const { return m_traceColor; }

    const QVector<double> &times() const { return m_sampleTimes; }
    const QVector<double> &values() const { return m_sampleValues; }
    int count() const { return m_sampleTimes.size(); }
    // How many samples removeBefore() has dropped over the series' life: sample i of
    // times() is the (removedCount() + i)-th sample ever added.
    qint64 removedCount() const { return m_removedCount; }

    // Index i of the sample with times[i] <= time < times[i + 1] (the last sample when
    // time equals its time), or -1 before the first sample, after the last one, on an
    // empty series or for a time that is not a number.
    int indexAtTime(double time) const;
    // Value interpolated at time, or NaN when the series has no value there.
    double dataAtTime(double time) const;
    // Drops the samples before the one at or just before time; that one stays, so a
    // trace entering the window from the left keeps its anchor point.
    void removeBefore(double time);

private:
    QVector<double> m_sampleTimes;
    QVector<double> m_sampleValues;
    qint64 m_removedCount = 0;
    double m_rangeMin = 0.0;
    double m_rangeMax = 0.0;
    QColor m_traceColor;
};

} // namespace vlp
