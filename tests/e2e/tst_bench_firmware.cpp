// End to end: a leader light's firmware update on the simulated bench, from its
// announcement prompt to its return as an application, with a bootloader that
// answers every block, one that asks for blocks again, and one that falls silent.

#include "BenchFixture.h"
#include "LeaderPackage.h"
#include "FillingQueueBackend.h"

#include "SimModule.h"
#include "Bootloader.h"

#include "app/ModuleList.h"
#include "can/CANControl.h"
#include "firmware/FlashWidget.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QStatusBar>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

constexpr quint16 kPort = 35702;
constexpr quint32 kSerial = 5601;

// A package made by the stand-alone packager, from a random image.
QString makePackage(const QTemporaryDir &dir, QByteArray *image, int size = 9000)
{
    QRandomGenerator random(42);
    image->resize(size);
    for (char &c : *image)
        c = char(random.bounded(256));
    return packLeaderImage(dir, *image, QStringLiteral("leader.pxfw"));
}

} // namespace

class TestBenchFirmware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void leaderLightUpdate_data();
    void leaderLightUpdate();
    void bootloaderFallsSilentMidRun();

private:
    // Announcement, Yes, bootloader, flash tab: returns the tab's panel.
    FlashWidget *openFlashTab(BenchFixture &f, ModalAnswerer &boxes);
};

void TestBenchFirmware::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

FlashWidget *TestBenchFirmware::openFlashTab(BenchFixture &f, ModalAnswerer &boxes)
{
    boxes.next(QMessageBox::Yes); // "Discovered a new leader light ..., update firmware?"
    if (!f.start())
        return nullptr;
    if (!QTest::qWaitFor([&] { return !f.window->flashPanels().isEmpty(); }, 15000))
        return nullptr;
    FlashWidget *panel = f.window->flashPanels().first();
    // Identified: the tab carries the module's serial number.
    if (!QTest::qWaitFor([&] { return f.tabStartingWith(QStringLiteral("Firmware Update: %1").arg(kSerial)); }, 10000))
        return nullptr;
    return panel;
}

void TestBenchFirmware::leaderLightUpdate_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<bool>("fillingQueue");
    QTest::newRow("every block answered") << QString() << 9000 << false;
    QTest::newRow("every third block asked again") << QStringLiteral(",resend-every=3") << 9000
                                                   << false;
    // 64 KiB through a driver that holds four frames: each block of 16+1 frames
    // meets a full queue, and every frame must still go, in order.
    QTest::newRow("64 KiB through a driver queue that fills") << QString() << 65536 << true;
}

void TestBenchFirmware::leaderLightUpdate()
{
    QFETCH(QString, faults);
    QFETCH(int, imageSize);
    QFETCH(bool, fillingQueue);
    QTemporaryDir dir;
    QByteArray image;
    const QString package = makePackage(dir, &image, imageSize);
    QVERIFY(!package.isEmpty());

    BenchFixture f(kPort);
    std::shared_ptr<FillingQueueBackend> filling;
    if (fillingQueue) {
        f.wrapBackend = [&filling](std::shared_ptr<pcan::Backend> bus) {
            filling = std::make_shared<FillingQueueBackend>(bus, 4, 150000);
            return filling;
        };
    }
    QVERIFY(f.addModules({QStringLiteral("leader,serial=%1").arg(kSerial) + faults}));
    sim::SimModule *module = f.bench.modules().first();
    ModalAnswerer boxes;
    FlashWidget *panel = openFlashTab(f, boxes);
    QVERIFY(panel);
    QVERIFY(module->inBootloader());
    QCOMPARE(boxes.shown().at(0).title, QStringLiteral("LL Flash"));
    const int startsBefore = module->applicationStarts();

    boxes.nextDialog(ModalAnswerer::chooseFile(package));
    boxes.next(QMessageBox::No); // erase the module's settings? no
    boxes.next(QMessageBox::Ok); // finished, resetting
    panel->findChild<QPushButton *>("_pbLoad")->click();

    QTRY_VERIFY_WITH_TIMEOUT(module->applicationStarts() > startsBefore, 60000);
    QVERIFY(!module->inBootloader());
    QStringList titles;
    for (const auto &shown : boxes.shown())
        titles << shown.title;
    QCOMPARE(titles.count(QStringLiteral("Finished")), 2); // the settings question, then the reset

    // The module holds the package's image with its serial number at 0x1000.
    QByteArray expected = image;
    for (int i = 0; i < 4; ++i)
        expected[0x1000 + i] = char(quint8(kSerial >> (8 * i)));
    const QByteArray stored = module->bootloader()->image();
    QVERIFY(stored.size() >= expected.size());
    QCOMPARE(stored.left(expected.size()), expected);
    QCOMPARE(stored.mid(expected.size()), QByteArray(stored.size() - expected.size(), '\xFF'));
    if (!faults.isEmpty())
        QVERIFY(module->bootloader()->resendRequests() > 0);
    if (filling) {
        QVERIFY(filling->refusals() > 0);
        // Held back and sent, never reported: still connected, no frame lost.
        QVERIFY(f.window->isConnected());
        QCOMPARE(f.window->controller()->busSnapshot().transmitDropped, quint64(0));
    }

    // The update from the prompt ends with its one-line result in the status bar and
    // on the module's row of the list (the image carries no version tag: "?").
    const QString result = QStringLiteral("Kora Leader Light %1: 1.31 -> ? updated in ").arg(kSerial);
    QVERIFY2(f.window->statusBar()->currentMessage().startsWith(result),
             qPrintable(f.window->statusBar()->currentMessage()));
    const QString resent = QStringLiteral(", %1 blocks resent").arg(module->bootloader()->resendRequests());
    QVERIFY2(f.window->statusBar()->currentMessage().endsWith(resent), qPrintable(f.window->statusBar()->currentMessage()));

    // The bootloader is gone: its tab closes, and the module announces itself again.
    QTRY_VERIFY_WITH_TIMEOUT(f.window->flashPanels().isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->devices().isEmpty(), 10000);
    ModuleListModel *list = f.window->moduleList()->modules();
    QTRY_VERIFY_WITH_TIMEOUT(list->rowCount() == 1, 5000);
    QVERIFY(list->index(0, ModuleListModel::LastUpdateColumn).data().toString().startsWith(result));
}

void TestBenchFirmware::bootloaderFallsSilentMidRun()
{
    QTemporaryDir dir;
    QByteArray image;
    const QString package = makePackage(dir, &image);
    QVERIFY(!package.isEmpty());

    BenchFixture f(kPort);
    QVERIFY(f.addModules({QStringLiteral("leader,serial=%1,silent-after-blocks=20").arg(kSerial)}));
    ModalAnswerer boxes;
    QPointer<FlashWidget> panel = openFlashTab(f, boxes);
    QVERIFY(panel);
    boxes.nextDialog(ModalAnswerer::chooseFile(package));
    panel->findChild<QPushButton *>("_pbLoad")->click();
    // No answer for more than 3 s: the tab times out and goes, nothing else happens.
    QTRY_VERIFY_WITH_TIMEOUT(panel.isNull(), 15000);
    QVERIFY(f.window->flashPanels().isEmpty());
    QCOMPARE(f.tabs()->count(), 1);
    QVERIFY(f.window->isConnected());
}

PAVEX_TEST_MAIN(TestBenchFirmware)
#include "tst_bench_firmware.moc"
