#include "support/TestSupport.h"

#include "PixelProbe.h"

#include "vlp/HorizontalAxisItem.h"
#include "vlp/LinePlot.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotLabel.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"
#include "vlp/VerticalAxisItem.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

using vlp::PlotItem;
using vlp::PlotSurface;
using vlp::PlotView;

namespace {

const QVector<QColor> kPalette{{255, 255, 0}, {102, 255, 102}, {255, 0, 102}, {204, 0, 204}};
const QColor kSelection(26, 102, 128); // half-transparent selection over black
const QColor kCursor(Qt::darkYellow);

// A view built the way the panels build theirs: one series per row, ranges 0 .. 10,
// shown at 400 x 304 with the time range 0 .. 10 s.
std::unique_ptr<PlotView> makeView(int rows, const QSize &size = QSize(400, 304))
{
    auto view = std::make_unique<PlotView>();
    for (int i = 0; i < rows; ++i) {
        view->addPlot();
        PlotItem *row = view->plot(i);
        row->addSeries();
        row->setSeriesRange(0, 0.0, 10.0);
        row->setSeriesDecimals(0, 2);
        row->setSeriesColor(0, kPalette[i % kPalette.size()]);
        row->setGridLines(3, 1);
        row->setSeriesLabel(0, QStringLiteral("Channel %1").arg(i + 1));
        row->selectAxisSeries(0);
        row->setMargin(8.0);
        row->layoutLabels();
    }
    view->alignAxes();
    view->setTimeAxisVisible(false);
    view->setLineWidth(1.0);
    view->resize(size);
    view->setTimeRange(0.0, 10.0, false);
    return view;
}

bool showAndWait(QWidget *widget)
{
    widget->show();
    return QTest::qWaitForWindowExposed(widget);
}

// The middle of a row's surface, in the surface's own coordinates.
QPoint surfacePoint(PlotItem *row, int x)
{
    return QPoint(x, row->surface()->height() / 2);
}

} // namespace

class TestPlotView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rowStacking_data();
    void rowStacking();
    void rowLayout();
    void badIndicesChangeNothing();
    void alignAxesLinesUpTheTraces();
    void timeRangeIsSortedForEveryRow();
    void trimReachesEverySeries();

    void dragOnOneRowShowsAndZoomsOnAll();
    void rightClickResetsEveryRow();
    void datumUpdatesEveryRow();
    void labelClickSwitchesTheValueAxis();
    void sKeyTogglesPointsMode_data();
    void sKeyTogglesPointsMode();
    void timeAxisFeedsTheGrid();
    void verticalGridFollowsMovedTicks_data();
    void verticalGridFollowsMovedTicks();
};

void TestPlotView::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.vlp.debug=false"));
}

void TestPlotView::rowStacking_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("height");
    QTest::addColumn<QVector<int>>("tops");
    QTest::addColumn<int>("rowHeight");

    QTest::newRow("3 rows in 304") << 3 << 304 << QVector<int>{0, 102, 204} << 100;
    QTest::newRow("3 rows in 305") << 3 << 305 << QVector<int>{0, 102, 204} << 100;
    QTest::newRow("2 rows in 100") << 2 << 100 << QVector<int>{0, 51} << 49;
    QTest::newRow("one row") << 1 << 77 << QVector<int>{0} << 77;
    QTest::newRow("8 rows in 1080") << 8 << 1080 << QVector<int>{0, 135, 270, 405, 541, 676, 811, 946} << 133;
    QTest::newRow("no room") << 3 << 2 << QVector<int>{0, 2, 4} << 0;
}

void TestPlotView::rowStacking()
{
    QFETCH(int, rows);
    QFETCH(int, height);
    QFETCH(QVector<int>, tops);
    QFETCH(int, rowHeight);

    auto view = makeView(rows, QSize(300, height));
    QVERIFY(showAndWait(view.get()));
    for (int i = 0; i < rows; ++i) {
        QCOMPARE(view->plot(i)->geometry(), QRect(0, tops[i], 300, rowHeight));
    }
    QVERIFY(!view->timeAxis()->isVisible());
}

void TestPlotView::rowLayout()
{
    auto view = makeView(1, QSize(400, 120));
    PlotItem *row = view->plot(0);
    row->addSeries();
    row->addSeries();
    row->layoutLabels();
    QVERIFY(showAndWait(view.get()));

    // The value axis takes its measured width, the surface the rest.
    const int axisWidth = row->axis()->widthHint();
    QCOMPARE(row->axisWidth(), axisWidth);
    QCOMPARE(row->axis()->geometry(), QRect(0, 0, axisWidth, 120));
    QCOMPARE(row->surface()->geometry(), QRect(axisWidth, 0, 400 - axisWidth, 120));

    // Labels stacked one text line (plus 3) apart, below the margin.
    const int lineHeight = QFontMetrics(QFont(QStringLiteral("San Serif"), 8)).height() + 3;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(row->surface()->label(i)->geometry(), QRect(5, i * lineHeight + 8, 250, lineHeight));
        QCOMPARE(row->surface()->label(i)->labelFont().family(), QStringLiteral("San Serif"));
    }
}

void TestPlotView::badIndicesChangeNothing()
{
    auto view = makeView(2);
    QVERIFY(view->plot(0));
    QVERIFY(view->plot(1));
    QVERIFY(!view->plot(-1));
    QVERIFY(!view->plot(2));

    PlotItem *row = view->plot(0);
    vlp::LinePlot *series = row->surface()->series(0);
    row->addSample(1, 1.0, 5.0, true);
    row->addSample(-1, 1.0, 5.0, true);
    row->setSeriesRange(1, -5.0, 5.0);
    row->setSeriesColor(1, Qt::red);
    row->setSeriesDecimals(1, 4);
    row->setSeriesLabel(1, QStringLiteral("nope"));
    row->selectAxisSeries(1);
    QCOMPARE(series->count(), 0);
    QCOMPARE(series->minimum(), 0.0);
    QCOMPARE(series->maximum(), 10.0);
    QCOMPARE(row->axis()->selectedScale(), 0);
    QCOMPARE(row->surface()->label(0)->value(), vlp::PlotLabel::NoValue);

    row->addSample(0, 1.0, 5.0, false);
    QCOMPARE(series->count(), 1);
    QCOMPARE(row->surface()->label(0)->value(), vlp::PlotLabel::NoValue);
    row->addSample(0, 2.0, 6.0, true);
    QCOMPARE(row->surface()->label(0)->value(), 6.0);
}

void TestPlotView::alignAxesLinesUpTheTraces()
{
    auto view = std::make_unique<PlotView>();
    view->addPlot();
    view->addPlot();
    view->plot(0)->addSeries();
    view->plot(0)->setSeriesRange(0, 0.0, 10.0);
    view->plot(1)->addSeries();
    view->plot(1)->setSeriesRange(0, -100000.0, 100000.0);
    view->plot(1)->setSeriesDecimals(0, 3);
    view->plot(0)->layoutLabels();
    view->plot(1)->layoutLabels();
    const int narrow = view->plot(0)->axisWidth();
    const int wide = view->plot(1)->axisWidth();
    QVERIFY(wide > narrow);

    view->alignAxes();
    view->resize(500, 200);
    QVERIFY(showAndWait(view.get()));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(view->plot(i)->axisWidth(), wide);
        QCOMPARE(view->plot(i)->surface()->x(), wide);
        QCOMPARE(view->plot(i)->surface()->width(), 500 - wide);
    }
    QCOMPARE(view->timeAxis()->leftOffset(), wide);

    // A new scale is measured again, and aligned again.
    view->plot(0)->setSeriesRange(0, 0.0, 1e12);
    view->plot(0)->updateAxisWidth();
    QVERIFY(view->plot(0)->axisWidth() > wide);
    view->alignAxes();
    QCOMPARE(view->plot(1)->surface()->x(), view->plot(0)->axisWidth());
}

void TestPlotView::timeRangeIsSortedForEveryRow()
{
    auto view = makeView(3);
    view->plot(1)->surface()->onZoom(2.0, 3.0);
    view->setTimeRange(10.0, 0.0, false);
    for (int i = 0; i < 3; ++i) {
        PlotSurface *s = view->plot(i)->surface();
        QCOMPARE(s->fullMin(), 0.0);
        QCOMPARE(s->fullMax(), 10.0);
        QCOMPARE(s->viewMin(), 0.0); // the zoom is gone
        QCOMPARE(s->viewMax(), 10.0);
    }
    QCOMPARE(view->timeAxis()->minimum(), 0.0);
    QCOMPARE(view->timeAxis()->maximum(), 10.0);
    QVERIFY(std::isnan(view->timeAxis()->step()));
    view->setTimeRange(0.0, 20.0, true);
    QCOMPARE(view->timeAxis()->step(), 5.0);
}

void TestPlotView::trimReachesEverySeries()
{
    auto view = makeView(2);
    view->plot(1)->addSeries();
    for (int t = 0; t < 10; ++t) {
        view->plot(0)->addSample(0, t, t, true);
        view->plot(1)->addSample(0, t, t, true);
        view->plot(1)->addSample(1, t + 0.5, t, true);
    }
    view->trimBefore(6.2);
    QCOMPARE(view->plot(0)->surface()->series(0)->times().first(), 6.0);
    QCOMPARE(view->plot(1)->surface()->series(0)->times().first(), 6.0);
    QCOMPARE(view->plot(1)->surface()->series(1)->times().first(), 5.5);
}

void TestPlotView::dragOnOneRowShowsAndZoomsOnAll()
{
    auto view = makeView(3);
    QVERIFY(showAndWait(view.get()));
    view->refresh();
    QSignalSpy zoomSpy(view->plot(1)->surface(), &PlotSurface::zoom);
    PlotSurface *dragged = view->plot(1)->surface();
    const double width = dragged->width();

    QTest::mousePress(dragged, Qt::RightButton, {}, surfacePoint(view->plot(1), 40));
    probe::mouseMove(dragged, surfacePoint(view->plot(1), 120), Qt::RightButton);

    // Every row shows the same selection while it is dragged.
    const QImage image = probe::render(view.get());
    for (int i = 0; i < 3; ++i) {
        PlotSurface *s = view->plot(i)->surface();
        QVERIFY(s->isDragging());
        QCOMPARE(s->dragStartX(), 40);
        QCOMPARE(s->dragEndX(), 120);
        const QPoint inside = s->mapTo(view.get(), QPoint(80, s->height() - 20));
        const QPoint outside = s->mapTo(view.get(), QPoint(140, s->height() - 20));
        QVERIFY2(probe::sameColor(image.pixel(inside), kSelection, 2), qPrintable(QString("row %1").arg(i)));
        QVERIFY(probe::sameColor(image.pixel(outside), Qt::black));
    }

    QTest::mouseRelease(dragged, Qt::RightButton, {}, surfacePoint(view->plot(1), 120));
    const double min = 40 / width * 10.0;
    const double max = 120 / width * 10.0;
    QCOMPARE(zoomSpy.count(), 1);
    for (int i = 0; i < 3; ++i) {
        PlotSurface *s = view->plot(i)->surface();
        QVERIFY(!s->isDragging());
        QCOMPARE(s->viewMin(), min);
        QCOMPARE(s->viewMax(), max);
    }
    // The view's time axis follows, even hidden.
    QCOMPARE(view->timeAxis()->minimum(), min);
    QCOMPARE(view->timeAxis()->maximum(), max);
    const QImage after = probe::render(view.get());
    for (int i = 0; i < 3; ++i) {
        PlotSurface *s = view->plot(i)->surface();
        QVERIFY(probe::sameColor(after.pixel(s->mapTo(view.get(), QPoint(80, s->height() - 20))), Qt::black));
    }
}

void TestPlotView::rightClickResetsEveryRow()
{
    auto view = makeView(3);
    QVERIFY(showAndWait(view.get()));
    view->plot(2)->surface()->onZoom(2.0, 4.0);
    view->plot(0)->surface()->onZoom(2.0, 4.0);

    QTest::mouseClick(view->plot(0)->surface(), Qt::RightButton, {}, surfacePoint(view->plot(0), 50));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(view->plot(i)->surface()->viewMin(), 0.0);
        QCOMPARE(view->plot(i)->surface()->viewMax(), 10.0);
    }
}

void TestPlotView::datumUpdatesEveryRow()
{
    auto view = makeView(3);
    // Row i rises from 0 to 10 - i over the 10 s; the last row has no data after 5 s.
    for (int i = 0; i < 3; ++i) {
        view->plot(i)->addSample(0, 0.0, 0.0, true);
        view->plot(i)->addSample(0, i == 2 ? 5.0 : 10.0, i == 2 ? 5.0 : 10.0 - i, true);
    }
    QVERIFY(showAndWait(view.get()));
    view->refresh();

    PlotSurface *clicked = view->plot(1)->surface();
    const int x = clicked->width() / 4;
    const double t = x / double(clicked->width()) * 10.0;
    QSignalSpy datumSpy(clicked, &PlotSurface::datum);
    QTest::mouseClick(clicked, Qt::LeftButton, {}, surfacePoint(view->plot(1), x));
    QCOMPARE(datumSpy.count(), 1);

    QCOMPARE(view->plot(0)->surface()->label(0)->value(), t);
    QCOMPARE(view->plot(1)->surface()->label(0)->value(), t * 0.9);
    QCOMPARE(view->plot(2)->surface()->label(0)->value(), t);
    const QImage image = probe::render(view.get());
    for (int i = 0; i < 3; ++i) {
        PlotSurface *s = view->plot(i)->surface();
        QCOMPARE(s->datumTime(), t);
        const QPoint below = s->mapTo(view.get(), QPoint(x, s->height() - 10));
        QVERIFY(probe::sameColor(image.pixel(below), kCursor)
                || probe::sameColor(image.pixel(below - QPoint(1, 0)), kCursor));
    }

    // Dragged past the end of the last row's data: that row keeps its value.
    probe::mouseMove(clicked, surfacePoint(view->plot(1), clicked->width() * 3 / 4), Qt::LeftButton);
    const double later = view->plot(0)->surface()->datumTime();
    QVERIFY(later > 5.0);
    QCOMPARE(view->plot(1)->surface()->label(0)->value(), later * 0.9);
    QCOMPARE(view->plot(2)->surface()->label(0)->value(), t);
}

void TestPlotView::labelClickSwitchesTheValueAxis()
{
    auto view = makeView(1, QSize(400, 200));
    PlotItem *row = view->plot(0);
    row->addSeries();
    row->setSeriesRange(1, -50.0, 50.0);
    row->setSeriesDecimals(1, 1);
    row->setSeriesColor(1, QColor(0, 204, 255));
    row->layoutLabels();
    view->alignAxes();
    QVERIFY(showAndWait(view.get()));
    view->refresh();

    QCOMPARE(row->axis()->selectedScale(), 0);
    const QImage before = probe::render(row->axis());
    QCOMPARE(probe::countInRect(before, before.rect(), QColor(0, 204, 255), 60), 0);

    QTest::mouseClick(row->surface()->label(1), Qt::LeftButton);
    QCOMPARE(row->axis()->selectedScale(), 1);
    const QImage after = probe::render(row->axis());
    QVERIFY(probe::countInRect(after, after.rect(), QColor(0, 204, 255), 60) > 0);
    QCOMPARE(probe::countInRect(after, after.rect(), kPalette[0], 60), 0);
    // The top label now reads series 1's maximum.
    const QFontMetrics metrics(row->axis()->labelFont());
    const QPointF pos(row->axis()->width() - 15.0 - metrics.horizontalAdvance(QStringLiteral("50.0")),
                      8.0 + metrics.height() * 0.5 - metrics.descent());
    QString why;
    QVERIFY2(probe::textMatches(after, row->axis()->labelFont(), QStringLiteral("50.0"), pos,
                                QColor(0, 204, 255), &why),
             qPrintable(why));
}

void TestPlotView::sKeyTogglesPointsMode_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QVector<bool>>("before");
    QTest::addColumn<QVector<bool>>("after");

    QTest::newRow("on: every row flips its own mode")
        << true << QVector<bool>{false, true, false} << QVector<bool>{true, false, true};
    QTest::newRow("off: nothing changes") << false << QVector<bool>{false, true, false}
                                          << QVector<bool>{false, true, false};
}

void TestPlotView::sKeyTogglesPointsMode()
{
    QFETCH(bool, enabled);
    QFETCH(QVector<bool>, before);
    QFETCH(QVector<bool>, after);

    auto view = makeView(3);
    view->setKeyToggleEnabled(enabled);
    view->setLineWidth(4.0);
    for (int i = 0; i < 3; ++i) {
        view->plot(i)->setPointsMode(before[i]);
        // Two samples far apart at value 5: joined by a line, or two lone dots.
        view->plot(i)->addSample(0, 2.0, 5.0, false);
        view->plot(i)->addSample(0, 8.0, 5.0, false);
    }
    QVERIFY(showAndWait(view.get()));
    view->refresh();

    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    QApplication::sendEvent(view.get(), &press);
    // A press the view does not use goes on to the base class, which leaves it unhandled.
    QCOMPARE(press.isAccepted(), enabled);

    const QImage image = probe::render(view.get());
    for (int i = 0; i < 3; ++i) {
        PlotSurface *s = view->plot(i)->surface();
        QCOMPARE(view->plot(i)->pointsMode(), after[i]);
        QCOMPARE(s->pointsMode(), after[i]);
        // Halfway between the samples, on the value's row.
        const int y = int(std::ceil((1.0 - 0.5) * (s->height() - 16 - 3.0) + 1.0 + 8.0));
        const QPoint halfway = s->mapTo(view.get(), QPoint(s->width() / 2, y));
        QCOMPARE(probe::sameColor(image.pixel(halfway), kPalette[i]), !after[i]);
    }

    // A second press flips them back.
    if (enabled) {
        QTest::keyClick(view.get(), Qt::Key_S);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(view->plot(i)->pointsMode(), before[i]);
    }
}

void TestPlotView::timeAxisFeedsTheGrid()
{
    auto view = makeView(2, QSize(400, 300));
    QVERIFY(showAndWait(view.get()));
    view->setTimeRange(0.0, 20.0, true);
    view->setTimeAxisVisible(true);

    // The axis sits under the rows, which share what is left.
    vlp::HorizontalAxisItem *axis = view->timeAxis();
    QVERIFY(axis->isVisible());
    const int axisHeight = int(axis->preferredHeight());
    const double rowHeight = (300 - axisHeight - 2) / 2.0;
    QCOMPARE(view->plot(1)->geometry(), QRect(0, int(rowHeight + 2), 400, int(rowHeight)));
    QCOMPARE(axis->geometry(), QRect(0, int(2 * rowHeight + 2), 400, axisHeight));

    view->refresh();
    const QVector<double> ticks = axis->tickPositions();
    QCOMPARE(ticks.size(), 3); // 5, 10, 15 s
    for (int i = 0; i < 2; ++i) {
        QVERIFY(view->plot(i)->surface()->timeAxisAttached());
        QCOMPARE(view->plot(i)->surface()->gridX(), ticks);
    }
    // Each row's surface shows a vertical grid line where the axis has its tick.
    const QImage image = probe::render(view->plot(0)->surface());
    QVERIFY(probe::rowsInColumn(image, int(ticks[1]), QColor(Qt::darkGray)).size() > 20);

    // A zoom moves the ticks and the grid with them.
    QTest::mouseClick(view->plot(0)->surface(), Qt::RightButton);
    view->plot(0)->surface()->onZoom(0.0, 20.0);
    view->plotZoomed(0.0, 7.0);
    QCOMPARE(axis->step(), 2.0);
    QCOMPARE(view->plot(1)->surface()->gridX(), axis->tickPositions());
    QCOMPARE(axis->tickPositions().size(), 3); // 2, 4, 6 s

    view->setTimeAxisVisible(false);
    QVERIFY(!axis->isVisible());
    QCOMPARE(view->plot(1)->geometry(), QRect(0, 151, 400, 149));
}

void TestPlotView::verticalGridFollowsMovedTicks_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("zoom dragged on the first row") << QStringLiteral("zoom 0");
    QTest::newRow("zoom dragged on the second row") << QStringLiteral("zoom 1");
    QTest::newRow("view resized") << QStringLiteral("resize");
}

void TestPlotView::verticalGridFollowsMovedTicks()
{
    QFETCH(QString, change);

    auto view = makeView(2, QSize(400, 300));
    view->setTimeRange(0.0, 20.0, true);
    view->setTimeAxisVisible(true);
    QVERIFY(showAndWait(view.get()));
    view->refresh();
    vlp::HorizontalAxisItem *axis = view->timeAxis();
    const QVector<double> before = axis->tickPositions();
    QVERIFY(!before.isEmpty());

    // Nothing but the change itself: no refresh of the rows follows.
    if (change == QLatin1String("resize")) {
        view->resize(560, 300);
    } else {
        PlotItem *row = view->plot(change.endsWith(QLatin1Char('1')) ? 1 : 0);
        QTest::mousePress(row->surface(), Qt::RightButton, {}, surfacePoint(row, 40));
        probe::mouseMove(row->surface(), surfacePoint(row, 200), Qt::RightButton);
        QTest::mouseRelease(row->surface(), Qt::RightButton, {}, surfacePoint(row, 200));
    }
    const QVector<double> after = axis->tickPositions();
    QVERIFY(!after.isEmpty());

    // A tick's grid line is a dashed line down the whole row; elsewhere a column
    // crosses only the horizontal grid lines and the frame.
    const auto gridInColumn = [](const QImage &image, double x) {
        return probe::rowsInColumn(image, int(x), QColor(Qt::darkGray)).size();
    };
    for (int i = 0; i < 2; ++i) {
        PlotSurface *surface = view->plot(i)->surface();
        const QImage image = probe::render(surface);
        QCOMPARE(surface->gridX(), after);
        for (double x : after) {
            QVERIFY2(gridInColumn(image, x) > 40,
                     qPrintable(QStringLiteral("row %1: no line at the tick at %2").arg(i).arg(x)));
        }
        for (double x : before) {
            const bool stillATick = std::any_of(after.begin(), after.end(),
                                                [x](double t) { return std::abs(t - x) < 3.0; });
            if (!stillATick) {
                QVERIFY2(gridInColumn(image, x) < 15,
                         qPrintable(QStringLiteral("row %1: a line is left at %2").arg(i).arg(x)));
            }
        }
    }
}

PAVEX_TEST_MAIN(TestPlotView)
#include "tst_plotview.moc"
