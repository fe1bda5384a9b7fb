// End to end: the module list on the simulated bench. Every module of the default
// bench listed with its serial number and version soon after Initialize, a module
// that falls silent marked and then greyed, double clicks that bring up a tab, a
// prompt or the flash tab, two modules on one identifier naming each other, and the
// whole list as text.

#include "BenchFixture.h"

#include "AnnouncingModule.h"
#include "ImuModule.h"
#include "PressureModule.h"
#include "TemperatureModule.h"

#include "app/ModuleList.h"
#include "devices/KV8.h"
#include "devices/LeaderLight.h"
#include "firmware/FlashWidget.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QIcon>
#include <QPalette>

namespace {

constexpr quint16 kPort = 35740;
using Model = ModuleListModel;

// What the window calls each kind of module the bench plays.
QString windowName(sim::SimModule::Kind kind)
{
    switch (kind) {
    case sim::SimModule::Kind::Pressure: return QStringLiteral("Baro8");
    case sim::SimModule::Kind::Imu: return QStringLiteral("IMU");
    case sim::SimModule::Kind::Temperature: return QStringLiteral("KV8");
    case sim::SimModule::Kind::CurrentBoard: return QStringLiteral("PX Current");
    case sim::SimModule::Kind::LeaderLight: return QStringLiteral("leader light");
    case sim::SimModule::Kind::Converter: return QStringLiteral("PXMXU");
    case sim::SimModule::Kind::CanIsolation: return QStringLiteral("PX CAN Isolation device");
    case sim::SimModule::Kind::C7Adapter: return QStringLiteral("C7 Adapter");
    default: return QString();
    }
}

QString versionOf(const sim::SimModule *m)
{
    return QString::number(m->firmwareVersion() / 100.0, 'f', 2);
}

} // namespace

class TestBenchModules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyModuleListedSoonAfterInitialize();
    void silentModuleMarkedThenGreyed();
    void doubleClickBringsUpTabPromptAndFlashTab();
    void sharedIdentifierFlaggedOnBothRows();

private:
    static Model *model(const BenchFixture &f) { return f.window->moduleList()->modules(); }
    static QString cell(const BenchFixture &f, int row, int column)
    {
        return model(f)->index(row, column).data().toString();
    }
    static int rowOf(const BenchFixture &f, const QString &kind, quint32 serial)
    {
        for (int r = 0; r < model(f)->rowCount(); ++r) {
            if (cell(f, r, Model::KindColumn) == kind && cell(f, r, Model::SerialColumn) == QString::number(serial))
                return r;
        }
        return -1;
    }
    static int rowOf(const BenchFixture &f, const sim::SimModule *m)
    {
        return rowOf(f, windowName(m->kind()), m->serialNumber());
    }
    static QString stateOf(const BenchFixture &f, const sim::SimModule *m)
    {
        const int r = rowOf(f, m);
        return r < 0 ? QString() : cell(f, r, Model::StateColumn);
    }
    static void doubleClick(const BenchFixture &f, int row)
    {
        ModuleList *list = f.window->moduleList();
        const QPoint at = list->visualRect(model(f)->index(row, Model::KindColumn)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }
};

void TestBenchModules::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestBenchModules::everyModuleListedSoonAfterInitialize()
{
    BenchFixture f(kPort);
    QVERIFY(f.addModules(sim::BenchBuilder::defaultDescriptions()));
    ModalAnswerer boxes; // the firmware prompts and the converter's settings are turned down
    QVERIFY(f.start());
    QElapsedTimer sinceInitialize;
    sinceInitialize.start();

    const QList<sim::SimModule *> modules = f.bench.modules();
    QCOMPARE(modules.size(), 8);
    auto allListed = [&] {
        for (const sim::SimModule *m : modules) {
            if (rowOf(f, m) < 0)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allListed(), 2500);
    qInfo("every module listed %lld ms after Initialize", sinceInitialize.elapsed());
    QCOMPARE(model(f)->rowCount(), 8);

    for (const sim::SimModule *m : modules) {
        const int r = rowOf(f, m);
        QCOMPARE(cell(f, r, Model::StateColumn), QStringLiteral("live"));
        switch (m->kind()) {
        case sim::SimModule::Kind::Pressure:
        case sim::SimModule::Kind::Imu:
        case sim::SimModule::Kind::Temperature:
            // Told in the discovery reply the row was made from.
            QCOMPARE(cell(f, r, Model::FirmwareColumn), versionOf(m));
            QCOMPARE(cell(f, r, Model::BitRateColumn), QStringLiteral("1M"));
            break;
        case sim::SimModule::Kind::CurrentBoard:
            // Told once the board's panel has read its settings.
            QTRY_COMPARE_WITH_TIMEOUT(cell(f, rowOf(f, m), Model::FirmwareColumn), versionOf(m), 10000);
            QCOMPARE(cell(f, rowOf(f, m), Model::BitRateColumn), QStringLiteral("1M"));
            QTRY_COMPARE_WITH_TIMEOUT(cell(f, rowOf(f, m), Model::IdentifiersColumn),
                                      QStringLiteral("0x500, 0x501, 0x504"), 10000);
            break;
        default: {
            // Headless: known by the identifier it announces on.
            const auto *announcing = qobject_cast<const sim::AnnouncingModule *>(m);
            QVERIFY(announcing);
            QCOMPARE(cell(f, r, Model::IdentifiersColumn),
                     "0x" + QString::number(announcing->announceId(), 16).toUpper().rightJustified(8, '0'));
            QCOMPARE(cell(f, r, Model::FirmwareColumn), QString());
            break;
        }
        }
    }
    QCOMPARE(cell(f, rowOf(f, f.bench.find<sim::PressureModule>()), Model::IdentifiersColumn),
             QStringLiteral("0x430-0x432"));
    QCOMPARE(cell(f, rowOf(f, f.bench.find<sim::ImuModule>()), Model::IdentifiersColumn),
             QStringLiteral("0x470, 0x471"));

    // The whole list as text for a report: a header and a line per module.
    QApplication::clipboard()->clear();
    f.window->moduleList()->copyAction()->trigger();
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + modules.size());
    for (const sim::SimModule *m : modules) {
        const QString serial = QString::number(m->serialNumber());
        const bool found = std::any_of(lines.cbegin() + 1, lines.cend(), [&](const QString &line) {
            return line.startsWith(windowName(m->kind()) + "  ") && line.contains("  " + serial + "  ");
        });
        QVERIFY2(found, qPrintable(m->summary()));
    }
}

void TestBenchModules::silentModuleMarkedThenGreyed()
{
    BenchFixture f(kPort);
    QVERIFY(f.addModules({"baro", "kv8", "leader"}));
    ModalAnswerer boxes;
    QVERIFY(f.start());
    auto *baro = f.bench.find<sim::PressureModule>();
    auto *kv8 = f.bench.find<sim::TemperatureModule>();
    auto *leader = f.bench.find<sim::AnnouncingModule>();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(f, baro) >= 0 && rowOf(f, kv8) >= 0 && rowOf(f, leader) >= 0, 5000);
    QCOMPARE(stateOf(f, kv8), QStringLiteral("live"));

    kv8->setSilent(true);
    leader->setSilent(true);
    QElapsedTimer quiet;
    quiet.start();
    // Marked well before the window lets them go, which it has not done yet.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(f, kv8), QStringLiteral("silent"), 4000);
    QVERIFY(f.record<KV8>());
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(f, leader), QStringLiteral("silent"), 4000);
    QVERIFY(f.record<LeaderLight>());
    QVERIFY2(quiet.elapsed() < 4500, qPrintable(QString::number(quiet.elapsed())));
    QCOMPARE(stateOf(f, baro), QStringLiteral("live"));

    // Then let go by the window: greyed rows, still listed.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(f, kv8), QStringLiteral("gone"), 8000);
    QVERIFY(!f.record<KV8>());
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(f, leader), QStringLiteral("gone"), 8000);
    const QModelIndex greyed = model(f)->index(rowOf(f, kv8), Model::KindColumn);
    QCOMPARE(greyed.data(Qt::ForegroundRole).value<QColor>(),
             QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    QCOMPARE(stateOf(f, baro), QStringLiteral("live"));
    QCOMPARE(model(f)->rowCount(), 3);
}

void TestBenchModules::doubleClickBringsUpTabPromptAndFlashTab()
{
    BenchFixture f(kPort);
    QVERIFY(f.addModules({"baro", "leader,serial=5601"}));
    ModalAnswerer boxes; // the first prompt is turned down
    QVERIFY(f.start());
    auto *leader = f.bench.find<sim::AnnouncingModule>();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(f, "Baro8", 1201) >= 0 && rowOf(f, leader) >= 0, 5000);
    QTRY_COMPARE(boxes.count(), 1);
    const ModalAnswerer::Shown first = boxes.shown().first();
    QCOMPARE(first.text, QStringLiteral("Discovered a new leader light with serial number 5601, update firmware?"));

    f.tabs()->setCurrentIndex(0);
    doubleClick(f, rowOf(f, "Baro8", 1201));
    QCOMPARE(f.tabs()->tabText(f.tabs()->currentIndex()), QStringLiteral("Baro8: 1201"));

    // The headless module's prompt again, the same words; Yes takes it to its bootloader.
    f.tabs()->setCurrentIndex(0);
    boxes.next(QMessageBox::Yes);
    doubleClick(f, rowOf(f, leader));
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.shown().last().title, first.title);
    QCOMPARE(boxes.shown().last().text, first.text);
    QTRY_VERIFY_WITH_TIMEOUT(leader->inBootloader(), 5000);

    // Its bootloader gets a row of its own once it has said who it is.
    auto bootloaderRow = [&] {
        for (int r = 0; r < model(f)->rowCount(); ++r) {
            if (cell(f, r, Model::StateColumn) == QLatin1String("in bootloader"))
                return r;
        }
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bootloaderRow() >= 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(f, bootloaderRow(), Model::SerialColumn), QStringLiteral("5601"), 5000);
    QCOMPARE(cell(f, bootloaderRow(), Model::KindColumn), QStringLiteral("leader light"));
    QCOMPARE(cell(f, bootloaderRow(), Model::FirmwareColumn), versionOf(leader));
    f.tabs()->setCurrentIndex(0);
    doubleClick(f, bootloaderRow());
    QCOMPARE(f.tabs()->currentWidget(), static_cast<QWidget *>(f.window->flashPanels().value(0)));

    // The light's application record goes quiet and is let go; its row does not linger
    // as "gone" while the module sits in its bootloader.
    QTRY_VERIFY_WITH_TIMEOUT(!f.record<LeaderLight>(), 9000);
    QTRY_COMPARE_WITH_TIMEOUT(model(f)->rowCount(), 2, 2000);
    QCOMPARE(cell(f, rowOf(f, leader), Model::StateColumn), QStringLiteral("in bootloader"));
}

void TestBenchModules::sharedIdentifierFlaggedOnBothRows()
{
    BenchFixture f(kPort);
    QVERIFY(f.addModules({"imu", "baro", "baro,serial=1202,id=470"}));
    ModalAnswerer boxes;
    QVERIFY(f.start());
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(f, "IMU", 2301) >= 0 && rowOf(f, "Baro8", 1201) >= 0
                                 && rowOf(f, "Baro8", 1202) >= 0,
                             5000);
    const int imu = rowOf(f, "IMU", 2301);
    const int moved = rowOf(f, "Baro8", 1202);
    QTRY_COMPARE(model(f)->conflict(moved), QStringLiteral("Also on 0x470: IMU 2301"));
    QCOMPARE(model(f)->conflict(imu), QStringLiteral("Also on 0x470: Baro8 1202"));
    QCOMPARE(model(f)->conflict(rowOf(f, "Baro8", 1201)), QString());
    for (int r : {imu, moved}) {
        QCOMPARE(model(f)->index(r, Model::IdentifiersColumn).data(Qt::ToolTipRole).toString(),
                 model(f)->conflict(r));
        QVERIFY(!model(f)->index(r, Model::IdentifiersColumn).data(Qt::DecorationRole).value<QIcon>().isNull());
    }
    QCOMPARE(boxes.count(), 0);
}

PAVEX_TEST_MAIN(TestBenchModules)
#include "tst_bench_modules.moc"
