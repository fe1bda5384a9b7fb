// A whole car's leader lights updated in one go on the simulated bench, through the
// window: one already on the package's version (skipped), one whose power goes at
// block 20 (reported, then recovered from the module list with one action) and one
// updated; a fourth, not selected, hears nothing of it. And a batch whose bus goes
// away half-way.

#include "BenchFixture.h"
#include "LeaderPackage.h"
#include "support/ModalAnswerer.h"

#include "AnnouncingModule.h"
#include "app/FirmwareUpdates.h"
#include "app/Manager.h"
#include "app/ModuleList.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/FlashWidget.h"

#include <QAction>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr quint16 kPort = 35780;

// An image of `size` bytes whose version tag says `version`, packed for leader lights.
QString makePackage(const QTemporaryDir &dir, const QString &version, QByteArray *image, int size = 9000)
{
    image->resize(size);
    for (int i = 0; i < size; ++i)
        (*image)[i] = char((i * 131 + 17) & 0xFF);
    // pxfw-pack stamps the version into erased bytes.
    for (int i = 0x200; i < 0x208; ++i)
        (*image)[i] = char(0xFF);
    return packLeaderImage(dir, *image, QStringLiteral("leader-%1.pxfw").arg(version),
                           {QStringLiteral("--stamp-version"), version});
}

QVector<FlashTarget> leaderLights(std::initializer_list<quint32> serials)
{
    QVector<FlashTarget> targets;
    for (quint32 serial : serials) {
        FlashTarget t;
        t.firmwareType = 3; // the flash panel's number for a leader light
        t.serial = serial;
        targets << t;
    }
    return targets;
}

int rowOfFlashPanel(ModuleListModel *model, FlashWidget *panel)
{
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->target(r).what == ModuleListModel::Target::FlashPanel && model->target(r).panel == panel)
            return r;
    }
    return -1;
}

QString lastUpdateCell(ModuleListModel *model, quint32 serial)
{
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, ModuleListModel::SerialColumn).data().toString() == QString::number(serial)) {
            const QString cell = model->index(r, ModuleListModel::LastUpdateColumn).data().toString();
            if (!cell.isEmpty())
                return cell;
        }
    }
    return QString();
}

} // namespace

class TestBenchBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<CANMessage>("CANMessage"); }
    void batchOfThreeLeaderLights();
    void busGoesAwayMidBatch();
};

void TestBenchBatch::batchOfThreeLeaderLights()
{
    QTemporaryDir dir;
    QByteArray image;
    const QString packagePath = makePackage(dir, QStringLiteral("1.20"), &image);
    QVERIFY(!packagePath.isEmpty());
    FirmwareBundle bundle;
    QVERIFY2(bundle.load(packagePath), qPrintable(bundle.errorText()));
    QCOMPARE(bundle.imageVersion(), 120);

    BenchFixture f(kPort);
    QVERIFY(f.addModules({QStringLiteral("leader,serial=5601,version=1.20"),
                          QStringLiteral("leader,serial=5602,version=1.10,power-cut-at-block=20"),
                          QStringLiteral("leader,serial=5603,version=1.10"),
                          QStringLiteral("leader,serial=5604,version=1.10")}));
    auto *skipped = f.bench.find<sim::AnnouncingModule>(5601);
    auto *cut = f.bench.find<sim::AnnouncingModule>(5602);
    auto *updated = f.bench.find<sim::AnnouncingModule>(5603);
    auto *bystander = f.bench.find<sim::AnnouncingModule>(5604);
    QVERIFY(skipped && cut && updated && bystander);

    // The firmware questions of the first announcements are declined.
    ModalAnswerer boxes;
    QVERIFY(f.start());
    ModuleListModel *list = f.window->moduleList()->modules();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            int records = 0;
            for (int r = 0; r < list->rowCount(); ++r)
                records += list->target(r).what == ModuleListModel::Target::Record;
            return records == 4;
        }(),
        8000);

    FirmwareUpdates *updates = f.window->firmwareUpdates();
    QSignalSpy finished(updates, &FirmwareUpdates::batchFinished);
    QVERIFY(updates->startBatch(bundle, QStringLiteral("leader-1.20.pxfw"), leaderLights({5601, 5602, 5603})));
    QVERIFY(finished.wait(120000) || finished.count() == 1);
    QCOMPARE(finished.count(), 1);

    const QVector<FlashResult> results = updates->batch()->results();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].serial, 5601u);
    QCOMPARE(results[0].outcome, FlashResult::Skipped);
    QCOMPARE(results[0].detail, QStringLiteral("already runs 1.20"));
    QCOMPARE(results[1].serial, 5602u);
    QCOMPARE(results[1].outcome, FlashResult::Failed);
    QVERIFY2(results[1].detail.contains(QStringLiteral("block 20 of 75")), qPrintable(results[1].detail));
    QCOMPARE(results[1].oldVersion, 110);
    QCOMPARE(results[2].serial, 5603u);
    QCOMPARE(results[2].outcome, FlashResult::Updated);
    QCOMPARE(results[2].oldVersion, 110);
    QCOMPARE(results[2].newVersion, 120);
    QCOMPARE(results[2].blocksResent, 0);

    // What the modules run now.
    QCOMPARE(skipped->firmwareVersion(), quint16(120));
    QCOMPARE(updated->firmwareVersion(), quint16(120));
    QTRY_VERIFY_WITH_TIMEOUT(!updated->inBootloader(), 5000);
    QVERIFY(cut->inBootloader());
    // Not selected: never asked into its bootloader, still on its version.
    QVERIFY(!bystander->inBootloader());
    QCOMPARE(bystander->firmwareVersion(), quint16(110));
    QCOMPARE(bystander->count(QStringLiteral("bootloader entered")), 0);
    QCOMPARE(bystander->count(QStringLiteral("KEEPALVE")), 0);

    // The report: a line per module with the package's SHA-1, versions, time, resends.
    const QString report = updates->lastReport();
    // (Of the image as packed: pxfw-pack stamped the version into it.)
    const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(bundle.image(), QCryptographicHash::Sha1).toHex());
    QVERIFY(bundle.image() != image);
    QVERIFY2(report.contains(QStringLiteral("leader-1.20.pxfw, version 1.20, SHA-1 ") + sha1), qPrintable(report));
    const QStringList lines = report.split(QLatin1Char('\n'));
    auto lineOf = [&](quint32 serial) {
        for (const QString &line : lines) {
            if (line.startsWith(QStringLiteral("Kora Leader Light\t%1\t").arg(serial)))
                return line.split(QLatin1Char('\t'));
        }
        return QStringList();
    };
    const QStringList l1 = lineOf(5601), l2 = lineOf(5602), l3 = lineOf(5603);
    QCOMPARE(l1.size(), 8);
    QCOMPARE(l2.size(), 8);
    QCOMPARE(l3.size(), 8);
    QCOMPARE(l1.mid(2, 3), (QStringList{"1.20", "1.20", sha1}));
    QVERIFY(l1[7].startsWith(QStringLiteral("skipped")));
    QCOMPARE(l2.mid(2, 2), (QStringList{"1.10", "1.10"}));
    QVERIFY2(l2[7].startsWith(QStringLiteral("FAILED: the module restarted at block 20 of 75")), qPrintable(l2[7]));
    QCOMPARE(l3.mid(2, 3), (QStringList{"1.10", "1.20", sha1}));
    QCOMPARE(l3[6], QStringLiteral("0"));
    QCOMPARE(l3[7], QStringLiteral("updated"));
    QVERIFY(l3[5].toDouble() > 0.0);
    QVERIFY(report.contains(QStringLiteral("1 updated, 1 skipped, 1 not updated")));

    // The same lines in the list and the status bar.
    QTRY_VERIFY_WITH_TIMEOUT(lastUpdateCell(list, 5603).startsWith(QStringLiteral("Kora Leader Light 5603: 1.10 -> 1.20 updated")), 3000);
    QVERIFY(lastUpdateCell(list, 5602).contains(QStringLiteral("FAILED")));

    // The cut module waits in its bootloader with no update running: one action in
    // the list brings it back on the batch's package, nothing re-entered.
    FlashWidget *stuck = nullptr;
    for (FlashWidget *panel : f.window->flashPanels()) {
        if (panel->engine()->serialKnown() && panel->engine()->serialNumber() == 5602)
            stuck = panel;
    }
    QVERIFY(stuck);
    QTRY_VERIFY_WITH_TIMEOUT(rowOfFlashPanel(list, stuck) >= 0
                                 && list->isStuckInBootloader(rowOfFlashPanel(list, stuck)),
                             3000);
    ModuleList *view = f.window->moduleList();
    view->setCurrentIndex(list->index(rowOfFlashPanel(list, stuck), 0));
    QVERIFY(view->recoverAction()->isEnabled());
    view->recoverAction()->trigger();
    QVERIFY(finished.wait(60000) || finished.count() == 2);
    QCOMPARE(finished.count(), 2);
    const QVector<FlashResult> recovered = updates->batch()->results();
    QCOMPARE(recovered.size(), 1);
    QCOMPARE(recovered[0].serial, 5602u);
    QCOMPARE(recovered[0].outcome, FlashResult::Updated);
    QCOMPARE(recovered[0].newVersion, 120);
    QCOMPARE(cut->firmwareVersion(), quint16(120));
    QTRY_VERIFY_WITH_TIMEOUT(!cut->inBootloader(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(f.window->statusBar()->currentMessage().startsWith(QStringLiteral("Kora Leader Light 5602: ")), 3000);
}

void TestBenchBatch::busGoesAwayMidBatch()
{
    QTemporaryDir dir;
    QByteArray image;
    const QString packagePath = makePackage(dir, QStringLiteral("1.20"), &image, 64 * 1024);
    QVERIFY(!packagePath.isEmpty());
    FirmwareBundle bundle;
    QVERIFY2(bundle.load(packagePath), qPrintable(bundle.errorText()));

    BenchFixture f(kPort + 1);
    // The bench's own relay carries the bus, so taking it away cuts every node off.
    f.bench.setHostsBus(true);
    QVERIFY(f.addModules({QStringLiteral("leader,serial=5611,version=1.10"),
                          QStringLiteral("leader,serial=5612,version=1.10"),
                          QStringLiteral("leader,serial=5613,version=1.10")}));
    ModalAnswerer boxes;
    QVERIFY(f.start());
    ModuleListModel *list = f.window->moduleList()->modules();
    QTRY_VERIFY_WITH_TIMEOUT(list->rowCount() >= 3, 8000);

    FirmwareUpdates *updates = f.window->firmwareUpdates();
    QSignalSpy finished(updates, &FirmwareUpdates::batchFinished);
    QVERIFY(updates->startBatch(bundle, QStringLiteral("leader-1.20.pxfw"), leaderLights({5611, 5612, 5613})));
    // Mid-way through the first module's blocks.
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->flashPanels().isEmpty() && f.window->flashPanels().first()->currentBlock() > 10,
                             15000);
    f.bench.dropBus(-1);
    QVERIFY(finished.wait(20000) || finished.count() == 1);
    QCOMPARE(finished.count(), 1);

    const QVector<FlashResult> results = updates->batch()->results();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].serial, 5611u);
    QCOMPARE(results[0].outcome, FlashResult::Failed);
    QCOMPARE(results[1].outcome, FlashResult::NotReached);
    QCOMPARE(results[2].outcome, FlashResult::NotReached);
    for (const FlashResult &r : results)
        QVERIFY2(r.detail.startsWith(QStringLiteral("the bus went away")), qPrintable(r.line()));
    QVERIFY(updates->lastReport().contains(QStringLiteral("0 updated, 0 skipped, 3 not updated")));
    // The others were never asked into their bootloaders.
    QCOMPARE(f.bench.find<sim::AnnouncingModule>(5612)->count(QStringLiteral("bootloader entered")), 0);
    QCOMPARE(f.bench.find<sim::AnnouncingModule>(5613)->count(QStringLiteral("bootloader entered")), 0);
}

QTEST_MAIN(TestBenchBatch)
#include "tst_bench_batch.moc"
