#include "support/TestSupport.h"

#include "vlp/TraceRaster.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <functional>

using vlp::TraceRaster;

namespace {

const QColor kInk(255, 0, 0);

QImage blank(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// The polyline as the raster engine strokes it: what the column fill stands in for.
QImage strokedByQt(const QSize &size, const QVector<QPointF> &points, double penWidth)
{
    QImage image = blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QBrush(kInk), penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPolyline(points.constData(), points.size());
    return image;
}

QImage filledByColumns(const QSize &size, const QVector<QPointF> &points, double penWidth)
{
    QImage image = blank(size);
    TraceRaster raster;
    raster.reset(image.rect());
    raster.addPolyline(points.constData(), points.size(), penWidth);
    QPainter painter(&image);
    raster.fill(painter, kInk);
    return image;
}

bool inked(const QImage &image, int x, int y)
{
    return image.rect().contains(x, y) && image.pixel(x, y) == kInk.rgb();
}

int inkedCount(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += inked(image, x, y) ? 1 : 0;
    }
    return n;
}

// One point per column, as a trace has after its column averaging.
QVector<QPointF> trace(int columns, double step, const std::function<double(int)> &row)
{
    QVector<QPointF> points;
    for (int k = 0; k * step < columns; ++k)
        points.append(QPointF(0.37 + k * step, std::ceil(row(k))));
    return points;
}

} // namespace

class TestTraceRaster : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeTheEnginesStroke_data();
    void looksLikeTheEnginesStroke();
    void everyPointIsInked_data();
    void everyPointIsInked();
    void straightLinesLightTheEnginesPixels();
    void inksOnlyItsArea();
    void degenerateLines();
};

void TestTraceRaster::looksLikeTheEnginesStroke_data()
{
    QTest::addColumn<QVector<QPointF>>("points");
    QTest::addColumn<double>("penWidth");

    const auto zigzag = [](int k) { return 60.0 + 35.0 * std::sin(0.05 * k) + ((k % 2) ? 18.0 : -18.0); };
    const auto slow = [](int k) { return 60.0 + 40.0 * std::sin(0.02 * k); };
    // A noisy signal sampled less than once a column, as the temperature panel's.
    const auto aliased = [](int k) { return 60.0 + 30.0 * std::sin(0.013 * k) + 12.0 * std::sin(9.8 * k); };
    QTest::newRow("zigzag, 2 px") << trace(300, 1.33, zigzag) << 2.0;
    QTest::newRow("zigzag, 3 px") << trace(300, 1.33, zigzag) << 3.0;
    QTest::newRow("zigzag, 4 px") << trace(300, 1.0, zigzag) << 4.0;
    QTest::newRow("slow sine, 2 px") << trace(300, 1.0, slow) << 2.0;
    QTest::newRow("sparse, aliased, 2 px") << trace(300, 2.7, aliased) << 2.0;
    QTest::newRow("diagonals and corners, 2 px")
        << QVector<QPointF>{{10.2, 10}, {60.7, 100}, {61.7, 20}, {150.1, 20}, {200.5, 110}, {290.9, 5}} << 2.0;
}

void TestTraceRaster::looksLikeTheEnginesStroke()
{
    QFETCH(QVector<QPointF>, points);
    QFETCH(double, penWidth);

    const QSize size(300, 120);
    const QImage engine = strokedByQt(size, points, penWidth);
    const QImage columns = filledByColumns(size, points, penWidth);
    const int lit = inkedCount(engine);
    QVERIFY(lit > 400);

    // Both sample the same outline at the pixel centres; they may part only where an
    // edge passes right through a centre or around a join's corner: a pixel on the
    // edge of the line, with the other drawing inking a neighbour.
    int differing = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (inked(engine, x, y) == inked(columns, x, y))
                continue;
            ++differing;
            const QImage &other = inked(engine, x, y) ? columns : engine;
            bool neighbour = false;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx)
                    neighbour = neighbour || inked(other, x + dx, y + dy);
            }
            QVERIFY2(neighbour, qPrintable(QStringLiteral("(%1,%2) stands apart").arg(x).arg(y)));
        }
    }
    QVERIFY2(differing * 100 <= lit, qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(differing).arg(lit)));
}

void TestTraceRaster::everyPointIsInked_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("penWidth");
    QTest::newRow("a point a column, 2 px") << 1.0 << 2.0;
    QTest::newRow("fewer points than columns, 2 px") << 1.33 << 2.0;
    QTest::newRow("a point a column, 3 px") << 1.0 << 3.0;
}

void TestTraceRaster::everyPointIsInked()
{
    QFETCH(double, step);
    QFETCH(double, penWidth);

    // Peaks and troughs one sample wide, the full height apart: the fill must reach
    // every one of them, in the column the point lies in.
    const QVector<QPointF> points = trace(200, step, [](int k) { return (k % 2) ? 100.0 : 10.0 + (k % 7); });
    const QImage image = filledByColumns(QSize(200, 120), points, penWidth);
    TraceRaster raster;
    raster.reset(image.rect());
    raster.addPolyline(points.constData(), points.size(), penWidth);
    for (const QPointF &p : points) {
        const int x = static_cast<int>(p.x());
        const int y = static_cast<int>(p.y());
        int top = 0, bottom = 0;
        QVERIFY2(raster.runAt(x, &top, &bottom), qPrintable(QString::number(x)));
        // The rows either side of the point's edge: a peak's tip ends on the row below
        // it, a trough's on the row above.
        QVERIFY2(top <= y && bottom >= y - 1,
                 qPrintable(QStringLiteral("column %1: rows %2..%3, point on %4").arg(x).arg(top).arg(bottom).arg(y)));
        QVERIFY(inked(image, x, y - 1) || inked(image, x, y));
    }
}

void TestTraceRaster::straightLinesLightTheEnginesPixels()
{
    // Where nothing lies on a pixel edge both drawings agree exactly.
    const QSize size(100, 60);
    const QVector<QVector<QPointF>> lines{
        {{10.3, 20}, {90.6, 20}}, // horizontal, 2 px: rows 19 and 20, caps reaching a pixel out
        {{40.2, 5}, {40.2, 50}},  // vertical
        {{10.3, 30}, {50.3, 30}, {50.3, 10}, {95.1, 10}}, // a step
    };
    for (const QVector<QPointF> &line : lines) {
        const QImage engine = strokedByQt(size, line, 2.0);
        const QImage columns = filledByColumns(size, line, 2.0);
        QCOMPARE(columns, engine);
    }
    const QImage horizontal = filledByColumns(size, lines.first(), 2.0);
    QVERIFY(inked(horizontal, 10, 19) && inked(horizontal, 10, 20) && inked(horizontal, 90, 20));
    QVERIFY(!inked(horizontal, 50, 18) && !inked(horizontal, 50, 21) && !inked(horizontal, 8, 20));
}

void TestTraceRaster::inksOnlyItsArea()
{
    // A piece of a trace drawn into its own image: the area is where the piece lies in
    // the trace, the painter moved to match.
    const QVector<QPointF> points{{28.2, -100000.0}, {28.8, 100000.0}, {60.5, 40.0}, {140.5, 40.0}};
    const QRect area(20, 10, 80, 50);
    TraceRaster raster;
    raster.reset(area);
    raster.addPolyline(points.constData(), points.size(), 2.0);
    QImage piece = blank(area.size());
    {
        QPainter painter(&piece);
        painter.translate(-area.topLeft());
        raster.fill(painter, kInk);
    }
    // Far outside values come in as a steep line over the whole height, clipped.
    QVERIFY(inked(piece, 28 - area.left(), 0));
    QVERIFY(inked(piece, 28 - area.left(), area.height() - 1));
    QVERIFY(!inked(piece, 31 - area.left(), 5));
    QVERIFY(inked(piece, 70 - area.left(), 39 - area.top()));
    QVERIFY(inked(piece, area.width() - 1, 40 - area.top()));
    int top = 0, bottom = 0;
    QVERIFY(!raster.runAt(area.left() - 1, &top, &bottom));
    QVERIFY(!raster.runAt(area.right() + 1, &top, &bottom));
    for (const QRect &r : raster.rects())
        QVERIFY2(area.contains(r), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));

    // Starting anew forgets what was added.
    raster.reset(area);
    QVERIFY(raster.rects().isEmpty());
    QVERIFY(raster.isEmpty());
}

void TestTraceRaster::degenerateLines()
{
    const QSize size(40, 40);
    TraceRaster raster;
    raster.reset(QRect(QPoint(0, 0), size));
    // Repeated points are one point: a square of the pen's width around it.
    const QVector<QPointF> spot{{20.0, 20.0}, {20.0, 20.0}, {20.0, 20.0}};
    raster.addPolyline(spot.constData(), spot.size(), 2.0);
    QCOMPARE(raster.rects(), QVector<QRect>{QRect(19, 19, 2, 2)});

    // A repeated first point (as a trace starts) changes nothing of the line.
    const QVector<QPointF> line{{5.3, 10.0}, {35.6, 30.0}};
    const QVector<QPointF> repeated{{5.3, 10.0}, {5.3, 10.0}, {35.6, 30.0}, {35.6, 30.0}};
    QCOMPARE(filledByColumns(size, repeated, 2.0), filledByColumns(size, line, 2.0));

    // No points, or no area, ink nothing; a pen of no width draws 1 px.
    raster.reset(QRect(QPoint(0, 0), size));
    raster.addPolyline(line.constData(), 0, 2.0);
    QVERIFY(raster.isEmpty());
    raster.reset(QRect());
    raster.addPolyline(line.constData(), line.size(), 2.0);
    QVERIFY(raster.rects().isEmpty());
    QCOMPARE(filledByColumns(size, line, 0.0), filledByColumns(size, line, 1.0));
}

PAVEX_TEST_MAIN(TestTraceRaster)
#include "tst_traceraster.moc"
