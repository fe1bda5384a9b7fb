#include "support/TestSupport.h"

#include "PixelProbe.h"

#include "vlp/HorizontalAxisItem.h"
#include "vlp/VerticalAxisItem.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using vlp::HorizontalAxisItem;
using vlp::VerticalAxisItem;

namespace {
const QColor kWhite(Qt::white);
const QColor kScale(0, 204, 255);
} // namespace

class TestPlotAxes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void niceTickStep_data();
    void niceTickStep();
    void timeAxisTicksAndLabels_data();
    void timeAxisTicksAndLabels();
    void setRangeKeepsTheStep();
    void timeAxisWithoutStepDrawsNoTicks();
    void staleStepCannotStallTheAxis();
    void timeAxisHeight();

    void valueAxisTicksAndLabels();
    void valueAxisSizing_data();
    void valueAxisSizing();
    void valueAxisIgnoresBadScaleIndices();
    void valueAxisWithOneMajorRow();
};

void TestPlotAxes::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.vlp.debug=false"));
}

void TestPlotAxes::niceTickStep_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("tickCount");
    QTest::addColumn<double>("step"); // NaN: no step
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("start");

    const double none = std::nan("");
    QTest::newRow("20 s") << 0.0 << 20.0 << 5 << 5.0 << 0 << 0.0;
    QTest::newRow("3.2 .. 7.1") << 3.2 << 7.1 << 5 << 1.0 << 2 << 3.0;
    QTest::newRow("7 s") << 0.0 << 7.0 << 5 << 2.0 << 1 << 0.0;
    QTest::newRow("0.9 s") << 0.0 << 0.9 << 5 << 0.3 << 2 << 0.0;
    QTest::newRow("1000 s") << 0.0 << 1000.0 << 5 << 300.0 << 0 << 0.0;
    QTest::newRow("rough exactly 1") << 0.0 << 4.0 << 5 << 1.0 << 2 << 0.0;
    QTest::newRow("rough exactly 10") << 0.0 << 40.0 << 5 << 10.0 << 0 << 0.0;
    QTest::newRow("just under 10 s") << 0.0 << 9.99 << 5 << 3.0 << 1 << 0.0;
    QTest::newRow("window of a live panel") << 1234.567 << 1254.567 << 5 << 5.0 << 0 << 1230.0;
    QTest::newRow("negative start") << -7.5 << 12.5 << 5 << 5.0 << 0 << -10.0;
    QTest::newRow("three ticks") << 0.0 << 20.0 << 3 << 10.0 << 0 << 0.0;
    QTest::newRow("reversed range") << 20.0 << 0.0 << 5 << 5.0 << 0 << 0.0;
    QTest::newRow("empty range") << 5.0 << 5.0 << 5 << none << 2 << none;
    QTest::newRow("one tick") << 0.0 << 20.0 << 1 << none << 0 << none;
    QTest::newRow("no ticks") << 0.0 << 20.0 << 0 << none << 0 << none;
}

void TestPlotAxes::niceTickStep()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, tickCount);
    QFETCH(double, step);
    QFETCH(int, decimals);
    QFETCH(double, start);

    HorizontalAxisItem axis;
    axis.setTickCount(tickCount);
    axis.setRange(min, max);
    axis.determineNiceTickStep();
    if (std::isnan(step)) {
        QVERIFY(std::isnan(axis.step()));
        QVERIFY(std::isnan(axis.start()));
    } else {
        QVERIFY2(qFuzzyCompare(axis.step(), step), qPrintable(QString::number(axis.step(), 'g', 17)));
        QVERIFY2(qFuzzyCompare(axis.start() + 1.0, start + 1.0), qPrintable(QString::number(axis.start())));
    }
    QCOMPARE(axis.decimals(), decimals);
}

void TestPlotAxes::timeAxisTicksAndLabels_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QVector<double>>("ticks");
    QTest::addColumn<QStringList>("labels");

    // Ticks only strictly inside the range.
    QTest::newRow("0 .. 20") << 0.0 << 20.0 << QVector<double>{5, 10, 15} << QStringList{"5", "10", "15"};
    QTest::newRow("3.2 .. 7.1") << 3.2 << 7.1 << QVector<double>{4, 5, 6, 7}
                                << QStringList{"4.00", "5.00", "6.00", "7.00"};
    QTest::newRow("-7.5 .. 12.5") << -7.5 << 12.5 << QVector<double>{-5, 0, 5, 10}
                                  << QStringList{"-5", "0", "5", "10"};
}

void TestPlotAxes::timeAxisTicksAndLabels()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QVector<double>, ticks);
    QFETCH(QStringList, labels);

    HorizontalAxisItem axis;
    axis.setTickCount(5);
    axis.determineHeight();
    axis.resize(460, int(axis.preferredHeight()));
    axis.setLeftOffset(60);
    axis.setRange(min, max);
    axis.determineNiceTickStep();
    axis.updateAxis();
    const QImage image = probe::render(&axis);

    const double scaleWidth = 400.0;
    const QVector<double> positions = axis.tickPositions();
    QCOMPARE(positions.size(), ticks.size());
    const QFontMetrics metrics(axis.labelFont());
    const double baseline = metrics.height() * 0.5 + 9.0;
    for (int i = 0; i < ticks.size(); ++i) {
        const double x = (ticks[i] - min) / (max - min) * scaleWidth;
        QVERIFY2(std::abs(positions[i] - x) < 1e-9, qPrintable(QString::number(positions[i])));
        const int px = int(60 + x);
        // The 5-pixel tick below the top line.
        for (int y = 1; y < 5; ++y)
            QVERIFY2(probe::sameColor(image.pixel(px, y), kWhite), qPrintable(QString("tick %1 row %2").arg(px).arg(y)));
        QString why;
        const double left = 60 + x - metrics.horizontalAdvance(labels[i]) * 0.5;
        QVERIFY2(probe::textMatches(image, axis.labelFont(), labels[i], QPointF(left, baseline), kWhite, &why,
                                    QRect(0, 6, 460, 100)),
                 qPrintable(why));
    }
    // The top line runs across, the rest of row 3 is empty between ticks.
    QCOMPARE(probe::columnsInRow(image, 0, kWhite, 0, 459).size(), 460);
    QCOMPARE(probe::columnsInRow(image, 3, kWhite, 0, 459).size(), ticks.size());
}

void TestPlotAxes::setRangeKeepsTheStep()
{
    HorizontalAxisItem axis;
    axis.resize(400, 30);
    axis.setRange(0.0, 20.0);
    axis.determineNiceTickStep();
    QCOMPARE(axis.step(), 5.0);

    axis.setRange(1.0, 8.0);
    QCOMPARE(axis.step(), 5.0);
    QCOMPARE(axis.start(), 0.0);
    axis.updateAxis();
    QCOMPARE(axis.tickPositions(), QVector<double>{4.0 / 7.0 * 400.0});

    // A zoom chooses a step for its own range.
    axis.onZoom(8.0, 1.0);
    QCOMPARE(axis.minimum(), 1.0);
    QCOMPARE(axis.maximum(), 8.0);
    QCOMPARE(axis.step(), 2.0);
    QCOMPARE(axis.tickPositions().size(), 3); // 2, 4, 6
    QCOMPARE(axis.decimals(), 1);
}

void TestPlotAxes::timeAxisWithoutStepDrawsNoTicks()
{
    probe::MessageLog log;
    HorizontalAxisItem axis;
    axis.resize(300, 30);
    // Before any step exists, and again for an empty range.
    axis.setRange(2.0, 9.0);
    axis.updateAxis();
    QVERIFY(axis.tickPositions().isEmpty());
    axis.setRange(4.0, 4.0);
    axis.determineNiceTickStep();
    axis.updateAxis();
    QVERIFY(axis.tickPositions().isEmpty());

    const QImage image = probe::render(&axis);
    QCOMPARE(probe::columnsInRow(image, 0, kWhite, 0, 299).size(), 300);
    QCOMPARE(probe::countInRect(image, QRect(0, 1, 300, 29), kWhite), 0);
    QVERIFY(log.warnings().isEmpty());
}

void TestPlotAxes::staleStepCannotStallTheAxis()
{
    HorizontalAxisItem axis;
    axis.resize(300, 30);
    axis.setRange(0.0, 20.0);
    axis.determineNiceTickStep();

    QElapsedTimer timer;
    timer.start();
    // A step of 5 over a billion seconds, and one too small to move a huge time.
    axis.setRange(0.0, 1e9);
    axis.updateAxis();
    QVERIFY(axis.tickPositions().size() <= 302);
    axis.setRange(1e17, 1e17 + 1000.0);
    axis.updateAxis();
    QVERIFY(axis.tickPositions().size() <= 302);
    QVERIFY2(timer.elapsed() < 5000, "the tick loop must stay bounded");
}

void TestPlotAxes::timeAxisHeight()
{
    HorizontalAxisItem axis;
    axis.determineHeight();
    QCOMPARE(axis.preferredHeight(), double(QFontMetrics(axis.labelFont()).height() + 8));
}

void TestPlotAxes::valueAxisTicksAndLabels()
{
    // gridMajor 3, margin 8, height 100, scale 0 .. 10 with 2 decimals.
    VerticalAxisItem axis;
    axis.resize(80, 100);
    axis.addScale();
    axis.setGridLines(3, 1);
    axis.setMargin(8.0);
    axis.setScaleRange(0, 0.0, 10.0);
    axis.setScaleDecimals(0, 2);
    axis.setScaleColor(0, kScale);
    axis.updateAxis();
    QImage image = probe::render(&axis);
    // Nothing selected yet: ticks, no labels.
    QCOMPARE(probe::countInRect(image, image.rect(), kScale), 0);
    QVERIFY(probe::sameColor(image.pixel(74, 8), kWhite));

    axis.selectScale(0);
    axis.updateAxis();
    image = probe::render(&axis);

    const int w = 80;
    // Major ticks 12 pixels long at 8, 49.5 and 91; minor ones 5 long between them.
    for (int y : {8, 91}) {
        QCOMPARE(probe::columnsInRow(image, y, kWhite, 60, 79).size(), 12);
    }
    const int middle = probe::columnsInRow(image, 49, kWhite, 60, 79).size()
                     + probe::columnsInRow(image, 50, kWhite, 60, 79).size();
    QCOMPARE(middle, 12);
    const int minor = probe::columnsInRow(image, 28, kWhite, 60, 79).size()
                    + probe::columnsInRow(image, 29, kWhite, 60, 79).size();
    QCOMPARE(minor, 5);
    QCOMPARE(probe::countInRect(image, QRect(60, 20, 20, 5), kWhite), 0);

    const QFontMetrics metrics(axis.labelFont());
    const double majorStep = (100 - 16 - 1.0) / 2;
    const QStringList labels{"10.00", "5.00", "0.00"};
    for (int i = 0; i < 3; ++i) {
        const QPointF pos(w - 15.0 - metrics.horizontalAdvance(labels[i]),
                          i * majorStep + 8.0 + metrics.height() * 0.5 - metrics.descent());
        QString why;
        QVERIFY2(probe::textMatches(image, axis.labelFont(), labels[i], pos, kScale, &why), qPrintable(why));
    }
}

void TestPlotAxes::valueAxisSizing_data()
{
    QTest::addColumn<QVector<QPointF>>("ranges"); // one scale each: (min, max)
    QTest::addColumn<QVector<int>>("decimals");
    QTest::addColumn<QString>("widest");

    QTest::newRow("0 .. 100.5, 1 decimal") << QVector<QPointF>{{0, 100.5}} << QVector<int>{1}
                                           << QStringLiteral("100.5");
    QTest::newRow("widest of two scales") << QVector<QPointF>{{0, 5}, {-250, 10}} << QVector<int>{3, 2}
                                          << QStringLiteral("-250.00");
    QTest::newRow("no scales") << QVector<QPointF>{} << QVector<int>{} << QString();
}

void TestPlotAxes::valueAxisSizing()
{
    QFETCH(QVector<QPointF>, ranges);
    QFETCH(QVector<int>, decimals);
    QFETCH(QString, widest);

    VerticalAxisItem axis;
    for (int i = 0; i < ranges.size(); ++i) {
        axis.addScale();
        axis.setScaleRange(i, ranges[i].x(), ranges[i].y());
        axis.setScaleDecimals(i, decimals[i]);
    }
    axis.determineSize();
    const QFontMetrics metrics(axis.labelFont());
    const int width = widest.isEmpty() ? 0 : metrics.size(Qt::TextSingleLine, widest).width();
    QCOMPARE(axis.labelSize().width(), width);
    QCOMPARE(axis.widthHint(), width + 20);
    if (!ranges.isEmpty())
        QCOMPARE(axis.labelSize().height(), metrics.size(Qt::TextSingleLine, widest).height());
}

void TestPlotAxes::valueAxisIgnoresBadScaleIndices()
{
    VerticalAxisItem axis;
    axis.addScale();
    axis.addScale();
    axis.selectScale(1);
    axis.setScaleRange(1, 3.0, -3.0);
    axis.selectScale(5);
    axis.selectScale(-1);
    axis.setScaleRange(2, 0.0, 1.0);
    axis.setScaleColor(-1, Qt::red);
    axis.setScaleDecimals(7, 4);
    QCOMPARE(axis.selectedScale(), 1);
    QCOMPARE(axis.scaleCount(), 2);
    // Kept as given, not sorted.
    QCOMPARE(axis.scale(1).min, 3.0);
    QCOMPARE(axis.scale(1).max, -3.0);
    QCOMPARE(axis.scale(0).decimals, 0);
}

void TestPlotAxes::valueAxisWithOneMajorRow()
{
    probe::MessageLog log;
    VerticalAxisItem axis;
    axis.resize(80, 100);
    axis.addScale();
    axis.setScaleRange(0, 0.0, 10.0);
    axis.setScaleColor(0, kScale);
    axis.selectScale(0);
    axis.setGridLines(1, 2);
    axis.updateAxis();
    const QImage image = probe::render(&axis);
    // No step between rows: no "nan" label, no ticks.
    QCOMPARE(probe::countInRect(image, image.rect(), kScale), 0);
    QCOMPARE(probe::countInRect(image, image.rect().adjusted(1, 1, -1, -1), kWhite), 0);
    QVERIFY(log.warnings().isEmpty());
}

PAVEX_TEST_MAIN(TestPlotAxes)
#include "tst_plotaxes.moc"
