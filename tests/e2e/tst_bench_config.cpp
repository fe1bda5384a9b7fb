// End to end: configurations you can trust, on the simulated bench. A change the
// module takes is confirmed under the tab's controls, one a module ignores is reported
// as unanswered after 3 s, a module sent onto another's identifiers is asked about
// first, and a saved configuration comes back through Load after a change, its
// differences shown, sent and confirmed.

#include "BenchFixture.h"

#include "CurrentBoardModule.h"
#include "ImuModule.h"
#include "PressureModule.h"
#include "TemperatureModule.h"

#include "app/ModuleConfigMenu.h"
#include "devices/Baro.h"
#include "devices/CurrentBoard.h"
#include "devices/IMU.h"
#include "devices/KV8.h"
#include "panels/CurrentBoardWidget.h"
#include "panels/ModulePanel.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// The suite's bus port (its range is 35760-35769); Qt's virtual bus server, once
// started, stays on it for the whole process.
constexpr quint16 kPort = 35760;

QLabel *confirmationLine(QWidget *panel)
{
    return panel->findChild<QLabel *>(QStringLiteral("configConfirmation"));
}

} // namespace

class TestBenchConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendConfigConfirmed_data();
    void sendConfigConfirmed();
    void clashingModulesAskFirst();
    void saveChangeLoadConfirm_data();
    void saveChangeLoadConfirm();
    void configurationKeptBeforeAnUpdate();
};

void TestBenchConfig::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestBenchConfig::sendConfigConfirmed_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("mode"); // a combo index or KV8 radio button; -1 leaves it
    QTest::addColumn<QString>("expected");
    const QString noAnswer = "No answer on 0x4b0 after 3 s: the module may not have taken the change";

    QTest::newRow("pressure") << "baro,serial=1201,id=430" << "Baro8" << 1
                              << "Now sending on 0x4b0 in Voltage mode";
    QTest::newRow("pressure ignoring") << "baro,serial=1201,id=430,ignore-config" << "Baro8" << 1 << noAnswer;
    QTest::newRow("temperature") << "kv8,serial=3401,id=4a0,mode=celsius" << "KV8" << 5
                                 << "Now sending on 0x4b0 in Millivolts mode";
    QTest::newRow("temperature ignoring") << "kv8,serial=3401,id=4a0,mode=celsius,ignore-config" << "KV8" << 5
                                          << noAnswer;
    QTest::newRow("imu") << "imu,serial=2301,id=470" << "IMU" << 1 << "Now sending on 0x4b0 in Compound mode";
    QTest::newRow("imu ignoring") << "imu,serial=2301,id=470,ignore-config" << "IMU" << 1 << noAnswer;
    // The board's channels on the new CAN ID tell it took (it names its identifier
    // only when asked after a reset).
    QTest::newRow("current board") << "current,serial=4501,id=500" << "PX Current" << -1
                                   << "Now sending on 0x4b0";
    QTest::newRow("current board ignoring") << "current,serial=4501,id=500,ignore-config" << "PX Current" << -1
                                            << noAnswer;
}

void TestBenchConfig::sendConfigConfirmed()
{
    QFETCH(QString, module);
    QFETCH(QString, tab);
    QFETCH(int, mode);
    QFETCH(QString, expected);

    BenchFixture f(kPort);
    QVERIFY(f.addModules({module}));
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith(tab), 10000);
    QWidget *panel = f.tabStartingWith(tab);
    if (auto *board = qobject_cast<CurrentBoardWidget *>(panel))
        QTRY_COMPARE_WITH_TIMEOUT(board->configurationStep(), CurrentBoardWidget::StepIdle, 10000);
    // An IMU's buttons work once its filters have arrived.
    QTRY_VERIFY_WITH_TIMEOUT(panel->findChild<QPushButton *>("_pbSendConfig")->isEnabled(), 10000);

    if (tab == "KV8")
        panel->findChild<QRadioButton *>(QStringLiteral("_rbMode%1").arg(mode))->click();
    else if (mode >= 0)
        panel->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(mode);
    panel->findChild<QLineEdit *>("_leCanID")->setText("4b0");

    // The board asks whether to write the change to flash: not now.
    ModalAnswerer boxes;
    boxes.setFallback([](QWidget *w) { ModalAnswerer::press(w, QMessageBox::No); });
    QElapsedTimer clock;
    clock.start();
    panel->findChild<QPushButton *>("_pbSendConfig")->click();
    QLabel *line = confirmationLine(panel);
    QVERIFY(line);
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), expected, 5000);
    if (expected.startsWith("No answer"))
        QVERIFY(clock.elapsed() >= 3000);
    else
        QVERIFY(clock.elapsed() < 3000);

    // What the bench's module did with it.
    sim::SimModule *sim = f.bench.modules().value(0);
    QVERIFY(sim);
    auto *streaming = qobject_cast<sim::StreamingModule *>(sim);
    QVERIFY(streaming);
    if (expected.startsWith("No answer")) {
        const QStringList seen = sim->counts().keys();
        QVERIFY2(std::any_of(seen.cbegin(), seen.cend(),
                             [](const QString &what) { return what.startsWith("ignored "); }),
                 qPrintable(seen.join(", ")));
        QVERIFY(streaming->canId() != 0x4b0);
    } else {
        QCOMPARE(int(streaming->canId()), 0x4b0);
    }
}

void TestBenchConfig::clashingModulesAskFirst()
{
    BenchFixture f(kPort);
    QVERIFY(f.addModules({"baro,serial=1201,id=430", "imu,serial=2301,id=470"}));
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith("Baro8") && f.tabStartingWith("IMU"), 10000);
    // The IMU is known (its record with its identifiers) once it has answered.
    QTRY_VERIFY_WITH_TIMEOUT(f.record<IMU>() && f.record<IMU>()->configReceived, 10000);
    QWidget *panel = f.tabStartingWith("Baro8");
    auto *baro = f.bench.find<sim::PressureModule>(1201);
    QVERIFY(baro);

    // 0x46e-0x470 in pressure mode meets the IMU's 0x470.
    panel->findChild<QLineEdit *>("_leCanID")->setText("46e");
    ModalAnswerer boxes;
    boxes.next(QMessageBox::No);
    panel->findChild<QPushButton *>("_pbSendConfig")->click();
    QCOMPARE(boxes.boxTitles(), QStringList({"CAN ID in use"}));
    QCOMPARE(boxes.shown().value(0).text, QString("IMU 2301 already sends on 0x470. Send anyway?"));
    QTest::qWait(500);
    QCOMPARE(baro->count("CONFIG"), 0);
    QCOMPARE(int(baro->canId()), 0x430);
    QVERIFY(confirmationLine(panel)->text().isEmpty());

    // Anyway: it goes, and the module is seen on its new identifiers.
    boxes.next(QMessageBox::Yes);
    panel->findChild<QPushButton *>("_pbSendConfig")->click();
    QCOMPARE(boxes.count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(confirmationLine(panel)->text(), QString("Now sending on 0x46e in Pressure mode"),
                              5000);
    QCOMPARE(baro->count("CONFIG"), 1);
    QCOMPARE(int(baro->canId()), 0x46e);
}

void TestBenchConfig::saveChangeLoadConfirm_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("mode"); // the CAN Mode combo's index for the change; -1 leaves it
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("differences");
    QTest::addColumn<QString>("restored");

    QTest::newRow("pressure") << "baro,serial=1201,id=430,rate=250" << "Baro8" << 1
                              << "Now sending on 0x440 in Voltage mode"
                              << "Send this configuration to Baro8 1201?\n\n"
                                 "CAN ID: 0x440 \u2192 0x430\nCAN Mode: Voltage \u2192 Pressure"
                              << "Now sending on 0x430 in Pressure mode";
    // The board asks after each Send Config whether to write it to flash (No here).
    QTest::newRow("current board") << "current,serial=4501,id=430" << "PX Current" << -1
                                   << "Now sending on 0x440"
                                   << "Send this configuration to PX Current 4501?\n\n"
                                      "CAN ID: 0x440 \u2192 0x430"
                                   << "Now sending on 0x430";
}

void TestBenchConfig::saveChangeLoadConfirm()
{
    QFETCH(QString, module);
    QFETCH(QString, tab);
    QFETCH(int, mode);
    QFETCH(QString, changed);
    QFETCH(QString, differences);
    QFETCH(QString, restored);

    BenchFixture f(kPort);
    QVERIFY(f.addModules({module}));
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith(tab), 10000);
    auto *panel = qobject_cast<panels::ModulePanel *>(f.tabStartingWith(tab));
    QVERIFY(panel);
    auto *board = qobject_cast<CurrentBoardWidget *>(panel);
    const auto idle = [board] { return !board || board->configurationStep() == CurrentBoardWidget::StepIdle; };
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    auto *sim = qobject_cast<sim::StreamingModule *>(f.bench.modules().value(0));
    QVERIFY(sim);
    f.tabs()->setCurrentWidget(panel);
    QMenu *menu = f.window->moduleMenu()->menu();

    // Save through the Module menu.
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.json");
    ModalAnswerer boxes;
    boxes.setFallback([](QWidget *w) { ModalAnswerer::press(w, QMessageBox::No); });
    boxes.nextDialog(ModalAnswerer::chooseFile(path));
    menu->findChild<QAction *>("actSaveConfiguration")->trigger();
    QVERIFY(QFile::exists(path));

    // Change: 0x440 (in voltage mode), confirmed.
    panel->findChild<QLineEdit *>("_leCanID")->setText("440");
    if (mode >= 0)
        panel->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(mode);
    panel->findChild<QPushButton *>("_pbSendConfig")->click();
    QLabel *line = confirmationLine(panel);
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), changed, 5000);
    QCOMPARE(int(sim->canId()), 0x440);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 5000);

    // Load: the differences, then Yes sends the saved configuration, confirmed.
    boxes.clear();
    boxes.nextDialog(ModalAnswerer::chooseFile(path));
    boxes.next(QMessageBox::Yes);
    menu->findChild<QAction *>("actLoadConfiguration")->trigger();
    QCOMPARE(boxes.shown().value(1).title, QString("Load configuration"));
    QCOMPARE(boxes.shown().value(1).text, differences);
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), restored, 5000);
    QCOMPARE(int(sim->canId()), 0x430);
}

// Yes to "Enter flash mode…" on a current board: its configuration is written to the
// settings folder before the board goes into its bootloader.
void TestBenchConfig::configurationKeptBeforeAnUpdate()
{
    const QDir kept(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                    + QStringLiteral("/before-update"));
    QDir(kept).removeRecursively();
    BenchFixture f(kPort);
    QVERIFY(f.addModules({QStringLiteral("current,serial=4501,id=500")}));
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(f.tabStartingWith(QStringLiteral("PX Current")), 10000);
    auto *board = qobject_cast<CurrentBoardWidget *>(f.tabStartingWith(QStringLiteral("PX Current")));
    QVERIFY(board);
    QTRY_COMPARE_WITH_TIMEOUT(board->configurationStep(), CurrentBoardWidget::StepIdle, 10000);

    ModalAnswerer boxes;
    boxes.next(QMessageBox::Yes);
    board->findChild<QPushButton *>(QStringLiteral("_pbFlash"))->click();
    QCOMPARE(boxes.count(), 1);
    const QStringList files = kept.entryList({QStringLiteral("PX Current-4501-*.json")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile file(kept.filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(saved.value(QStringLiteral("serialNumber")).toInt(), 4501);
    // The same file Module > Save configuration writes, so Load puts it back.
    QCOMPARE(saved, board->configuration());
}

QTEST_MAIN(TestBenchConfig)
#include "tst_bench_config.moc"
