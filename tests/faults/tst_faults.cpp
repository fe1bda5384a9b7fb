// Faults end to end: the whole program on the simulated bench while the bus
// server goes away, a module dies in the middle of a firmware update, a
// bootloader keeps asking for one block or refuses the size, and random frames
// flood every identifier with every tab open.

#include "e2e/BenchFixture.h"
#include "firmware/PackageWriter.h"
#include "sim/BusPeer.h"

#include "Bootloader.h"
#include "SimModule.h"

#include "can/CANControl.h"
#include "firmware/FlashWidget.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>

namespace {

// One port for every case: Qt's in-process bus server, once up, stays on its port.
constexpr quint16 kPort = 35901;
constexpr quint32 kSerial = 4711;
constexpr quint32 kLeaderLightCode = 0x4B4F4C4C; // "KOLL"
const quint32 kChip[3] = {0x11111111, 0x22222222, 0x33333333};
const QString kLeaderLight =
    QStringLiteral("leader,serial=4711,boot=newd,chip=11111111:22222222:33333333");

QString progressText(FlashWidget *panel)
{
    auto *bar = panel->findChild<QProgressBar *>(QStringLiteral("_progress"));
    return bar ? bar->format() : QString();
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void busServerVanishesWhileConnected();
    void moduleDiesDuringFirmwareUpdate();
    void bootloaderStopsTheRun_data();
    void bootloaderStopsTheRun();
    void randomFramesOnEveryIdentifier();

private:
    // A package for this leader light's chip: its serial number travels with it.
    QString package(int imageSize);
    FlashWidget *waitForFlashPanel(BenchFixture &f);
    void load(FlashWidget *panel, ModalAnswerer &boxes, const QString &file);
    bool flashedCompletely(sim::Bootloader *bootloader, const QString &file);

    QTemporaryDir m_dir;
    QByteArray m_image;
};

void TestFaults::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
    QVERIFY(m_dir.isValid());
    // A whole firmware run logs every block; keep the failure output readable.
    QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false"));
}

QString TestFaults::package(int imageSize)
{
    PackageWriter w;
    w.deviceCode = kLeaderLightCode;
    w.serialNumber = kSerial;
    std::copy(std::begin(kChip), std::end(kChip), std::begin(w.chipId));
    w.image = sim::Bootloader::factoryImage(kSerial, 210, imageSize);
    m_image = w.image;
    const QString path = m_dir.filePath(QStringLiteral("leader-%1.pxfw").arg(imageSize));
    return w.write(path) ? path : QString();
}

FlashWidget *TestFaults::waitForFlashPanel(BenchFixture &f)
{
    if (!QTest::qWaitFor([&f] { return !f.window->flashPanels().isEmpty(); }, 10000))
        return nullptr;
    FlashWidget *panel = f.window->flashPanels().first();
    // The chip identifier must be in before a chip-bound package is accepted.
    (void)QTest::qWaitFor([panel] { return panel->findChild<QLabel *>(QStringLiteral("_lblUUID"))
                                  && !panel->findChild<QLabel *>(QStringLiteral("_lblUUID"))->text().isEmpty(); },
                    3000);
    QTest::qWait(300);
    return panel;
}

void TestFaults::load(FlashWidget *panel, ModalAnswerer &boxes, const QString &file)
{
    boxes.nextDialog(ModalAnswerer::chooseFile(file));
    panel->findChild<QPushButton *>(QStringLiteral("_pbLoad"))->click();
}

bool TestFaults::flashedCompletely(sim::Bootloader *bootloader, const QString &file)
{
    Q_UNUSED(file);
    if (!QTest::qWaitFor([bootloader] { return bootloader->programmingComplete(); }, 20000))
        return false;
    // The module holds the package's image with its serial number at its place.
    QByteArray expected = m_image;
    for (int i = 0; i < 4; ++i)
        expected[sim::Bootloader::kSerialOffset + i] = char(quint8(kSerial >> (8 * i)));
    return bootloader->image().left(expected.size()) == expected;
}

void TestFaults::busServerVanishesWhileConnected()
{
    BenchFixture f(kPort);
    f.bench.setHostsBus(true);
    QVERIFY(f.addModules({"baro,serial=701,id=100,rate=100"}));
    ModalAnswerer boxes;
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("Baro8: 701"), 10000);
    CANControl *controller = f.window->controller();
    QVERIFY(controller);
    QSignalSpy errors(controller, &CANControl::error);

    f.bench.dropBus(-1);
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isConnected(), 10000);
    // The error reached the window with its name, and the window let go.
    QVERIFY(!errors.isEmpty());
    const QString name = errors.last().at(1).toString();
    QVERIFY2(!name.isEmpty() && name != QLatin1String("OK"), qPrintable(name));
    qInfo() << "bus error named:" << name;
    QCOMPARE(f.window->findChild<QPushButton *>("_pbCANEnable")->text(), QStringLiteral("Initialize"));
    QTRY_VERIFY((QStringList{"Off", "QUIT"}).contains(f.window->findChild<QLabel *>("_lblStatus")->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isRunning(), 5000);

    // The bus is back: Initialize works again and the module is found again.
    f.bench.restoreBus();
    QTRY_VERIFY_WITH_TIMEOUT(f.bench.isConnected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.tabStartingWith("Baro8: 701"), 10000); // swept meanwhile
    f.window->findChild<QPushButton *>("_pbCANEnable")->click();
    QVERIFY(f.window->isConnected());
    QCOMPARE(f.window->findChild<QLabel *>("_lblStatus")->text(), QStringLiteral("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("Baro8: 701"), 10000);
}

void TestFaults::moduleDiesDuringFirmwareUpdate()
{
    const QString file = package(8000);
    QVERIFY(!file.isEmpty());
    BenchFixture f(kPort);
    QVERIFY(f.addModules({kLeaderLight + ",silent-after-blocks=10"}));
    auto *module = f.bench.find<sim::SimModule>(kSerial);
    QVERIFY(module && module->bootloader());
    ModalAnswerer boxes;
    QVERIFY(f.start());
    QPointer<FlashWidget> panel = waitForFlashPanel(f);
    QVERIFY(panel);

    load(panel, boxes, file);
    QTRY_VERIFY_WITH_TIMEOUT(module->bootloader()->blocksAccepted() >= 10, 10000);
    boxes.clear();
    // The module says nothing more: the tab gives up and closes, the window stays.
    QTRY_VERIFY_WITH_TIMEOUT(panel.isNull(), 10000);
    QVERIFY(f.window->flashPanels().isEmpty());
    QVERIFY(f.window->isConnected());
    QVERIFY(!module->bootloader()->programmingComplete());
    // ...and the technician is told which module was left half-programmed, and where.
    // 8000 bytes are 67 blocks; ten were taken, the eleventh went unanswered.
    QTRY_VERIFY(!boxes.shown().isEmpty());
    const ModalAnswerer::Shown told = boxes.shown().last();
    QCOMPARE(told.title, QStringLiteral("Firmware Update"));
    QVERIFY2(told.text.contains(QStringLiteral("Kora Leader Light with serial number 4711")), qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral("block 11 of 67")), qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral("bootloader")), qPrintable(told.text));
    boxes.clear();

    // Powered again, the module can be flashed from the start.
    module->bootloader()->setSilentAfterBlocks(-1);
    module->setSilent(false);
    module->restartIntoBootloader(f.bench.elapsedMs());
    panel = waitForFlashPanel(f);
    QVERIFY(panel);
    load(panel, boxes, file);
    QVERIFY(flashedCompletely(module->bootloader(), file));
}

void TestFaults::bootloaderStopsTheRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("resendRequests");
    QTest::newRow("same block eleven times") << "resend-every=1"
                                             << "Too many CRC errors, programming failed." << 11;
    QTest::newRow("image too big") << "capacity=4096" << "Programming failed: program too big." << 0;
}

void TestFaults::bootloaderStopsTheRun()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    QFETCH(int, resendRequests);

    const QString file = package(6000);
    QVERIFY(!file.isEmpty());
    BenchFixture f(kPort);
    QVERIFY(f.addModules({kLeaderLight + "," + fault}));
    auto *module = f.bench.find<sim::SimModule>(kSerial);
    QVERIFY(module && module->bootloader());
    sim::Bootloader *bootloader = module->bootloader();
    ModalAnswerer boxes;
    QVERIFY(f.start());
    QPointer<FlashWidget> panel = waitForFlashPanel(f);
    QVERIFY(panel);

    load(panel, boxes, file);
    QTRY_COMPARE_WITH_TIMEOUT(progressText(panel), text, 10000);
    // Stopped: no block more goes out, nothing was written.
    QTest::qWait(500);
    QCOMPARE(bootloader->resendRequests(), resendRequests);
    QCOMPARE(bootloader->blocksAccepted(), 0);
    QVERIFY(panel);

    // The bootloader behaves again: a new Load runs to the end.
    bootloader->setResendEvery(0);
    bootloader->setCapacity(1 << 20);
    load(panel, boxes, file);
    QVERIFY(flashedCompletely(bootloader, file));
}

void TestFaults::randomFramesOnEveryIdentifier()
{
    BenchFixture f(kPort);
    QStringList modules = sim::BenchBuilder::defaultDescriptions();
    modules << "caniso,serial=881,boot=oldd";
    QVERIFY(f.addModules(modules));
    ModalAnswerer boxes;
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabs()->count() >= 6, 15000); // four panels and a flash tab
    for (int i = 1; i < f.tabs()->count(); ++i)
        f.tabs()->setCurrentIndex(i); // every tab has been shown

    std::atomic<quint64> heard{0};
    QObject::connect(f.window->controller(), &CANControl::message, f.window.get(),
                     [&heard](int, const CANMessage &) { ++heard; }, Qt::DirectConnection);
    BusPeer noise(kPort);
    QVERIFY(noise.open());
    QVERIFY(noise.linkTo(f.bench));
    QRandomGenerator random(12);
    // Identifiers the modules use, so garbage reaches the records and panels too.
    QVector<quint32> near = {0x006, 0x007, 0x008, 0x009, 0x012, 0x014};
    for (int i = 0; i < 64; ++i)
        near << quint32(0x100 + i) << quint32(0x400 + i);
    QElapsedTimer clock;
    clock.start();
    quint64 sent = 0;
    while (clock.elapsed() < 20000) {
        for (int i = 0; i < 50; ++i) {
            QByteArray data(int(random.bounded(9)), Qt::Uninitialized);
            for (char &c : data)
                c = char(random.bounded(256));
            quint32 id;
            switch (random.bounded(3)) {
            case 0: id = near.at(int(random.bounded(near.size()))); break;
            case 1: id = random.bounded(0x800u); break;
            default: id = random.bounded(0x20000000u); break;
            }
            sent += noise.send(id, data, id > 0x7FF ? 1 : int(random.bounded(2))) ? 1 : 0;
        }
        QTest::qWait(2);
        noise.clear();
    }
    noise.close();
    QVERIFY(sent > 10000);
    qInfo() << "random frames sent:" << sent << "window received:" << heard.load();
    QVERIFY(heard.load() > sent / 2); // the flood reached the window, not only the bench

    // The window stayed connected and the modules are all still (or again) there.
    QVERIFY(f.window->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("Baro8") && f.tabStartingWith("KV8")
                                 && f.tabStartingWith("IMU") && f.tabStartingWith("PX Current"),
                             15000);
}

PAVEX_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
