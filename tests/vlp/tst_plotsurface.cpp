#include "support/TestSupport.h"

#include "PixelProbe.h"

#include "vlp/LinePlot.h"
#include "vlp/PlotLabel.h"
#include "vlp/PlotSurface.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using vlp::LinePlot;
using vlp::PlotLabel;
using vlp::PlotSurface;

namespace {

const QColor kTrace(255, 0, 0);
const QColor kGrid(Qt::darkGray);
const QColor kCursor(Qt::darkYellow);
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Turns the vlp category's debug output on or off while it lives. Rules given in
// QT_LOGGING_RULES outrank QLoggingCategory::setFilterRules(), so a run with
// "*.debug=false" (or "pavex.vlp.debug=true") would overrule rules set here: a category
// filter has the last word, and the one before it is put back at the end.
class VlpDebugOutput
{
public:
    explicit VlpDebugOutput(bool on)
    {
        s_on = on;
        s_previous = QLoggingCategory::installFilter(&VlpDebugOutput::filter);
    }
    ~VlpDebugOutput() { QLoggingCategory::installFilter(s_previous); }
    VlpDebugOutput(const VlpDebugOutput &) = delete;
    VlpDebugOutput &operator=(const VlpDebugOutput &) = delete;

private:
    static void filter(QLoggingCategory *category)
    {
        if (s_previous)
            s_previous(category);
        if (qstrcmp(category->categoryName(), "pavex.vlp") == 0)
            category->setEnabled(QtDebugMsg, s_on);
    }

    static inline bool s_on = false;
    static inline QLoggingCategory::CategoryFilter s_previous = nullptr;
};

// A surface as the rows use it, not shown: grab() lays it out and paints it offscreen.
std::unique_ptr<PlotSurface> makeSurface(QSize size, double margin, double viewMin, double viewMax)
{
    auto surface = std::make_unique<PlotSurface>();
    surface->resize(size);
    surface->setMargin(margin);
    surface->setTimeRange(viewMin, viewMax);
    return surface;
}

LinePlot *addSeries(PlotSurface *surface, double min, double max, const QColor &color = kTrace)
{
    auto *series = new LinePlot;
    series->setRange(min, max);
    series->setColor(color);
    surface->addSeries(series);
    return series;
}

void addSamples(LinePlot *series, const QVector<QPointF> &samples)
{
    for (const QPointF &s : samples)
        series->addSample(s.x(), s.y());
}

} // namespace

class TestPlotSurface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void timeAtX_data();
    void timeAtX();
    void traceLandsOnTimeAndValue_data();
    void traceLandsOnTimeAndValue();
    void columnAveraging_data();
    void columnAveraging();
    void traceEndsOnTheRightEdge();
    void pointsModeDrawsDots();
    void gridRows_data();
    void gridRows();
    void gridLinesAreTheEnginesDashes_data();
    void gridLinesAreTheEnginesDashes();
    void gridFollowsMarginChange();
    void gridTakenFromAnotherSurfaceOnlyWhenAlike_data();
    void gridTakenFromAnotherSurfaceOnlyWhenAlike();
    void verticalGridOnlyWithTimeAxis();
    void datumCursor();
    void selectionRectangle();

    void rightButtonGestures_data();
    void rightButtonGestures();
    void rightClickResetsZoom();
    void otherButtonsDoNothing();
    void leftClickAndDragPlaceDatum();
    void datumKeepsLabelsWithoutData();
    void labelClickNamesItsSeries();

    void labelPixels_data();
    void labelPixels();
    void labelTextIsCentredOnTheFontsLine_data();
    void labelTextIsCentredOnTheFontsLine();

    void badInputDrawsNothingWrong_data();
    void badInputDrawsNothingWrong();
    void notANumberSamplesAreSkipped();
    void diagnosticsUseTheVlpCategory();

    void scrollingWindowDrawsLikeAFreshOne_data();
    void scrollingWindowDrawsLikeAFreshOne();
    void changesAfterScrollingRedrawEverything_data();
    void changesAfterScrollingRedrawEverything();
    void continuedTraceMatchesAFreshDrawing_data();
    void continuedTraceMatchesAFreshDrawing();
    void wrappedRingMatchesAFreshDrawing_data();
    void wrappedRingMatchesAFreshDrawing();
    void grownBeforeItsRedrawShowsBlackBeyond();
};

void TestPlotSurface::initTestCase()
{
    // The timing lines of every redraw would drown the test log.
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.vlp.debug=false"));
}

void TestPlotSurface::timeAtX_data()
{
    QTest::addColumn<double>("viewMin");
    QTest::addColumn<double>("viewMax");
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("time");

    QTest::newRow("middle") << 0.0 << 10.0 << 100 << 50.0 << 5.0;
    QTest::newRow("left of the surface clamps") << 0.0 << 10.0 << 100 << -10.0 << 0.0;
    QTest::newRow("right of the surface clamps") << 0.0 << 10.0 << 100 << 150.0 << 10.0;
    QTest::newRow("offset window") << 100.0 << 120.0 << 200 << 50.0 << 105.0;
    QTest::newRow("empty range") << 3.0 << 3.0 << 100 << 50.0 << 3.0;
    QTest::newRow("no width yet") << 0.0 << 10.0 << 0 << 50.0 << 0.0;
}

void TestPlotSurface::timeAtX()
{
    QFETCH(double, viewMin);
    QFETCH(double, viewMax);
    QFETCH(int, width);
    QFETCH(double, x);
    QFETCH(double, time);

    auto surface = makeSurface(QSize(width, 50), 0.0, viewMin, viewMax);
    surface->updatePlot(); // takes the width
    QCOMPARE(surface->timeAtX(x), time);
}

void TestPlotSurface::traceLandsOnTimeAndValue_data()
{
    QTest::addColumn<double>("startTime");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("startColumn");

    // 100 x 100, margin 8, range 0 .. 10, view 0 .. 10 s: the value scale runs from
    // row 9 (the maximum) to row 90 (the minimum).
    QTest::newRow("maximum, from 5 s") << 5.0 << 10.0 << 9 << 50;
    QTest::newRow("minimum, from 5 s") << 5.0 << 0.0 << 90 << 50;
    QTest::newRow("middle rounds down the page") << 2.5 << 5.0 << 50 << 25;
    QTest::newRow("above the range, outside the plot area") << 3.0 << 10.5 << 5 << 30;
}

void TestPlotSurface::traceLandsOnTimeAndValue()
{
    QFETCH(double, startTime);
    QFETCH(double, value);
    QFETCH(int, row);
    QFETCH(int, startColumn);

    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    LinePlot *series = addSeries(surface.get(), 0.0, 10.0);
    addSamples(series, {{startTime, value}, {10.0, value}});
    surface->updatePlot();
    const QImage image = probe::render(surface.get());

    const QVector<int> rows = probe::rowsInColumn(image, 80, kTrace);
    QVERIFY2(rows == QVector<int>{row}, qPrintable(probe::describe(rows)));
    const QVector<int> columns = probe::columnsInRow(image, row, kTrace, 0, 99);
    QVERIFY(!columns.isEmpty());
    // The square cap reaches half a pixel to the left of the first sample.
    QVERIFY2(columns.first() == startColumn || columns.first() == startColumn - 1,
             qPrintable(probe::describe(columns)));
    QCOMPARE(columns.last(), 99);
    QCOMPARE(probe::countInRect(image, QRect(0, 0, startColumn - 1, 100), kTrace), 0);
}

void TestPlotSurface::columnAveraging_data()
{
    QTest::addColumn<QVector<QPointF>>("samples");
    QTest::addColumn<QVector<QPoint>>("probes"); // (column, the one row lit there)
    QTest::addColumn<int>("firstColumn");        // no trace left of this column

    // 100 x 131, margin 0, range 0 .. 16, view 0 .. 100 s: x is the time in seconds and
    // value v lands on row 129 - 8 v.
    QTest::newRow("a column's mean moves to the next drawn point")
        << QVector<QPointF>{{2, 12}, {7, 12}, {7.3, 4}, {7.6, 8}, {8, 14}, {60, 6}}
        << QVector<QPoint>{{4, 33}, {30, 81}, {50, 81}} << 2;
    QTest::newRow("one accumulated sample is not averaged in")
        << QVector<QPointF>{{2, 12}, {7, 12}, {7.5, 4}, {8, 6}, {60, 6}}
        << QVector<QPoint>{{4, 33}, {30, 81}, {50, 81}} << 2;
    QTest::newRow("column 0 samples only accumulate, their mean starts the trace")
        << QVector<QPointF>{{0.2, 4}, {0.6, 12}, {10, 2}, {60, 8}}
        << QVector<QPoint>{{30, 65}, {50, 65}} << 9;
    QTest::newRow("a single column 0 sample is dropped")
        << QVector<QPointF>{{0.5, 4}, {10, 8}, {60, 8}}
        << QVector<QPoint>{{30, 65}, {50, 65}} << 9;
    QTest::newRow("samples before the window are skipped")
        << QVector<QPointF>{{-5, 0}, {-1, 16}, {10, 8}, {60, 8}}
        << QVector<QPoint>{{30, 65}, {50, 65}} << 9;
}

void TestPlotSurface::columnAveraging()
{
    QFETCH(QVector<QPointF>, samples);
    QFETCH(QVector<QPoint>, probes);
    QFETCH(int, firstColumn);

    auto surface = makeSurface(QSize(100, 131), 0.0, 0.0, 100.0);
    addSamples(addSeries(surface.get(), 0.0, 16.0), samples);
    surface->updatePlot();
    const QImage image = probe::render(surface.get());

    for (const QPoint &p : probes) {
        const QVector<int> rows = probe::rowsInColumn(image, p.x(), kTrace);
        QVERIFY2(rows == QVector<int>{p.y()},
                 qPrintable(QStringLiteral("column %1: %2").arg(p.x()).arg(probe::describe(rows))));
    }
    QCOMPARE(probe::countInRect(image, QRect(0, 0, firstColumn, 131), kTrace), 0);
}

void TestPlotSurface::traceEndsOnTheRightEdge()
{
    // From (9 s, 0) to (11 s, 10) in a 0 .. 10 s view: the trace stops at the right edge
    // at the value it has at 10 s, 5, that is from (90, 90) up to (100, 50).
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    addSamples(addSeries(surface.get(), 0.0, 10.0), {{9, 0}, {11, 10}, {12, 10}});
    surface->updatePlot();
    const QImage image = probe::render(surface.get());

    const QVector<int> mid = probe::rowsInColumn(image, 95, kTrace);
    QVERIFY2(!mid.isEmpty() && mid.first() >= 65 && mid.last() <= 71, qPrintable(probe::describe(mid)));
    const QVector<int> edge = probe::rowsInColumn(image, 99, kTrace);
    QVERIFY2(!edge.isEmpty() && edge.first() >= 49 && edge.first() <= 54,
             qPrintable(probe::describe(edge)));
    QCOMPARE(probe::countInRect(image, QRect(0, 0, 99, 48), kTrace), 0);

    // A series that only starts after the window draws nothing.
    auto late = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    addSamples(addSeries(late.get(), 0.0, 10.0), {{11, 5}, {12, 5}});
    late->updatePlot();
    QCOMPARE(probe::countInRect(probe::render(late.get()), QRect(0, 0, 100, 100), kTrace), 0);
}

void TestPlotSurface::pointsModeDrawsDots()
{
    // Two samples at 2 s and 8 s, value 5 (row 49.5 before rounding): a line joins them,
    // dots do not.
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    addSamples(addSeries(surface.get(), 0.0, 10.0), {{2, 5}, {8, 5}});
    surface->setLineWidth(4.0);

    surface->updatePlot();
    QImage image = probe::render(surface.get());
    QVERIFY(probe::sameColor(image.pixel(50, 50), kTrace));

    surface->setPointsMode(true);
    surface->updatePlot();
    image = probe::render(surface.get());
    QVERIFY(!probe::sameColor(image.pixel(50, 50), kTrace));
    // Each dot is filled around its sample, radius sqrt(4) plus half the pen.
    for (int cx : {20, 80}) {
        QVERIFY(probe::sameColor(image.pixel(cx, 49), kTrace));
        QVERIFY(probe::countInRect(image, QRect(cx - 5, 44, 11, 11), kTrace) >= 16);
        QCOMPARE(probe::countInRect(image, QRect(cx - 10, 30, 21, 10), kTrace), 0);
    }
}

void TestPlotSurface::gridRows_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<double>("margin");
    QTest::addColumn<int>("height");
    QTest::addColumn<QVector<double>>("lines"); // major and minor line positions

    QTest::newRow("3 major, 1 minor, margin 8")
        << 3 << 1 << 8.0 << 100 << QVector<double>{8, 28.75, 49.5, 70.25, 91};
    QTest::newRow("4 major, last one snapped")
        << 4 << 0 << 10.0 << 100 << QVector<double>{10, 36.0 + 1.0 / 3, 62.0 + 2.0 / 3, 89};
    QTest::newRow("2 major, 3 minor")
        << 2 << 3 << 5.0 << 91 << QVector<double>{5, 25, 45, 65, 85};
    QTest::newRow("one major line is no grid") << 1 << 2 << 8.0 << 100 << QVector<double>{};
}

void TestPlotSurface::gridRows()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(double, margin);
    QFETCH(int, height);
    QFETCH(QVector<double>, lines);

    auto surface = makeSurface(QSize(100, height), margin, 0.0, 10.0);
    surface->setGridLines(major, minor);
    surface->updatePlot();
    const QImage image = probe::render(surface.get());

    // A line at a fractional position may land on either neighbouring row.
    QSet<int> allowed;
    for (double y : lines) {
        allowed.insert(int(std::floor(y)));
        allowed.insert(int(std::ceil(y)));
        const int lit = probe::columnsInRow(image, int(std::floor(y)), kGrid, 2, 97).size()
                      + probe::columnsInRow(image, int(std::ceil(y)), kGrid, 2, 97).size();
        // Dashes light two pixels in three, dots one in three.
        QVERIFY2(lit >= 25, qPrintable(QStringLiteral("no grid line at %1").arg(y)));
    }
    // Rows 0 and height - 1 carry the frame.
    for (int y = 1; y < height - 1; ++y) {
        if (allowed.contains(y))
            continue;
        const QVector<int> stray = probe::columnsInRow(image, y, kGrid, 2, 97);
        QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("grid in row %1").arg(y)));
    }
    // The frame runs along the outer edge.
    QVERIFY(!probe::columnsInRow(image, 0, kGrid, 0, 99).isEmpty());
}

void TestPlotSurface::gridLinesAreTheEnginesDashes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<double>("margin");

    QTest::newRow("a panel row") << QSize(1565, 112) << 3 << 1 << 8.0;
    QTest::newRow("many lines, odd width") << QSize(1001, 131) << 5 << 4 << 3.5;
    QTest::newRow("narrower than the dash tile") << QSize(40, 60) << 3 << 1 << 0.0;
    QTest::newRow("just wider than the dash tile") << QSize(53, 60) << 4 << 2 << 2.0;
    QTest::newRow("majors only") << QSize(777, 90) << 2 << 0 << 10.0;
    QTest::newRow("no lines, frame only") << QSize(300, 50) << 0 << 0 << 0.0;
}

void TestPlotSurface::gridLinesAreTheEnginesDashes()
{
    QFETCH(QSize, size);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(double, margin);

    // The grid as the raster engine dashes it along the whole width: the surface
    // draws a short piece of each line and repeats it, which must give these pixels.
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
        const double w = size.width(), h = size.height();
        QPainter painter(&expected);
        painter.setPen(QPen(QBrush(Qt::darkGray), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawRect(QRectF(0.0, 0.0, w, h));
        if (major >= 2) {
            const double majorStep = (h - 2.0 * margin - 1.0) / (major - 1);
            const double minorStep = majorStep / (minor + 1);
            QVector<QLineF> majors, minors;
            double y = 0.0;
            for (int i = 0; i < major; ++i) {
                majors.append(QLineF(0.0, y + margin, w, y + margin));
                for (int k = 1; k <= minor; ++k)
                    minors.append(QLineF(0.0, y + margin + k * minorStep, w, y + margin + k * minorStep));
                y = i == major - 2 ? h - 2.0 * margin - 1.0 : y + majorStep;
            }
            QPen pen(QBrush(Qt::darkGray), 1.0, Qt::DashLine);
            painter.setPen(pen);
            painter.drawLines(majors);
            pen.setStyle(Qt::DotLine);
            painter.setPen(pen);
            painter.drawLines(minors);
        }
    }

    auto surface = makeSurface(size, margin, 0.0, 10.0);
    surface->setGridLines(major, minor);
    surface->updatePlot();
    const QImage image = probe::render(surface.get());
    QVERIFY(probe::countInRect(image, QRect(QPoint(0, 0), size), kGrid) > size.width());
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (image.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("grid differs at %1,%2").arg(x).arg(y)));
        }
    }
}

void TestPlotSurface::gridFollowsMarginChange()
{
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    surface->setGridLines(2, 0);
    surface->updatePlot();
    QVERIFY(probe::columnsInRow(probe::render(surface.get()), 8, kGrid, 2, 97).size() > 40);

    // A later margin must move the grid with it, as it moves the traces and the ticks.
    surface->setMargin(20.0);
    surface->updatePlot();
    const QImage image = probe::render(surface.get());
    QCOMPARE(probe::columnsInRow(image, 8, kGrid, 2, 97).size(), 0);
    QVERIFY(probe::columnsInRow(image, 20, kGrid, 2, 97).size() > 40);
    QVERIFY(probe::columnsInRow(image, 79, kGrid, 2, 97).size() > 40);
}

void TestPlotSurface::gridTakenFromAnotherSurfaceOnlyWhenAlike_data()
{
    // A surface drawn first, alive while the one under test draws its grid: how it
    // differs from that one.
    QTest::addColumn<QSize>("otherSize");
    QTest::addColumn<double>("otherMargin");
    QTest::addColumn<int>("otherMajor");
    QTest::addColumn<int>("otherMinor");

    QTest::newRow("alike") << QSize(301, 90) << 8.0 << 3 << 1;
    QTest::newRow("another margin") << QSize(301, 90) << 5.0 << 3 << 1;
    QTest::newRow("other major lines") << QSize(301, 90) << 8.0 << 4 << 1;
    QTest::newRow("other minor lines") << QSize(301, 90) << 8.0 << 3 << 2;
    QTest::newRow("another height") << QSize(301, 91) << 8.0 << 3 << 1;
    QTest::newRow("another width") << QSize(300, 90) << 8.0 << 3 << 1;
}

void TestPlotSurface::gridTakenFromAnotherSurfaceOnlyWhenAlike()
{
    QFETCH(QSize, otherSize);
    QFETCH(double, otherMargin);
    QFETCH(int, otherMajor);
    QFETCH(int, otherMinor);

    // Rows of one panel share their grid's pixels: what a surface shows must be its
    // own grid whatever other surfaces exist, before and after those change.
    const auto drawn = [] {
        auto surface = makeSurface(QSize(301, 90), 8.0, 0.0, 10.0);
        surface->setGridLines(3, 1);
        surface->updatePlot();
        return surface;
    };
    const QImage alone = probe::render(drawn().get());
    QVERIFY(probe::countInRect(alone, alone.rect(), kGrid) > 301);

    auto other = makeSurface(otherSize, otherMargin, 0.0, 10.0);
    other->setGridLines(otherMajor, otherMinor);
    other->updatePlot();
    const QImage otherAlone = probe::render(other.get());

    auto surface = drawn();
    QCOMPARE(probe::render(surface.get()), alone);
    QCOMPARE(probe::render(other.get()), otherAlone);

    // Either one drawing its grid anew leaves the other's as it was.
    other->setMargin(otherMargin + 3.0);
    other->updatePlot();
    QVERIFY(probe::render(other.get()) != otherAlone);
    QCOMPARE(probe::render(surface.get()), alone);
    surface->setMargin(2.0);
    surface->updatePlot();
    QVERIFY(probe::render(surface.get()) != alone);
    other->setMargin(otherMargin);
    other->updatePlot();
    QCOMPARE(probe::render(other.get()), otherAlone);
}

void TestPlotSurface::verticalGridOnlyWithTimeAxis()
{
    auto surface = makeSurface(QSize(100, 60), 0.0, 0.0, 10.0);
    surface->setGridX({25.0, 50.0});
    surface->updatePlot();
    QCOMPARE(probe::countInRect(probe::render(surface.get()), QRect(10, 5, 80, 50), kGrid), 0);

    surface->setTimeAxisAttached(true);
    surface->updatePlot();
    const QImage image = probe::render(surface.get());
    for (int x : {25, 50})
        QVERIFY(probe::rowsInColumn(image, x, kGrid).size() > 20);
    QCOMPARE(probe::countInRect(image, QRect(30, 5, 15, 50), kGrid), 0);
}

void TestPlotSurface::datumCursor()
{
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    surface->updatePlot();
    surface->onDatum(5.0);
    QImage image = probe::render(surface.get());
    // x = 50; the 2-pixel pen covers one neighbour too.
    const QVector<int> rows = probe::rowsInColumn(image, 50, kCursor);
    QVERIFY2(rows.size() >= 95 && rows.first() <= 2 && rows.last() >= 97, qPrintable(probe::describe(rows)));
    QCOMPARE(probe::countInRect(image, QRect(0, 0, 48, 100), kCursor), 0);
    QCOMPARE(probe::countInRect(image, QRect(52, 0, 48, 100), kCursor), 0);

    // A negative datum means no cursor; one in an empty range has no place.
    surface->onDatum(-1.0);
    QCOMPARE(probe::countInRect(probe::render(surface.get()), surface->rect(), kCursor), 0);
    surface->setTimeRange(4.0, 4.0);
    surface->onDatum(4.0);
    QCOMPARE(probe::countInRect(probe::render(surface.get()), surface->rect(), kCursor), 0);
}

void TestPlotSurface::selectionRectangle()
{
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    surface->updatePlot();
    surface->onDrag(20, 60);
    QVERIFY(surface->isDragging());
    const QImage rightwards = probe::render(surface.get());

    // Half-transparent (51, 204, 255) over the black field.
    const QColor fill(26, 102, 128);
    QVERIFY(probe::sameColor(rightwards.pixel(40, 50), fill, 2));
    QVERIFY(probe::sameColor(rightwards.pixel(21, 50), fill, 2));
    QVERIFY(probe::sameColor(rightwards.pixel(58, 50), fill, 2));
    QVERIFY(probe::sameColor(rightwards.pixel(15, 50), Qt::black));
    QVERIFY(probe::sameColor(rightwards.pixel(62, 50), Qt::black));

    // Dragged the other way, the same span is selected.
    surface->onDrag(60, 20);
    QCOMPARE(probe::render(surface.get()), rightwards);

    surface->onDragEnd();
    QVERIFY(!surface->isDragging());
    QVERIFY(probe::sameColor(probe::render(surface.get()).pixel(40, 50), Qt::black));
}

void TestPlotSurface::rightButtonGestures_data()
{
    QTest::addColumn<int>("pressX");
    QTest::addColumn<QVector<int>>("moves");
    QTest::addColumn<double>("zoomMin");
    QTest::addColumn<double>("zoomMax");
    QTest::addColumn<QStringList>("signalsSeen");

    // View 0 .. 10 s over 100 pixels.
    QTest::newRow("drag right zooms to the selection")
        << 20 << QVector<int>{40, 60} << 2.0 << 6.0
        << QStringList{"drag 20 40", "drag 20 60", "dragEnd", "zoom 2 6"};
    QTest::newRow("drag left zooms to the same span")
        << 60 << QVector<int>{20} << 2.0 << 6.0 << QStringList{"drag 60 20", "dragEnd", "zoom 2 6"};
    QTest::newRow("drag back to its start resets")
        << 30 << QVector<int>{50, 30} << 0.0 << 10.0
        << QStringList{"drag 30 50", "drag 30 30", "dragEnd", "zoom 0 10"};
    QTest::newRow("drag that covers no time resets")
        << 0 << QVector<int>{-40} << 0.0 << 10.0 << QStringList{"drag 0 -40", "dragEnd", "zoom 0 10"};
    QTest::newRow("drag past the edge stops at the edge")
        << 80 << QVector<int>{300} << 8.0 << 10.0 << QStringList{"drag 80 300", "dragEnd", "zoom 8 10"};
    QTest::newRow("click") << 50 << QVector<int>{} << 0.0 << 10.0 << QStringList{"zoom 0 10"};
}

void TestPlotSurface::rightButtonGestures()
{
    QFETCH(int, pressX);
    QFETCH(QVector<int>, moves);
    QFETCH(double, zoomMin);
    QFETCH(double, zoomMax);
    QFETCH(QStringList, signalsSeen);

    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    surface->updatePlot();
    QStringList seen;
    connect(surface.get(), &PlotSurface::drag, this,
            [&](int a, int b) { seen << QStringLiteral("drag %1 %2").arg(a).arg(b); });
    connect(surface.get(), &PlotSurface::dragEnd, this, [&] { seen << QStringLiteral("dragEnd"); });
    connect(surface.get(), &PlotSurface::zoom, this,
            [&](double a, double b) { seen << QStringLiteral("zoom %1 %2").arg(a).arg(b); });
    QSignalSpy datumSpy(surface.get(), &PlotSurface::datum);

    QTest::mousePress(surface.get(), Qt::RightButton, {}, QPoint(pressX, 50));
    int lastX = pressX;
    for (int x : moves) {
        probe::mouseMove(surface.get(), QPoint(x, 50), Qt::RightButton);
        QVERIFY(surface->isDragging());
        lastX = x;
    }
    QTest::mouseRelease(surface.get(), Qt::RightButton, {}, QPoint(lastX, 50));

    QCOMPARE(seen, signalsSeen);
    QCOMPARE(surface->viewMin(), zoomMin);
    QCOMPARE(surface->viewMax(), zoomMax);
    QVERIFY(!surface->isDragging());
    QCOMPARE(datumSpy.count(), 0);
    // The full range is still there for the next reset.
    QCOMPARE(surface->fullMin(), 0.0);
    QCOMPARE(surface->fullMax(), 10.0);
}

void TestPlotSurface::rightClickResetsZoom()
{
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    addSamples(addSeries(surface.get(), 0.0, 10.0), {{2, 10}, {4, 10}, {6, 10}});
    surface->onZoom(3.0, 5.0);
    // Zoomed: the trace runs from 4 s in the middle to the right edge.
    QVector<int> columns = probe::columnsInRow(probe::render(surface.get()), 9, kTrace, 0, 99);
    QVERIFY2(!columns.isEmpty() && columns.first() >= 49 && columns.first() <= 50,
             qPrintable(probe::describe(columns)));

    QSignalSpy zoomSpy(surface.get(), &PlotSurface::zoom);
    QTest::mouseClick(surface.get(), Qt::RightButton, {}, QPoint(70, 50));
    QCOMPARE(zoomSpy.count(), 1);
    QCOMPARE(zoomSpy.at(0).at(0).toDouble(), 0.0);
    QCOMPARE(zoomSpy.at(0).at(1).toDouble(), 10.0);
    // And redrawn at the full range: the trace spans 20 .. 60 only.
    columns = probe::columnsInRow(probe::render(surface.get()), 9, kTrace, 0, 99);
    QVERIFY2(!columns.isEmpty() && columns.first() >= 19 && columns.first() <= 20 && columns.last() <= 61,
             qPrintable(probe::describe(columns)));
}

void TestPlotSurface::otherButtonsDoNothing()
{
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    surface->updatePlot();
    QSignalSpy zoomSpy(surface.get(), &PlotSurface::zoom);
    QSignalSpy datumSpy(surface.get(), &PlotSurface::datum);
    QSignalSpy dragSpy(surface.get(), &PlotSurface::drag);

    QTest::mousePress(surface.get(), Qt::MiddleButton, {}, QPoint(20, 50));
    probe::mouseMove(surface.get(), QPoint(60, 50), Qt::MiddleButton);
    QTest::mouseRelease(surface.get(), Qt::MiddleButton, {}, QPoint(60, 50));
    // A left release is not a zoom either.
    QTest::mouseRelease(surface.get(), Qt::LeftButton, {}, QPoint(60, 50));

    QCOMPARE(zoomSpy.count(), 0);
    QCOMPARE(datumSpy.count(), 0);
    QCOMPARE(dragSpy.count(), 0);
    QCOMPARE(surface->datumTime(), -1.0);

    // Times all below zero: a right press there starts no selection.
    surface->setTimeRange(-10.0, -5.0);
    QTest::mousePress(surface.get(), Qt::RightButton, {}, QPoint(20, 50));
    probe::mouseMove(surface.get(), QPoint(60, 50), Qt::RightButton);
    QCOMPARE(dragSpy.count(), 0);
    QVERIFY(!surface->isDragging());
    QTest::mouseRelease(surface.get(), Qt::RightButton, {}, QPoint(60, 50));
    QCOMPARE(zoomSpy.count(), 1);
}

void TestPlotSurface::leftClickAndDragPlaceDatum()
{
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    LinePlot *series = addSeries(surface.get(), 0.0, 100.0);
    addSamples(series, {{0, 0}, {10, 100}});
    surface->updatePlot();
    QSignalSpy datumSpy(surface.get(), &PlotSurface::datum);

    QTest::mousePress(surface.get(), Qt::LeftButton, {}, QPoint(25, 50));
    QCOMPARE(datumSpy.count(), 1);
    QCOMPARE(datumSpy.last().at(0).toDouble(), 2.5);
    QCOMPARE(surface->datumTime(), 2.5);
    QCOMPARE(surface->label(0)->value(), 25.0);

    probe::mouseMove(surface.get(), QPoint(75, 50), Qt::LeftButton);
    QCOMPARE(datumSpy.count(), 2);
    QCOMPARE(datumSpy.last().at(0).toDouble(), 7.5);
    QCOMPARE(surface->label(0)->value(), 75.0);
    // Dragged out of the surface, the datum stays on the edge.
    probe::mouseMove(surface.get(), QPoint(180, 50), Qt::LeftButton);
    QCOMPARE(datumSpy.last().at(0).toDouble(), 10.0);
    QTest::mouseRelease(surface.get(), Qt::LeftButton, {}, QPoint(180, 50));
    QCOMPARE(datumSpy.count(), 3);

    // A left move while also holding the right button is not a datum drag.
    probe::mouseMove(surface.get(), QPoint(40, 50), Qt::LeftButton | Qt::RightButton);
    QCOMPARE(datumSpy.count(), 3);
}

void TestPlotSurface::datumKeepsLabelsWithoutData()
{
    auto surface = makeSurface(QSize(200, 100), 0.0, 0.0, 10.0);
    addSamples(addSeries(surface.get(), 0.0, 10.0), {{0, 0}, {10, 10}});
    addSamples(addSeries(surface.get(), 0.0, 10.0), {{0, 1}, {2, 3}});
    surface->label(1)->setValue(42.0);

    surface->onDatum(5.0);
    QCOMPARE(surface->label(0)->value(), 5.0);
    QCOMPARE(surface->label(1)->value(), 42.0);
    surface->onDatum(1.0);
    QCOMPARE(surface->label(0)->value(), 1.0);
    QCOMPARE(surface->label(1)->value(), 2.0);
}

void TestPlotSurface::labelClickNamesItsSeries()
{
    auto surface = makeSurface(QSize(200, 100), 0.0, 0.0, 10.0);
    addSeries(surface.get(), 0.0, 1.0);
    addSeries(surface.get(), 0.0, 1.0);
    QSignalSpy spy(surface.get(), &PlotSurface::axisLabelClicked);
    QSignalSpy datumSpy(surface.get(), &PlotSurface::datum);

    QTest::mouseClick(surface->label(1), Qt::LeftButton);
    QTest::mousePress(surface->label(0), Qt::RightButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
    // The label takes the click: no datum is placed under it.
    QCOMPARE(datumSpy.count(), 0);
}

void TestPlotSurface::labelPixels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("valueText"); // empty: no value shown

    QTest::newRow("three decimals") << 3.14159 << 3 << QStringLiteral("3.142");
    QTest::newRow("no decimals") << -12.6 << 0 << QStringLiteral("-13");
    QTest::newRow("no value yet") << PlotLabel::NoValue << 2 << QString();
    QTest::newRow("not a number shows no value") << NaN << 2 << QString();
}

void TestPlotSurface::labelPixels()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, valueText);

    PlotLabel label;
    label.resize(250, 17);
    label.setText(QStringLiteral("Channel 1"));
    label.setDecimals(decimals);
    label.setValue(value);
    label.setTextColor(QColor(255, 255, 0));
    QFont font(QStringLiteral("San Serif"), 8);
    label.setLabelFont(font);
    label.updateLabel();

    // The same texts drawn where they belong: name at x 0, value at x 120, both on the
    // baseline of the font's line (ascent over descent) centred in the label.
    QImage expected(label.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(QColor(20, 20, 20, 160));
    {
        QPainter painter(&expected);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 0));
        const QFontMetrics metrics(font);
        const double baseline = (label.height() - metrics.height()) * 0.5 + metrics.ascent();
        painter.drawText(QPointF(0.0, baseline), QStringLiteral("Channel 1"));
        if (!valueText.isEmpty())
            painter.drawText(QPointF(120.0, baseline), valueText);
    }
    // Rendered onto transparency, so the label's own image comes out unblended.
    const auto renderLabel = [&label] {
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage got = renderLabel();
    QCOMPARE(got, expected);
    // Something was drawn where the value goes exactly when there is one.
    const QImage rgb = got.convertToFormat(QImage::Format_RGB32);
    const int valuePixels = probe::countInRect(rgb, QRect(120, 0, 130, 17), QColor(255, 255, 0), 120);
    QCOMPARE(valuePixels > 0, !valueText.isEmpty());

    // Nothing changes until the label is told to redraw.
    label.setValue(99.0);
    QCOMPARE(renderLabel(), expected);
    label.updateLabel();
    QVERIFY(renderLabel() != expected);
}

void TestPlotSurface::labelTextIsCentredOnTheFontsLine_data()
{
    QTest::addColumn<int>("padding"); // the label's height over the font's line height

    QTest::newRow("as a row lays its labels out") << 3;
    QTest::newRow("taller") << 8;
    QTest::newRow("no room to spare") << 0;
}

void TestPlotSurface::labelTextIsCentredOnTheFontsLine()
{
    QFETCH(int, padding);

    // Descenders in the name and the value: they need the room below the baseline.
    const QFont font(QStringLiteral("San Serif"), 8);
    const QFontMetrics metrics(font);
    const QColor ink(255, 255, 0);
    PlotLabel label;
    label.resize(250, metrics.height() + padding);
    label.setText(QStringLiteral("Gauge jpq"));
    label.setDecimals(2);
    label.setValue(-0.25);
    label.setTextColor(ink);
    label.setLabelFont(font);
    label.updateLabel();

    QImage got(label.size(), QImage::Format_ARGB32_Premultiplied);
    got.fill(Qt::transparent);
    label.render(&got, QPoint(), QRegion(), QWidget::DrawChildren);

    // As much room above the ascent as below the descent.
    const double baseline = (label.height() - metrics.height()) * 0.5 + metrics.ascent();
    QImage expected(label.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(QColor(20, 20, 20, 160));
    {
        QPainter painter(&expected);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QPointF(0.0, baseline), QStringLiteral("Gauge jpq"));
        painter.drawText(QPointF(120.0, baseline), QStringLiteral("-0.25"));
    }
    QCOMPARE(got, expected);
}

void TestPlotSurface::badInputDrawsNothingWrong_data()
{
    QTest::addColumn<double>("viewMin");
    QTest::addColumn<double>("viewMax");
    QTest::addColumn<double>("rangeMin");
    QTest::addColumn<double>("rangeMax");
    QTest::addColumn<QVector<QPointF>>("samples");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("points");
    QTest::addColumn<bool>("expectTrace");

    const QVector<QPointF> ramp{{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}};
    const QSize normal(100, 100);
    QTest::newRow("empty time range") << 5.0 << 5.0 << 0.0 << 10.0 << ramp << normal << false << false;
    QTest::newRow("empty value range") << 0.0 << 10.0 << 3.0 << 3.0 << ramp << normal << false << false;
    QTest::newRow("empty value range, points") << 0.0 << 10.0 << 3.0 << 3.0 << ramp << normal << true << false;
    QTest::newRow("no samples") << 0.0 << 10.0 << 0.0 << 10.0 << QVector<QPointF>{} << normal << false << false;
    QTest::newRow("zero width") << 0.0 << 10.0 << 0.0 << 10.0 << ramp << QSize(0, 100) << false << false;
    QTest::newRow("zero height") << 0.0 << 10.0 << 0.0 << 10.0 << ramp << QSize(100, 0) << false << false;
    QTest::newRow("unsorted samples")
        << 0.0 << 10.0 << 0.0 << 10.0 << QVector<QPointF>{{8, 1}, {2, 9}, {11, 3}, {5, 5}, {1, 2}}
        << normal << false << true;
    QTest::newRow("huge values")
        << 0.0 << 10.0 << 0.0 << 10.0 << QVector<QPointF>{{1, 5}, {3, 1e300}, {5, -1e300}, {7, 5}}
        << normal << false << true;
    QTest::newRow("infinite values")
        << 0.0 << 10.0 << 0.0 << 10.0
        << QVector<QPointF>{{1, 5}, {3, std::numeric_limits<double>::infinity()}, {7, 5}} << normal
        << true << true;
    QTest::newRow("infinite range")
        << 0.0 << 10.0 << -std::numeric_limits<double>::infinity() << 10.0 << ramp << normal << false << false;
    QTest::newRow("time range wider than a double")
        << -1e308 << 1e308 << 0.0 << 10.0 << QVector<QPointF>{{-1e308, 1}, {0, 5}, {1e308, 9}} << normal
        << false << false;
    QTest::newRow("huge times")
        << -1e307 << 1e307 << 0.0 << 10.0 << QVector<QPointF>{{-1e307, 1}, {0, 5}, {1e307, 9}} << normal
        << false << true;
}

void TestPlotSurface::badInputDrawsNothingWrong()
{
    QFETCH(double, viewMin);
    QFETCH(double, viewMax);
    QFETCH(double, rangeMin);
    QFETCH(double, rangeMax);
    QFETCH(QVector<QPointF>, samples);
    QFETCH(QSize, size);
    QFETCH(bool, points);
    QFETCH(bool, expectTrace);

    probe::MessageLog log;
    auto surface = makeSurface(size, 8.0, viewMin, viewMax);
    surface->setGridLines(3, 1);
    surface->setPointsMode(points);
    addSamples(addSeries(surface.get(), rangeMin, rangeMax), samples);
    surface->updatePlot();
    surface->onDatum(5.0);
    surface->onDrag(10, 90);
    const QImage image = probe::render(surface.get());
    QTest::mousePress(surface.get(), Qt::RightButton, {}, QPoint(10, 10));
    probe::mouseMove(surface.get(), QPoint(30, 10), Qt::RightButton);
    QTest::mouseRelease(surface.get(), Qt::RightButton, {}, QPoint(30, 10));
    QTest::mouseClick(surface.get(), Qt::LeftButton, {}, QPoint(50, 10));

    QVERIFY2(log.warnings().isEmpty(), qPrintable(log.warnings().join(QLatin1Char('\n'))));
    if (!size.isEmpty()) {
        surface->onDragEnd();
        surface->onDatum(-1.0);
        surface->setTimeRange(viewMin, viewMax);
        surface->updatePlot();
        const int tracePixels = probe::countInRect(probe::render(surface.get()), surface->rect(), kTrace);
        QCOMPARE(tracePixels > 0, expectTrace);
    } else {
        QVERIFY(image.isNull() || image.size() == size);
    }
}

void TestPlotSurface::notANumberSamplesAreSkipped()
{
    // A flat trace at value 5 with holes: the holes are stepped over, not drawn into.
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    addSamples(addSeries(surface.get(), 0.0, 10.0),
               {{1, 5}, {3, NaN}, {NaN, 0}, {5, 5}, {6, NaN}, {6.5, 5}, {9.5, 5}});
    surface->updatePlot();
    const QImage image = probe::render(surface.get());
    for (int x : {20, 40, 60, 90}) {
        const QVector<int> rows = probe::rowsInColumn(image, x, kTrace);
        QVERIFY2(rows == QVector<int>{50}, qPrintable(probe::describe(rows)));
    }
}

void TestPlotSurface::diagnosticsUseTheVlpCategory()
{
    auto surface = makeSurface(QSize(100, 100), 8.0, 0.0, 10.0);
    LinePlot *series = addSeries(surface.get(), 0.0, 10.0);
    addSamples(series, {{0, 0}, {10, 10}});

    {
        VlpDebugOutput on(true);
        probe::MessageLog log;
        surface->updatePlot();
        series->dataAtTime(5.0);
        QStringList seen;
        for (const auto &e : log.entries()) {
            QCOMPARE(e.category, QStringLiteral("pavex.vlp"));
            seen << e.text.left(e.text.lastIndexOf(QLatin1String(": ")));
        }
        QVERIFY2(seen.contains(QStringLiteral("vlp::PlotSurface::updatePlot")), qPrintable(seen.join(',')));
        QVERIFY2(seen.contains(QStringLiteral("vlp::LinePlot::dataAtTime")), qPrintable(seen.join(',')));
    }
    // Switched off for the category, they are silent.
    VlpDebugOutput off(false);
    probe::MessageLog quiet;
    surface->updatePlot();
    series->dataAtTime(5.0);
    QVERIFY(quiet.entries().isEmpty());
}

namespace {

// A live window as the panels keep it: 200 columns of 0.1 s, two series in separate
// bands (so neither draws over the other), samples every 0.0371 s, never on a column
// edge, up to the window's end.
struct LiveWindow
{
    static constexpr double kColumn = 0.1;
    static constexpr double kSpan = 20.0;
    std::unique_ptr<PlotSurface> surface = makeSurface(QSize(200, 100), 4.0, 0.0, kSpan);
    LinePlot *low = addSeries(surface.get(), 0.0, 10.0, QColor(255, 0, 0));
    LinePlot *high = addSeries(surface.get(), 0.0, 10.0, QColor(0, 255, 0));
    int fed = 0;

    static double sampleTime(int k) { return 0.01234 + 0.0371 * k; }
    // Feeds the samples up to time end; the high band is silent between the two times.
    void feedUntil(double end, double silentFrom, double silentTo)
    {
        for (; sampleTime(fed) <= end; ++fed) {
            const double t = sampleTime(fed);
            low->addSample(t, 2.0 + 1.5 * std::sin(t * 3.1) + 0.4 * std::sin(t * 41.0));
            if (!(t >= silentFrom && t < silentTo))
                high->addSample(t, 8.0 + 1.5 * std::sin(t * 1.7) + 0.4 * std::sin(t * 29.0));
        }
    }
};

// The same samples and window drawn by a surface that has drawn nothing before.
QImage freshDrawing(PlotSurface *like, double viewMin, double viewMax)
{
    auto fresh = makeSurface(like->size(), like->margin(), viewMin, viewMax);
    fresh->setLineWidth(like->lineWidth());
    fresh->setPointsMode(like->pointsMode());
    for (int i = 0; i < like->seriesCount(); ++i) {
        const LinePlot *from = like->series(i);
        LinePlot *to = addSeries(fresh.get(), from->minimum(), from->maximum(), from->color());
        for (int k = 0; k < from->count(); ++k)
            to->addSample(from->times().at(k), from->values().at(k));
    }
    fresh->updatePlot();
    return probe::render(fresh.get());
}

bool hasNear(const QImage &image, int x, int y, QRgb color)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (image.rect().contains(p) && image.pixel(p) == color)
                return true;
        }
    }
    return false;
}

// Pixels of columns x0 .. x1 where the two drawings disagree. A trace drawn in pieces
// meets itself at its last point before each seam (a pass's right edge), up to about
// two columns before it, with caps where a trace drawn in one stroke has a join:
// there a pixel may move by one, no further.
QVector<QPoint> mismatches(const QImage &a, const QImage &b, int x0, int x1, const QVector<double> &seams)
{
    QVector<QPoint> out;
    for (int x = x0; x <= x1; ++x) {
        const bool nearSeam = std::any_of(seams.begin(), seams.end(),
                                          [x](double seam) { return x >= std::floor(seam) - 3.0 && x <= std::ceil(seam) + 1.0; });
        for (int y = 0; y < a.height(); ++y) {
            const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
            if (pa == pb)
                continue;
            if (!nearSeam || !hasNear(b, x, y, pa) || !hasNear(a, x, y, pb))
                out.append(QPoint(x, y));
        }
    }
    return out;
}

QString describePoints(const QVector<QPoint> &points)
{
    QStringList parts;
    for (const QPoint &p : points.mid(0, 12))
        parts.append(QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y()));
    return parts.join(QLatin1Char(' '));
}

} // namespace

void TestPlotSurface::scrollingWindowDrawsLikeAFreshOne_data()
{
    QTest::addColumn<QVector<double>>("steps"); // window moves, in columns
    QTest::addColumn<bool>("points");
    QTest::addColumn<double>("lineWidth");
    QTest::addColumn<bool>("trimFirst"); // drop old samples before drawing, as the panels do
    QTest::addColumn<QPointF>("silence"); // the high band sends nothing from .x() to .y() s

    const QPointF none(-1.0, -1.0);
    const QVector<double> steps{3, 1, 7, 0, 2, 12, 5, 1, 1, 30, 4, 2};
    QTest::newRow("lines, whole columns") << steps << false << 2.0 << true << none;
    QTest::newRow("1 px lines") << steps << false << 1.0 << true << none;
    QTest::newRow("dots") << steps << true << 2.0 << true << none;
    QTest::newRow("samples kept past the window") << steps << false << 2.0 << false << none;
    QTest::newRow("fractions of a column add up")
        << QVector<double>(40, 0.35) << false << 2.0 << true << none;
    QTest::newRow("a step longer than the window")
        << QVector<double>{4, 2, 260, 3, 5} << false << 2.0 << true << none;
    QTest::newRow("a short silence is bridged")
        << QVector<double>(30, 5.0) << false << 2.0 << true << QPointF(21.0, 24.0);
    QTest::newRow("a silence longer than the window")
        << QVector<double>(40, 11.0) << false << 2.0 << true << QPointF(22.0, 45.0);
    // Hidden rows are not redrawn but still trimmed: samples go before they were drawn.
    QTest::newRow("trimmed before drawn")
        << QVector<double>{4, 2, -150, 5, 3} << false << 2.0 << true << none;
}

void TestPlotSurface::scrollingWindowDrawsLikeAFreshOne()
{
    QFETCH(QVector<double>, steps);
    QFETCH(bool, points);
    QFETCH(double, lineWidth);
    QFETCH(bool, trimFirst);
    QFETCH(QPointF, silence);

    LiveWindow live;
    live.surface->setPointsMode(points);
    live.surface->setLineWidth(lineWidth);
    double end = LiveWindow::kSpan + 3.3 * LiveWindow::kColumn;
    live.feedUntil(end, silence.x(), silence.y());
    live.surface->setTimeRange(end - LiveWindow::kSpan, end);
    live.surface->updatePlot();

    QVector<double> passEnds{end};
    bool drawNext = true;
    for (double step : steps) {
        // A negative step means: move this far without drawing, then draw.
        drawNext = step >= 0.0;
        end += std::abs(step) * LiveWindow::kColumn;
        live.feedUntil(end, silence.x(), silence.y());
        if (trimFirst) {
            live.low->removeBefore(end - LiveWindow::kSpan);
            live.high->removeBefore(end - LiveWindow::kSpan);
        }
        live.surface->setTimeRange(end - LiveWindow::kSpan, end);
        if (drawNext) {
            live.surface->updatePlot();
            passEnds.append(end);
        }
    }
    QVERIFY(drawNext);

    // The window is drawn on whole columns from its first full drawing on: compare with
    // a fresh drawing of that window. At the left edge a scrolled trace comes in from
    // outside while a fresh one starts inside; the last columns may still wait for the
    // sample that ends them.
    const double start = LiveWindow::kSpan + 3.3 * LiveWindow::kColumn - LiveWindow::kSpan;
    const double viewMin =
        start + std::round((end - LiveWindow::kSpan - start) / LiveWindow::kColumn) * LiveWindow::kColumn;
    QVector<double> seams;
    for (double passEnd : qAsConst(passEnds))
        seams.append((passEnd - viewMin) / LiveWindow::kColumn);
    const QImage scrolled = probe::render(live.surface.get());
    const QImage fresh = freshDrawing(live.surface.get(), viewMin, viewMin + LiveWindow::kSpan);
    QVERIFY(probe::countInRect(fresh, QRect(0, 0, 200, 100), QColor(255, 0, 0)) > 100);
    QVERIFY(probe::countInRect(fresh, QRect(0, 0, 200, 100), QColor(0, 255, 0)) > 20);
    const QVector<QPoint> wrong = mismatches(scrolled, fresh, 5, 196, seams);
    QVERIFY2(wrong.isEmpty(), qPrintable(describePoints(wrong)));
}

void TestPlotSurface::changesAfterScrollingRedrawEverything_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("range") << QStringLiteral("range");
    QTest::newRow("colour") << QStringLiteral("colour");
    QTest::newRow("line width") << QStringLiteral("width");
    QTest::newRow("margin") << QStringLiteral("margin");
    QTest::newRow("size") << QStringLiteral("size");
    QTest::newRow("window length") << QStringLiteral("span");
    QTest::newRow("window moved back") << QStringLiteral("back");
    QTest::newRow("zoom") << QStringLiteral("zoom");
}

void TestPlotSurface::changesAfterScrollingRedrawEverything()
{
    QFETCH(QString, change);

    LiveWindow live;
    double end = LiveWindow::kSpan;
    for (int i = 0; i < 5; ++i) {
        end += 2 * LiveWindow::kColumn;
        live.feedUntil(end, -1.0, -1.0);
        live.surface->setTimeRange(end - LiveWindow::kSpan, end);
        live.surface->updatePlot();
    }

    double viewMin = end - LiveWindow::kSpan;
    double viewMax = end;
    if (change == QLatin1String("range")) {
        live.low->setRange(-10.0, 10.0);
    } else if (change == QLatin1String("colour")) {
        live.low->setColor(QColor(0, 0, 255));
    } else if (change == QLatin1String("width")) {
        live.surface->setLineWidth(4.0);
    } else if (change == QLatin1String("margin")) {
        live.surface->setMargin(12.0);
    } else if (change == QLatin1String("size")) {
        live.surface->resize(180, 90);
    } else if (change == QLatin1String("span")) {
        viewMin = end - 15.0;
    } else if (change == QLatin1String("back")) {
        viewMin -= 4 * LiveWindow::kColumn;
        viewMax -= 4 * LiveWindow::kColumn;
    }
    if (change == QLatin1String("zoom")) {
        viewMin = end - 8.0;
        viewMax = end - 3.0;
        live.surface->onZoom(viewMin, viewMax);
    } else {
        live.surface->setTimeRange(viewMin, viewMax);
        live.surface->updatePlot();
    }

    // Everything, the left edge included, is as if drawn afresh.
    const QImage image = probe::render(live.surface.get());
    const QVector<QPoint> wrong = mismatches(image, freshDrawing(live.surface.get(), viewMin, viewMax), 0,
                                             image.width() - 1, {});
    QVERIFY2(wrong.isEmpty(), qPrintable(describePoints(wrong)));
}

namespace {

// One trace with a sample every 2.3 columns, swinging by up to 5 of its 10 units from
// one to the next: every join has a corner, and a dot out of place stands apart from
// the dots around it.
struct SparseWindow
{
    static constexpr double kColumn = 0.1;
    static constexpr double kSpan = 20.0;
    std::unique_ptr<PlotSurface> surface = makeSurface(QSize(200, 100), 4.0, 0.0, kSpan);
    LinePlot *series;
    int fed = 0;

    explicit SparseWindow(const QColor &color)
        : series(addSeries(surface.get(), 0.0, 10.0, color))
    {
    }
    static double sampleTime(int k) { return 0.0123 + 0.23 * k; }
    void feedUntil(double end)
    {
        for (; sampleTime(fed) <= end; ++fed)
            series->addSample(sampleTime(fed), 5.0 + 4.0 * std::sin(1.3 * fed));
    }
};

} // namespace

void TestPlotSurface::continuedTraceMatchesAFreshDrawing_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("points");
    QTest::addColumn<double>("lineWidth");
    QTest::addColumn<double>("lead"); // seconds of samples already there past the window's end

    const QColor translucent(255, 0, 0, 128);
    const QColor opaque(255, 0, 0);
    QTest::newRow("translucent 2 px line") << translucent << false << 2.0 << 0.0;
    QTest::newRow("translucent 1 px line") << translucent << false << 1.0 << 0.0;
    QTest::newRow("translucent line, samples past the end") << translucent << false << 2.0 << 0.5;
    QTest::newRow("translucent dots") << translucent << true << 2.0 << 0.0;
    QTest::newRow("translucent dots, samples past the end") << translucent << true << 2.0 << 0.5;
    QTest::newRow("dots, samples past the end") << opaque << true << 2.0 << 0.5;
}

void TestPlotSurface::continuedTraceMatchesAFreshDrawing()
{
    QFETCH(QColor, color);
    QFETCH(bool, points);
    QFETCH(double, lineWidth);
    QFETCH(double, lead);

    // The first window ends halfway between two samples far apart in value, 1.2 columns
    // after the last one inside it: a point drawn for the edge lies well away from both.
    SparseWindow live(color);
    live.surface->setPointsMode(points);
    live.surface->setLineWidth(lineWidth);
    double end = 20.6;
    const double start = end - SparseWindow::kSpan;
    live.feedUntil(end + lead);
    live.surface->setTimeRange(start, end);
    live.surface->updatePlot();

    QVector<double> passEnds{end};
    for (double step : {3.0, 1.0, 4.0, 2.0, 6.0, 1.0, 3.0, 2.0, 5.0}) {
        end += step * SparseWindow::kColumn;
        live.feedUntil(end + lead);
        live.series->removeBefore(end - SparseWindow::kSpan);
        live.surface->setTimeRange(end - SparseWindow::kSpan, end);
        live.surface->updatePlot();
        passEnds.append(end);
    }

    const double viewMin = start
        + std::round((end - SparseWindow::kSpan - start) / SparseWindow::kColumn) * SparseWindow::kColumn;
    QVector<double> seams;
    for (double passEnd : qAsConst(passEnds))
        seams.append((passEnd - viewMin) / SparseWindow::kColumn);
    const QImage scrolled = probe::render(live.surface.get());
    const QImage fresh = freshDrawing(live.surface.get(), viewMin, viewMin + SparseWindow::kSpan);
    // Over black, the trace shows as its colour's share of red.
    const QColor shown(color.red() * color.alpha() / 255, 0, 0);
    QVERIFY(probe::countInRect(fresh, QRect(5, 0, 192, 100), shown, 1) > 100);
    // Each pixel of the trace is painted once: where the two drawings differ at all,
    // it is by a pixel moved at a seam, never by a colour painted over itself.
    const QVector<QPoint> wrong = mismatches(scrolled, fresh, 5, 196, seams);
    QVERIFY2(wrong.isEmpty(), qPrintable(describePoints(wrong)));
}

void TestPlotSurface::wrappedRingMatchesAFreshDrawing_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("points");
    QTest::addColumn<double>("lineWidth");
    QTest::addColumn<double>("step"); // columns a pass moves on

    // The trace pixmap is a ring of columns whose start moves with every pass: passes
    // that take it round several times, some of them splitting what they add across
    // the ring's end.
    const QColor translucent(255, 0, 0, 128);
    const QColor opaque(255, 0, 0);
    QTest::newRow("2 px line, 9 columns a pass") << opaque << false << 2.0 << 9.0;
    QTest::newRow("1 px line, 13 columns a pass") << opaque << false << 1.0 << 13.0;
    QTest::newRow("dots, 7 columns a pass") << opaque << true << 2.0 << 7.0;
    QTest::newRow("translucent 2 px line, 11 columns a pass") << translucent << false << 2.0 << 11.0;
    QTest::newRow("translucent dots, 17 columns a pass") << translucent << true << 2.0 << 17.0;
}

void TestPlotSurface::wrappedRingMatchesAFreshDrawing()
{
    QFETCH(QColor, color);
    QFETCH(bool, points);
    QFETCH(double, lineWidth);
    QFETCH(double, step);

    SparseWindow live(color);
    live.surface->setPointsMode(points);
    live.surface->setLineWidth(lineWidth);
    double end = 20.6;
    const double start = end - SparseWindow::kSpan;
    live.feedUntil(end);
    live.surface->setTimeRange(start, end);
    live.surface->updatePlot();

    QVector<double> passEnds{end};
    // 520 columns and more: the window's 200 columns go round more than twice.
    for (int pass = 0; pass * step < 520.0; ++pass) {
        end += step * SparseWindow::kColumn;
        live.feedUntil(end);
        live.series->removeBefore(end - SparseWindow::kSpan);
        live.surface->setTimeRange(end - SparseWindow::kSpan, end);
        live.surface->updatePlot();
        passEnds.append(end);
    }

    const double viewMin = start
        + std::round((end - SparseWindow::kSpan - start) / SparseWindow::kColumn) * SparseWindow::kColumn;
    QVector<double> seams;
    for (double passEnd : qAsConst(passEnds))
        seams.append((passEnd - viewMin) / SparseWindow::kColumn);
    const QImage scrolled = probe::render(live.surface.get());
    const QImage fresh = freshDrawing(live.surface.get(), viewMin, viewMin + SparseWindow::kSpan);
    const QColor shown(color.red() * color.alpha() / 255, 0, 0);
    QVERIFY(probe::countInRect(fresh, QRect(5, 0, 192, 100), shown, 1) > 100);
    const QVector<QPoint> wrong = mismatches(scrolled, fresh, 5, 196, seams);
    // Known: two pixels at one seam of this run come out of the continued translucent
    // line in a colour the fresh drawing has nowhere near them; the surface drew them
    // so before its pixmap became a ring as well.
    QEXPECT_FAIL("translucent 2 px line, 11 columns a pass", "a seam pixel of a continued translucent line",
                 Continue);
    QVERIFY2(wrong.isEmpty(), qPrintable(describePoints(wrong)));
}

void TestPlotSurface::grownBeforeItsRedrawShowsBlackBeyond()
{
    // A row's surface is resized (when the value axes are aligned) and may be painted
    // before the next tick redraws it: what it drew stays where it was, the rest is
    // black, and nothing of the trace's ring shows twice.
    LiveWindow live;
    double end = LiveWindow::kSpan;
    for (int i = 0; i < 40; ++i) {
        end += 7 * LiveWindow::kColumn; // turns the ring part way round
        live.feedUntil(end, -1.0, -1.0);
        live.surface->setTimeRange(end - LiveWindow::kSpan, end);
        live.surface->updatePlot();
    }
    const QImage before = probe::render(live.surface.get());
    live.surface->resize(260, 130);
    const QImage grown = probe::render(live.surface.get());
    QCOMPARE(grown.copy(0, 0, 200, 100), before);
    QCOMPARE(probe::countInRect(grown, QRect(200, 0, 60, 130), QColor(Qt::black)), 60 * 130);
    QCOMPARE(probe::countInRect(grown, QRect(0, 100, 200, 30), QColor(Qt::black)), 200 * 30);
}

PAVEX_TEST_MAIN(TestPlotSurface)
#include "tst_plotsurface.moc"
