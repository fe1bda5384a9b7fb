#include "support/TestSupport.h"

#include "vlp/PixmapCache.h"

#include <QImage>
#include <QtTest>

#include <limits>

using vlp::PixmapCache;

class TestPixmapCache : public QObject
{
    Q_OBJECT

private slots:
    void remakesOnlyForANewSizeOrRatio_data();
    void remakesOnlyForANewSizeOrRatio();
};

namespace {

const QColor kDrawn(12, 200, 34);

} // namespace

void TestPixmapCache::remakesOnlyForANewSizeOrRatio_data()
{
    QTest::addColumn<QSize>("firstSize");
    QTest::addColumn<double>("firstRatio");
    QTest::addColumn<bool>("invalidatedSince"); // the owner marked the drawing due after drawing it
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("remade");
    QTest::addColumn<QSize>("devicePixels");
    QTest::addColumn<double>("keptRatio");

    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const QSize s(120, 40);
    QTest::newRow("same size") << s << 1.0 << false << s << 1.0 << false << s << 1.0;
    QTest::newRow("same size, drawing due") << s << 1.0 << true << s << 1.0 << false << s << 1.0;
    QTest::newRow("wider") << s << 1.0 << false << QSize(121, 40) << 1.0 << true << QSize(121, 40) << 1.0;
    QTest::newRow("lower") << s << 1.0 << false << QSize(120, 39) << 1.0 << true << QSize(120, 39) << 1.0;
    // Held at twice the pixels: the size compared is the one asked for, not the pixmap's.
    QTest::newRow("same size at ratio 2") << s << 2.0 << false << s << 2.0 << false << QSize(240, 80) << 2.0;
    QTest::newRow("ratio 1 to 2") << s << 1.0 << false << s << 2.0 << true << QSize(240, 80) << 2.0;
    QTest::newRow("ratio 2 to 1") << s << 2.0 << false << s << 1.0 << true << s << 1.0;
    QTest::newRow("ratio 1.5") << s << 1.0 << false << s << 1.5 << true << QSize(180, 60) << 1.5;
    QTest::newRow("ratio and size") << s << 1.0 << false << QSize(60, 20) << 2.0 << true << s << 2.0;
    QTest::newRow("ratio not a number") << s << 1.0 << false << s << NaN << false << s << 1.0;
    QTest::newRow("ratio zero") << s << 1.0 << false << s << 0.0 << false << s << 1.0;
    QTest::newRow("negative ratio, made") << s << 2.0 << false << s << -2.0 << true << s << 1.0;
}

void TestPixmapCache::remakesOnlyForANewSizeOrRatio()
{
    QFETCH(QSize, firstSize);
    QFETCH(double, firstRatio);
    QFETCH(bool, invalidatedSince);
    QFETCH(QSize, size);
    QFETCH(double, ratio);
    QFETCH(bool, remade);
    QFETCH(QSize, devicePixels);
    QFETCH(double, keptRatio);

    PixmapCache cache;
    QVERIFY(cache.isInvalidated());
    QVERIFY(!cache.isAllocated());
    QVERIFY(cache.needsRemake(firstSize, firstRatio));
    QVERIFY(cache.ensure(firstSize, firstRatio));
    QVERIFY(cache.isAllocated());
    QVERIFY(cache.isInvalidated());
    QVERIFY(!cache.needsRemake(firstSize, firstRatio));
    // What an owner does with a new pixmap: draws it, and the drawing is current.
    cache.pixmap().fill(kDrawn);
    cache.setInvalidated(false);
    if (invalidatedSince)
        cache.setInvalidated();

    QCOMPARE(cache.needsRemake(size, ratio), remade);
    QCOMPARE(cache.ensure(size, ratio), remade);
    QCOMPARE(cache.size(), size);
    QCOMPARE(cache.devicePixelRatio(), keptRatio);
    QCOMPARE(cache.pixmap().size(), devicePixels);
    QCOMPARE(cache.pixmap().devicePixelRatio(), keptRatio);
    // A new pixmap holds nothing drawn; a kept one keeps both its pixels and its flag.
    QCOMPARE(cache.isInvalidated(), remade || invalidatedSince);
    if (!remade) {
        const QImage pixels = cache.pixmap().toImage();
        QCOMPARE(pixels.pixelColor(devicePixels.width() / 2, devicePixels.height() / 2), kDrawn);
        QCOMPARE(pixels.pixelColor(devicePixels.width() - 1, devicePixels.height() - 1), kDrawn);
    }
    QVERIFY(!cache.needsRemake(size, ratio));
    QVERIFY(!cache.ensure(size, ratio));
}

PAVEX_TEST_MAIN(TestPixmapCache)
#include "tst_pixmapcache.moc"
