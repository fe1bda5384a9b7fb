// End to end: the program on the simulated bench. Discovery of every family,
// live values in the panels, a configuration change the module follows, the
// current board's exchange, and a module falling silent.

#include "BenchFixture.h"

#include "CurrentBoardModule.h"
#include "PressureModule.h"

#include "devices/Baro.h"
#include "devices/CurrentBoard.h"
#include "devices/IMU.h"
#include "devices/KV8.h"
#include "panels/BaroWidget.h"
#include "panels/CurrentBoardWidget.h"
#include "panels/IMUTabWidget.h"
#include "panels/KV8TabWidget.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"
#include "vlp/LinePlot.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>

namespace {

constexpr quint16 kPort = 35701;

int samplesOn(vlp::PlotView *view, int row)
{
    return view->plot(row)->surface()->series(0)->count();
}

} // namespace

class TestBench : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFamilyComesAlive();
    void pressureModuleFollowsNewConfiguration();
    void currentBoardReachesIdle();
    void silentModuleTabCloses();
};

void TestBench::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestBench::everyFamilyComesAlive()
{
    BenchFixture f(kPort);
    QVERIFY(f.addModules({"baro,serial=301,id=100,mode=pressure,rate=100", "imu,serial=302,id=200",
                          "kv8,serial=303,id=300,mode=celsius", "current,serial=304"}));
    ModalAnswerer boxes; // anything unexpected is closed and recorded
    QVERIFY(f.start());

    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("Baro8: 301"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("IMU: 302"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("KV8: 303"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("PX"), 10000);
    QCOMPARE(f.tabs()->count(), 5);

    auto *baro = static_cast<BaroWidget *>(f.tabStartingWith("Baro8: 301"));
    auto *imu = static_cast<IMUTabWidget *>(f.tabStartingWith("IMU: 302"));
    auto *kv8 = static_cast<KV8TabWidget *>(f.tabStartingWith("KV8: 303"));
    // Live readings arrive in every panel's plots and records.
    QTRY_VERIFY_WITH_TIMEOUT(samplesOn(baro->plotView(), 0) > 5, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(imu->device() != nullptr, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(samplesOn(imu->plotView(), 0) > 5, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(samplesOn(kv8->plotView(), 0) > 5, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(f.record<Baro>()->pressure[0] != 0.0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(f.record<KV8>()->channels[0] != 0.0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(f.record<IMU>()->accelerations[2] != 0.0, 5000);
    QVERIFY(!baro->findChild<QLabel *>("_lblPort1")->text().isEmpty());
    QCOMPARE(boxes.count(), 0);
}

void TestBench::pressureModuleFollowsNewConfiguration()
{
    BenchFixture f(kPort);
    ModalAnswerer boxes;
    auto *module = f.startWith<sim::PressureModule>("baro,serial=401,id=100,mode=pressure,rate=100", 401);
    QVERIFY(module);
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("Baro8: 401"), 10000);
    auto *panel = static_cast<BaroWidget *>(f.tabStartingWith("Baro8: 401"));
    auto *record = f.record<Baro>();
    QVERIFY(record);

    panel->findChild<QLineEdit *>("_leCanID")->setText(QStringLiteral("470"));
    panel->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(1); // voltage
    panel->findChild<QPushButton *>("_pbSendConfig")->click();

    QTRY_COMPARE_WITH_TIMEOUT(int(module->canId()), 0x470, 5000);
    QCOMPARE(module->canMode(), 1);
    QCOMPARE(int(record->canId), 0x470);
    QCOMPARE(int(record->canMode), int(Baro::VoltageMode));
    // The module's data now comes on 0x470 and 0x471 as voltages, and still decodes.
    std::fill(std::begin(record->voltage), std::end(record->voltage), -99.0);
    QTRY_VERIFY_WITH_TIMEOUT(record->voltage[7] != -99.0, 5000);
    const int before = samplesOn(panel->plotView(), 7);
    QTRY_VERIFY_WITH_TIMEOUT(samplesOn(panel->plotView(), 7) > before + 3, 5000);
}

void TestBench::currentBoardReachesIdle()
{
    BenchFixture f(kPort);
    ModalAnswerer boxes;
    auto *module = f.startWith<sim::CurrentBoardModule>("current,serial=501,rate=50", 501);
    QVERIFY(module);
    QTRY_VERIFY_WITH_TIMEOUT(f.record<CurrentBoard>(), 10000);
    auto *panel = static_cast<CurrentBoardWidget *>(f.record<CurrentBoard>()->widget);
    QVERIFY(panel);
    QTRY_COMPARE_WITH_TIMEOUT(panel->configurationStep(), CurrentBoardWidget::StepIdle, 10000);
    auto *board = f.record<CurrentBoard>();
    QCOMPARE(board->serialNumber, quint32(501));
    QCOMPARE(board->adapter, int(CurrentBoard::StandardBoard));
    QCOMPARE(panel->findChild<QSpinBox *>("_sbTransmitRate")->value(), module->transmitRate());
    QCOMPARE(panel->findChild<QLineEdit *>("_leCanID")->text().toInt(nullptr, 16),
             int(module->canId()));
    // Kept alive: the board stays, and its tab with it.
    QTest::qWait(1500);
    QVERIFY(f.record<CurrentBoard>());
    QVERIFY(module->count(QStringLiteral("KEEPALV")) > 0);
}

void TestBench::silentModuleTabCloses()
{
    BenchFixture f(kPort);
    QVERIFY(f.addModules({"baro,serial=601,id=100,rate=100", "kv8,serial=602,id=300"}));
    ModalAnswerer boxes;
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("Baro8: 601") && f.tabStartingWith("KV8: 602"), 10000);
    QPointer<QWidget> panel = f.tabStartingWith("Baro8: 601");
    f.bench.find<sim::PressureModule>(601)->setSilent(true);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!f.tabStartingWith("Baro8: 601"), 9000);
    // Removed after more than 5 s without a reply (the sweep runs every 500 ms).
    QVERIFY2(clock.elapsed() > 4500, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(panel.isNull());
    QVERIFY(f.tabStartingWith("KV8: 602"));
}

PAVEX_TEST_MAIN(TestBench)
#include "tst_bench.moc"
