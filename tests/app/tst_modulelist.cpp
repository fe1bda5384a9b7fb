// The module list on the bus-control tab, fed by the window on the scripted bus:
// a row per record and flash panel with what the window knows of it, silent and
// gone modules, overlapping identifiers, only changed cells refreshed, double clicks
// that bring a module up, and the table as text.

#include "WindowFixture.h"

#include "app/ModuleList.h"
#include "firmware/FlashWidget.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QIcon>
#include <QPalette>
#include <QSignalSpy>

namespace {

using pavex::test::hiByte;
using pavex::test::loByte;
using Model = ModuleListModel;

enum Family { Baro8 = 0, Kv8 = 1, Imu = 2 };

// Pressure and temperature modules: identifier, configuration, version, serial number.
CANMessage reply(quint32 id, int serial, int canId, int config, int version, quint16 key)
{
    return WindowFixture::frame(id, {hiByte(canId), loByte(canId), config, version, hiByte(serial),
                                     loByte(serial), hiByte(key), loByte(key)});
}

// The IMU has its serial number before its version.
CANMessage imuReply(int serial, int canId, quint16 key)
{
    return WindowFixture::frame(0x007, {hiByte(canId), loByte(canId), 0, hiByte(serial), loByte(serial), 210,
                                        hiByte(key), loByte(key)});
}

CANMessage announcement(quint32 base, const char *signature, quint32 serial)
{
    CANMessage m = CANMessage::make(base + 2 * serial);
    for (int i = 0; i < 3; ++i)
        m.data[i] = quint8(signature[i]);
    can::putLittleEndian32(m.data + 3, serial);
    m.setChecksum();
    return m;
}

QByteArray littleEndian32(quint32 v)
{
    QByteArray b(4, '\0');
    can::putLittleEndian32(reinterpret_cast<quint8 *>(b.data()), v);
    return b;
}

// A bootloader frame: its first four bytes, then four more.
CANMessage bootloaderFrame(quint32 id, const QByteArray &first, const QByteArray &second)
{
    CANMessage m = CANMessage::make(id);
    const QByteArray eight = first.left(4) + second.left(4);
    std::copy(eight.cbegin(), eight.cend(), m.data);
    return m;
}

constexpr quint32 kLeaderLightCode = 0x4B4F4C4C;
constexpr quint32 kBootloader = 0x1F000100;

} // namespace

class TestModuleList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowForEveryRecordAndFlashPanel();
    void overlappingIdentifiersNameEachOther();
    void silentThenGreyedThenDropped();
    void refreshTellsOnlyChangedCells();
    void doubleClickBringsUpTheModule();
    void copyAsText();

private:
    quint16 key(Family family) const { return f->window->sessionKey(family); }
    void deliverBaro(int serial, int canId) { f->deliver(reply(0x006, serial, canId, 0, 205, key(Baro8))); }
    void deliverKv8(int serial, int canId) { f->deliver(reply(0x008, serial, canId, 4, 160, key(Kv8))); }
    void deliverImu(int serial, int canId) { f->deliver(imuReply(serial, canId, key(Imu))); }
    Model *model() const { return f->window->moduleList()->modules(); }
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }
    // The row showing this kind and serial number; -1 when none does.
    int rowOf(const QString &kind, const QString &serial) const;
    QStringList row(int r, QList<int> columns) const;
    void doubleClick(int row);
    Device *record(DeviceKind kind) const;

    std::unique_ptr<WindowFixture> f;
};

void TestModuleList::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
}

void TestModuleList::init()
{
    f = std::make_unique<WindowFixture>();
    QVERIFY(f->connect());
}

void TestModuleList::cleanup()
{
    f.reset();
}

int TestModuleList::rowOf(const QString &kind, const QString &serial) const
{
    for (int r = 0; r < model()->rowCount(); ++r) {
        if (cell(r, Model::KindColumn) == kind && cell(r, Model::SerialColumn) == serial)
            return r;
    }
    return -1;
}

QStringList TestModuleList::row(int r, QList<int> columns) const
{
    QStringList cells;
    for (int c : columns)
        cells << cell(r, c);
    return cells;
}

void TestModuleList::doubleClick(int row)
{
    ModuleList *list = f->window->moduleList();
    const QPoint at = list->visualRect(model()->index(row, Model::KindColumn)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

Device *TestModuleList::record(DeviceKind kind) const
{
    for (Device *d : f->window->devices()) {
        if (d->kind() == kind)
            return d;
    }
    return nullptr;
}

void TestModuleList::rowForEveryRecordAndFlashPanel()
{
    ModalAnswerer boxes; // the firmware prompts are turned down
    deliverBaro(1201, 0x430);
    deliverImu(2301, 0x470);
    deliverKv8(3401, 0x4A0);
    f->deliver(announcement(0x131000, "CUR", 4501));
    f->deliver(announcement(0x101000, "KOL", 5601));
    f->deliver(announcement(0x201000, "PMX", 6701));
    f->deliver(announcement(0x301000, "PCI", 7801));
    f->deliver(announcement(0x401000, "C7A", 8901));
    f->deliver(bootloaderFrame(kBootloader, littleEndian32(kLeaderLightCode), "OLDD"));
    QCOMPARE(boxes.count(), 4);
    QCOMPARE(f->window->devices().size(), 8);
    QCOMPARE(f->window->flashPanels().size(), 1);
    f->window->moduleList()->refresh();

    const QList<int> columns{Model::KindColumn, Model::SerialColumn, Model::FirmwareColumn,
                             Model::IdentifiersColumn, Model::BitRateColumn, Model::StateColumn};
    const QList<QStringList> expected{
        {"Baro8", "1201", "2.05", "0x430-0x432", "1M", "live"},
        {"IMU", "2301", "2.10", "0x470, 0x471", "1M", "live"},
        {"KV8", "3401", "1.60", "0x4A0-0x4A2", "1M", "live"},
        // The board has not said its identifier, version or bit rate yet.
        {"PX Current", "4501", "", "", "", "live"},
        {"leader light", "5601", "", "0x00103BC2", "", "live"},
        {"PXMXU", "6701", "", "0x0020445A", "", "live"},
        {"PX CAN Isolation device", "7801", "", "0x00304CF2", "", "live"},
        {"C7 Adapter", "8901", "", "0x0040558A", "", "live"},
        // A bootloader says its serial number and version only when asked.
        {"leader light", "", "", "0x1F000100", "", "in bootloader"},
    };
    QCOMPARE(model()->rowCount(), expected.size());
    for (int r = 0; r < expected.size(); ++r) {
        QCOMPARE(row(r, columns), expected[r]);
        const QString heard = cell(r, Model::LastHeardColumn);
        if (r < 8)
            QVERIFY2(QRegularExpression("^\\d+\\.\\d s ago$").match(heard).hasMatch(), qPrintable(heard));
        else
            QVERIFY(heard.isEmpty());
    }

    f->deliver(bootloaderFrame(kBootloader, "SERL", littleEndian32(5602)));
    f->deliver(bootloaderFrame(kBootloader + 1, "VERS", littleEndian32(123)));
    f->window->moduleList()->refresh();
    QCOMPARE(row(8, columns), (QStringList{"leader light", "5602", "1.23", "0x1F000100", "", "in bootloader"}));

    // Below the connection controls on the first tab; the tabs are the window's own.
    f->tabs()->setCurrentIndex(0);
    QTRY_VERIFY(f->window->moduleList()->isVisible());
    QWidget *page = f->tabs()->widget(0);
    QCOMPARE(f->window->moduleList()->parentWidget(), page);
    QCOMPARE(f->window->findChild<ModuleList *>("moduleList"), f->window->moduleList());
    auto *controls = page->findChild<QFrame *>("frame");
    QVERIFY(controls);
    QVERIFY(f->window->moduleList()->geometry().top() >= controls->geometry().bottom());
    QCOMPARE(f->tabTitles(), (QStringList{"PCAN Control", "Baro8: 1201", "IMU: 2301", "KV8: 3401",
                                          "PX Current: 4501", "Firmware Update: 5602"}));
}

void TestModuleList::overlappingIdentifiersNameEachOther()
{
    deliverBaro(1202, 0x470); // 0x470 to 0x472
    deliverImu(2301, 0x470);  // 0x470 and 0x471
    deliverKv8(3401, 0x4A0);
    f->window->moduleList()->refresh();
    const int baro = rowOf("Baro8", "1202");
    const int imu = rowOf("IMU", "2301");
    const int kv8 = rowOf("KV8", "3401");
    QVERIFY(baro >= 0 && imu >= 0 && kv8 >= 0);
    QCOMPARE(model()->conflict(baro), QStringLiteral("Also on 0x470: IMU 2301"));
    QCOMPARE(model()->conflict(imu), QStringLiteral("Also on 0x470: Baro8 1202"));
    QCOMPARE(model()->conflict(kv8), QString());
    // Marked on both rows, named in their tool tips.
    for (int r : {baro, imu}) {
        const QModelIndex ids = model()->index(r, Model::IdentifiersColumn);
        QVERIFY(!ids.data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(ids.data(Qt::BackgroundRole).isValid());
        QCOMPARE(model()->index(r, Model::KindColumn).data(Qt::ToolTipRole).toString(), model()->conflict(r));
    }
    QVERIFY(model()->index(kv8, Model::IdentifiersColumn).data(Qt::DecorationRole).isNull());
    QVERIFY(!model()->index(kv8, Model::KindColumn).data(Qt::BackgroundRole).isValid());

    // A third module on the pressure module's last identifier: one line per other module.
    deliverKv8(3402, 0x472);
    f->window->moduleList()->refresh();
    QCOMPARE(model()->conflict(baro), QStringLiteral("Also on 0x470: IMU 2301\nAlso on 0x472: KV8 3402"));
    QCOMPARE(model()->conflict(rowOf("KV8", "3402")), QStringLiteral("Also on 0x472: Baro8 1202"));

    // A module the window has let go takes no part.
    record(DeviceKind::IMU)->setLastSeen(-10.0);
    QTRY_VERIFY_WITH_TIMEOUT(!record(DeviceKind::IMU), 2000);
    f->window->moduleList()->refresh();
    QCOMPARE(model()->state(imu), Model::State::Gone);
    QCOMPARE(model()->conflict(imu), QString());
    QCOMPARE(model()->conflict(baro), QStringLiteral("Also on 0x472: KV8 3402"));
}

void TestModuleList::silentThenGreyedThenDropped()
{
    ModuleList *list = f->window->moduleList();
    deliverBaro(1201, 0x430);
    deliverKv8(3401, 0x4A0);
    list->refresh();
    QCOMPARE(model()->rowCount(), 2);
    Device *baro = record(DeviceKind::Baro);

    // Quiet for longer than a module's usual signs of life, but not yet let go.
    baro->setLastSeen(baro->lastSeen() - Model::kSilentAfterSeconds - 0.5);
    list->refresh();
    QCOMPARE(cell(0, Model::StateColumn), QStringLiteral("silent"));
    QVERIFY(model()->index(0, Model::StateColumn).data(Qt::ToolTipRole).toString().contains("5 s"));
    QCOMPARE(cell(1, Model::StateColumn), QStringLiteral("live"));
    QCOMPARE(f->window->devices().size(), 2);

    // The window lets it go: the row stays, greyed, for its time.
    model()->setGoneRowSeconds(1.0);
    baro->setLastSeen(-10.0);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->devices().size(), 1, 2000);
    list->refresh();
    QCOMPARE(model()->rowCount(), 2);
    QCOMPARE(cell(0, Model::StateColumn), QStringLiteral("gone"));
    QCOMPARE(model()->index(0, Model::KindColumn).data(Qt::ForegroundRole).value<QColor>(),
             QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    QVERIFY(!cell(0, Model::LastHeardColumn).isEmpty());
    // Nothing to bring up for it.
    f->tabs()->setCurrentIndex(0);
    QSignalSpy activated(list, &ModuleList::recordActivated);
    doubleClick(0);
    QCOMPARE(activated.count(), 0);

    // Back within its time: the same row, alive again.
    deliverBaro(1201, 0x430);
    list->refresh();
    QCOMPARE(model()->rowCount(), 2);
    QCOMPARE(row(0, {Model::KindColumn, Model::StateColumn}), (QStringList{"Baro8", "live"}));

    // Gone for longer than its time: the row goes.
    record(DeviceKind::Baro)->setLastSeen(-10.0);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->devices().size(), 1, 2000);
    list->refresh();
    QCOMPARE(cell(0, Model::StateColumn), QStringLiteral("gone"));
    QTest::qWait(1100);
    deliverKv8(3401, 0x4A0);
    list->refresh();
    QCOMPARE(model()->rowCount(), 1);
    QCOMPARE(row(0, {Model::KindColumn, Model::StateColumn}), (QStringList{"KV8", "live"}));
}

void TestModuleList::refreshTellsOnlyChangedCells()
{
    ModuleList *list = f->window->moduleList();
    deliverBaro(1201, 0x430);
    deliverImu(2301, 0x470);
    list->refresh();
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    QTest::qWait(250);
    list->refresh();
    QCOMPARE(reset.count() + layout.count() + inserted.count() + removed.count(), 0);
    QSet<int> rowsTold;
    for (const QList<QVariant> &signal : qAsConst(changed)) {
        const auto from = signal[0].toModelIndex();
        const auto to = signal[1].toModelIndex();
        QCOMPARE(from.row(), to.row());
        QCOMPARE(from.column(), int(Model::LastHeardColumn));
        QCOMPARE(to.column(), int(Model::LastHeardColumn));
        rowsTold.insert(from.row());
    }
    QCOMPARE(rowsTold, (QSet<int>{0, 1}));

    // The module moved: its identifiers are told, the other row's only its time.
    changed.clear();
    record(DeviceKind::Baro)->canId = 0x440;
    list->refresh();
    bool identifiersTold = false;
    for (const QList<QVariant> &signal : qAsConst(changed)) {
        const auto from = signal[0].toModelIndex();
        const auto to = signal[1].toModelIndex();
        if (from.row() == 0 && from.column() <= Model::IdentifiersColumn && to.column() >= Model::IdentifiersColumn)
            identifiersTold = true;
        if (from.row() == 1)
            QCOMPARE(from.column(), int(Model::LastHeardColumn));
    }
    QVERIFY(identifiersTold);
    QCOMPARE(cell(0, Model::IdentifiersColumn), QStringLiteral("0x440-0x442"));
    QCOMPARE(reset.count() + layout.count() + inserted.count() + removed.count(), 0);
}

void TestModuleList::doubleClickBringsUpTheModule()
{
    ModalAnswerer boxes;
    deliverBaro(1201, 0x430);
    f->deliver(announcement(0x101000, "KOL", 5601));
    f->deliver(announcement(0x201000, "PMX", 6701));
    f->deliver(bootloaderFrame(kBootloader, littleEndian32(kLeaderLightCode), "OLDD"));
    QCOMPARE(boxes.count(), 2);
    const ModalAnswerer::Shown firstPrompt = boxes.shown().first();
    f->window->moduleList()->refresh();
    const int flashRow = model()->rowCount() - 1;
    QCOMPARE(cell(flashRow, Model::StateColumn), QStringLiteral("in bootloader"));

    // A measuring module's tab, the flash panel's tab.
    f->tabs()->setCurrentIndex(0);
    doubleClick(rowOf("Baro8", "1201"));
    QCOMPARE(f->tabs()->currentWidget(), record(DeviceKind::Baro)->widget);
    f->tabs()->setCurrentIndex(0);
    doubleClick(flashRow);
    QCOMPARE(f->tabs()->currentWidget(), static_cast<QWidget *>(f->window->flashPanels().first()));

    // A headless module's prompt, as on its first announcement, and its answer taken.
    f->tabs()->setCurrentIndex(0);
    boxes.clear();
    boxes.next(QMessageBox::Yes);
    doubleClick(rowOf("leader light", "5601"));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.shown().first().title, firstPrompt.title);
    QCOMPARE(boxes.shown().first().text, firstPrompt.text);
    QCOMPARE(firstPrompt.text, QStringLiteral("Discovered a new leader light with serial number 5601, update firmware?"));
    QTRY_COMPARE(f->writtenOn(0x101000 + 2 * 5601 + 1).size(), 1);
    QCOMPARE(WindowFixture::bytes(f->writtenOn(0x101000 + 2 * 5601 + 1).first()), QByteArray("Z19DVC5K"));
    QCOMPARE(f->tabs()->currentIndex(), 0);

    // No on the converter asks it who it is, as the first No did.
    const quint32 converterPair = 0x201000 + 2 * 6701 + 1;
    QTRY_COMPARE(f->writtenOn(converterPair).size(), 1);
    boxes.next(QMessageBox::No);
    doubleClick(rowOf("PXMXU", "6701"));
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.shown().last().title, QStringLiteral("PMXU Flash"));
    QTRY_COMPARE(f->writtenOn(converterPair).size(), 2);
    QCOMPARE(WindowFixture::bytes(f->writtenOn(converterPair).last()), QByteArray("GETPXID!"));
}

void TestModuleList::copyAsText()
{
    ModalAnswerer boxes;
    ModuleList *list = f->window->moduleList();
    deliverBaro(1202, 0x470);
    deliverImu(2301, 0x470);
    f->deliver(announcement(0x101000, "KOL", 5601));
    list->refresh();

    // From the context menu.
    QApplication::clipboard()->clear();
    auto *copy = list->findChild<QAction *>("moduleListCopy");
    QVERIFY(copy && list->actions().contains(copy));
    copy->trigger();
    const QString text = QApplication::clipboard()->text();
    QCOMPARE(text, model()->text());
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("Module"));
    QVERIFY(lines[0].endsWith("Conflict"));
    QVERIFY(lines[1].startsWith("Baro8") && lines[1].contains("0x470-0x472")
            && lines[1].endsWith("Also on 0x470: IMU 2301"));
    QVERIFY(lines[2].startsWith("IMU") && lines[2].endsWith("Also on 0x470: Baro8 1202"));
    QVERIFY(lines[3].startsWith("leader light") && lines[3].contains("0x00103BC2"));
    // Columns line up for a report in a fixed-width font.
    const int serialAt = lines[0].indexOf("Serial");
    QCOMPARE(lines[1].indexOf("1202"), serialAt);
    QCOMPARE(lines[2].indexOf("2301"), serialAt);
    QCOMPARE(lines[3].indexOf("5601"), serialAt);
    const int stateAt = lines[0].indexOf("State");
    QCOMPARE(lines[3].indexOf("live"), stateAt);

    // And with Ctrl+C on the list.
    QApplication::clipboard()->clear();
    f->tabs()->setCurrentIndex(0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), model()->text());
}

PAVEX_TEST_MAIN(TestModuleList)
#include "tst_modulelist.moc"
