#include "support/TestSupport.h"

#include "vlp/LinePlot.h"

#include <QtTest>

#include <cmath>
#include <limits>

using vlp::LinePlot;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

LinePlot makeSeries(const QVector<double> &times, const QVector<double> &values)
{
    LinePlot series;
    for (int i = 0; i < times.size(); ++i)
        series.addSample(times[i], values[i]);
    return series;
}

// Samples at 0, 1, 2 s with values 10, 20, 40.
LinePlot threeSamples()
{
    return makeSeries({0.0, 1.0, 2.0}, {10.0, 20.0, 40.0});
}

} // namespace

class TestLinePlot : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void indexAcrossLargeSeries();
    void removeBefore_data();
    void removeBefore();
    void rangeIsStoredInOrder();
    void sharedTimeStampsGiveTheSampleValue();
    void badInputDoesNotBreakLookups();
};

void TestLinePlot::lookup_data()
{
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("value"); // NaN: no value

    const QVector<double> t{0.0, 1.0, 2.0};
    const QVector<double> v{10.0, 20.0, 40.0};
    QTest::newRow("empty") << QVector<double>() << QVector<double>() << 1.0 << -1 << NaN;
    QTest::newRow("between first two") << t << v << 0.5 << 0 << 15.0;
    QTest::newRow("on the middle sample") << t << v << 1.0 << 1 << 20.0;
    QTest::newRow("between last two") << t << v << 1.5 << 1 << 30.0;
    QTest::newRow("on the last sample") << t << v << 2.0 << 2 << 40.0;
    QTest::newRow("on the first sample") << t << v << 0.0 << 0 << 10.0;
    QTest::newRow("after the last") << t << v << 2.5 << -1 << NaN;
    QTest::newRow("before the first") << t << v << -1.0 << -1 << NaN;
    QTest::newRow("single, on it") << QVector<double>{5.0} << QVector<double>{7.0} << 5.0 << 0 << 7.0;
    QTest::newRow("single, before") << QVector<double>{5.0} << QVector<double>{7.0} << 4.0 << -1 << NaN;
    QTest::newRow("single, after") << QVector<double>{5.0} << QVector<double>{7.0} << 6.0 << -1 << NaN;
    // Even counts make the search take both halves.
    const QVector<double> t4{0.0, 1.0, 2.0, 3.0};
    const QVector<double> v4{0.0, -4.0, 8.0, 8.0};
    QTest::newRow("four, first quarter") << t4 << v4 << 0.25 << 0 << -1.0;
    QTest::newRow("four, third interval") << t4 << v4 << 2.75 << 2 << 8.0;
    QTest::newRow("four, on the last") << t4 << v4 << 3.0 << 3 << 8.0;
    QTest::newRow("four, just after the last") << t4 << v4 << 3.0000001 << -1 << NaN;
}

void TestLinePlot::lookup()
{
    QFETCH(QVector<double>, times);
    QFETCH(QVector<double>, values);
    QFETCH(double, time);
    QFETCH(int, index);
    QFETCH(double, value);

    const LinePlot series = makeSeries(times, values);
    QCOMPARE(series.indexAtTime(time), index);
    const double got = series.dataAtTime(time);
    if (std::isnan(value))
        QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
    else
        QCOMPARE(got, value);
}

void TestLinePlot::indexAcrossLargeSeries()
{
    // Every probe of a long series must land on the sample at or just before it.
    LinePlot series;
    const int n = 1001;
    for (int i = 0; i < n; ++i)
        series.addSample(i * 0.5, i);
    for (int i = 0; i < n; ++i) {
        QCOMPARE(series.indexAtTime(i * 0.5), i);
        if (i < n - 1)
            QCOMPARE(series.indexAtTime(i * 0.5 + 0.25), i);
    }
    QCOMPARE(series.indexAtTime(-0.1), -1);
    QCOMPARE(series.indexAtTime(500.1), -1);
}

void TestLinePlot::removeBefore_data()
{
    QTest::addColumn<double>("time");
    QTest::addColumn<QVector<double>>("keptTimes");
    QTest::addColumn<QVector<double>>("keptValues");

    QTest::newRow("between: keeps the sample before")
        << 1.5 << QVector<double>{1.0, 2.0} << QVector<double>{20.0, 40.0};
    QTest::newRow("on a sample: keeps it") << 2.0 << QVector<double>{2.0} << QVector<double>{40.0};
    QTest::newRow("before all") << -1.0 << QVector<double>{0.0, 1.0, 2.0}
                                << QVector<double>{10.0, 20.0, 40.0};
    QTest::newRow("after all: a stalled series keeps its data")
        << 3.0 << QVector<double>{0.0, 1.0, 2.0} << QVector<double>{10.0, 20.0, 40.0};
    QTest::newRow("not a number") << NaN << QVector<double>{0.0, 1.0, 2.0}
                                  << QVector<double>{10.0, 20.0, 40.0};
}

void TestLinePlot::removeBefore()
{
    QFETCH(double, time);
    QFETCH(QVector<double>, keptTimes);
    QFETCH(QVector<double>, keptValues);

    LinePlot series = threeSamples();
    series.removeBefore(time);
    QCOMPARE(series.times(), keptTimes);
    QCOMPARE(series.values(), keptValues);
    // The count of dropped samples keeps the running numbering of the rest.
    QCOMPARE(series.removedCount(), qint64(3 - keptTimes.size()));
    series.removeBefore(time);
    QCOMPARE(series.removedCount(), qint64(3 - keptTimes.size()));

    LinePlot empty;
    empty.removeBefore(time);
    QCOMPARE(empty.count(), 0);
}

void TestLinePlot::rangeIsStoredInOrder()
{
    LinePlot series;
    QCOMPARE(series.minimum(), 0.0);
    QCOMPARE(series.maximum(), 0.0);
    QVERIFY(!series.color().isValid());
    series.setRange(5.0, 1.0);
    QCOMPARE(series.minimum(), 1.0);
    QCOMPARE(series.maximum(), 5.0);
    series.setRange(-2.0, 3.0);
    QCOMPARE(series.minimum(), -2.0);
    QCOMPARE(series.maximum(), 3.0);
}

void TestLinePlot::sharedTimeStampsGiveTheSampleValue()
{
    // Several values decoded from one frame share a time stamp; a datum on that time
    // must show a value, not a 0/0.
    const LinePlot series = makeSeries({0.0, 1.0, 1.0, 2.0}, {0.0, 5.0, 6.0, 8.0});
    const double v = series.dataAtTime(1.0);
    QVERIFY2(v == 5.0 || v == 6.0, qPrintable(QString::number(v)));
    QCOMPARE(series.dataAtTime(1.5), 7.0);
}

void TestLinePlot::badInputDoesNotBreakLookups()
{
    // Unsorted times: the result is unspecified, but it must be an index in range (or
    // -1) and any value must come from the samples around it.
    const LinePlot unsorted = makeSeries({5.0, 1.0, 4.0, 0.0, 3.0}, {1.0, 2.0, 3.0, 4.0, 5.0});
    for (double t = -1.0; t <= 6.0; t += 0.25) {
        const int i = unsorted.indexAtTime(t);
        QVERIFY(i >= -1 && i < unsorted.count());
        const double v = unsorted.dataAtTime(t);
        QVERIFY(std::isnan(v) || (v >= 1.0 && v <= 5.0));
    }

    // NaN values and a NaN time.
    const LinePlot withNaN = makeSeries({0.0, 1.0, 2.0}, {NaN, 1.0, NaN});
    QVERIFY(std::isnan(withNaN.dataAtTime(0.5)));
    QCOMPARE(withNaN.dataAtTime(1.0), 1.0);
    QCOMPARE(threeSamples().indexAtTime(NaN), -1);
    QVERIFY(std::isnan(threeSamples().dataAtTime(NaN)));
}

PAVEX_TEST_MAIN(TestLinePlot)
#include "tst_lineplot.moc"
