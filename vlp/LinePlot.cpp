#include "vlp/LinePlot.h"

#include "vlp/VlpLogging.h"

#include <QElapsedTimer>

#include <cmath>
#include <limits>

namespace vlp {

void LinePlot::addSample(double time, double value)
{
    m_sampleTimes.append(time);
    m_sampleValues.append(value);
}

void LinePlot::setRange(double min, double max)
{
    if (min > max)
        std::swap(min, max);
    m_rangeMin = min;
    m_rangeMax = max;
}

int LinePlot::indexAtTime(double time) const
{
    // A NaN time compares false with everything and would otherwise land on the middle
    // sample, which would make removeBefore() throw away half the series.
    if (std::isnan(time))
        return -1;

    const QVector<double> &t = m_sampleTimes;
    const int last = t.size() - 1;
    if (last < 0)
        return -1;

    int lo = 0;
    int hi = last;
    int mid = last / 2;
    for (;;) {
        if (time > t[mid]) {
            if (mid == last)
                return -1;
            if (t[mid + 1] > time)
                return mid;
            lo = mid + 1;
        } else {
            if (!(t[mid] > time))
                return mid;
            if (mid == 0)
                return -1;
            hi = mid - 1;
            if (time > t[mid - 1])
                return mid - 1;
        }
        if (lo > hi)
            return -1;
        mid = (lo + hi) / 2;
    }
}

double LinePlot::dataAtTime(double time) const
{
    QElapsedTimer timer;
    timer.start();

    const int i = indexAtTime(time);
    const int count = m_sampleTimes.size();
    double result = std::numeric_limits<double>::quiet_NaN();
    if (i >= 0 && i < count - 1) {
        const double t0 = m_sampleTimes[i];
        const double t1 = m_sampleTimes[i + 1];
        const double v0 = m_sampleValues[i];
        const double v1 = m_sampleValues[i + 1];
        // A datum right on a sample takes that sample's value: samples sharing one time
        // stamp (several values from one frame) leave no span to interpolate over, and
        // a bad neighbour must not spoil a value that is exactly known.
        if (time == t0 || !(t1 > t0))
            result = v0;
        else
            result = (v1 - v0) * ((time - t0) / (t1 - t0)) + v0;
    } else if (count > 0 && i == count - 1) {
        result = m_sampleValues[i];
    }

    qCDebug(lcVlp).noquote() << QStringLiteral("vlp::LinePlot::dataAtTime: %1")
                                    .arg(timer.nsecsElapsed() / 1000000.0);
    return result;
}

void LinePlot::removeBefore(double time)
{
    const int i = indexAtTime(time);
    if (i > 0) {
        m_sampleTimes.remove(0, i);
        m_sampleValues.remove(0, i);
        m_removedCount += i;
    }
}

} // namespace vlp
