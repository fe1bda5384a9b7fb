// Discovery and routing in the main window: requests on the wire, replies making
// records and tabs, version gates, routing of data frames, the time-out sweep and
// closing tabs.

#include "WindowFixture.h"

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

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>

namespace {

enum Family { Baro8 = 0, Kv8 = 1, Imu = 2 };

int hi(int v) { return (v >> 8) & 0xFF; }
int lo(int v) { return v & 0xFF; }

CANMessage baroReply(int serial, int canId, int config, int version, quint16 key)
{
    return WindowFixture::frame(0x006, {hi(canId), lo(canId), config, version, hi(serial), lo(serial),
                                        hi(key), lo(key)});
}

CANMessage imuReply(int serial, int canId, int config, int version, quint16 key)
{
    return WindowFixture::frame(0x007, {hi(canId), lo(canId), config, hi(serial), lo(serial), version,
                                        hi(key), lo(key)});
}

CANMessage kv8Reply(int serial, int canId, int mode, int version, quint16 key)
{
    return WindowFixture::frame(0x008, {hi(canId), lo(canId), mode, version, hi(serial), lo(serial),
                                        hi(key), lo(key)});
}

CANMessage imuConfig(int part, int serial, int first, int second, quint16 key)
{
    if (part == 0)
        return WindowFixture::frame(0x014, {0, first, second, hi(serial), lo(serial), 0, hi(key), lo(key)});
    return WindowFixture::frame(0x014, {part, first, second, 0, hi(serial), lo(serial), hi(key), lo(key)});
}

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discoveryCycleOnTheWire();
    void replyCreatesOneRecordAndTab_data();
    void replyCreatesOneRecordAndTab();
    void replyThroughTheBus();
    void recordFields();
    void versionGates_data();
    void versionGates();
    void temperatureOutputModes_data();
    void temperatureOutputModes();
    void imuConfigurationInEitherOrder();
    void foreignKeysAndBadCheckBytesAreDropped();
    void dataFramesReachTheirPanel();
    void imuFramesWaitForConfiguration();
    void sweepRemovesSilentRecords();
    void sweepDuringAnOpenBox();
    void closingTabs();
    void currentBoardTitles();
    void oneCurrentBoardAtATime();
    void smallestWindowFitsEveryPanel();

private:
    std::unique_ptr<WindowFixture> f;
    quint16 key(Family family) const { return f->window->sessionKey(family); }
};

void TestDiscovery::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestDiscovery::init()
{
    f = std::make_unique<WindowFixture>();
}

void TestDiscovery::cleanup()
{
    f.reset();
}

void TestDiscovery::discoveryCycleOnTheWire()
{
    QVERIFY(f->connect());
    QVERIFY(f->bus->waitForWritten(8, 3000));
    const auto written = f->bus->written();
    const quint16 k0 = key(Baro8), k1 = key(Kv8), k2 = key(Imu);
    const QVector<QPair<quint32, QByteArray>> cycle = {
        {0x006, QByteArray("IMUDIS") + char(k2 >> 8) + char(k2 & 0xFF)},
        {0x009, QByteArray("PXKV8D") + char(k1 >> 8) + char(k1 & 0xFF)},
        {0x006, QByteArray("BARODS") + char(k0 >> 8) + char(k0 & 0xFF)},
        {0x00A, QByteArray("HELOBRO\xAE", 8)},
    };
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(written[i].channel, 0);
        QCOMPARE(written[i].message.ID, cycle[i % 4].first);
        QCOMPARE(written[i].message.MSGTYPE, quint8(0));
        QCOMPARE(written[i].message.LEN, quint8(8));
        QCOMPARE(WindowFixture::bytes(written[i].message), cycle[i % 4].second);
    }
}

void TestDiscovery::replyCreatesOneRecordAndTab_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("panelClass");
    QTest::addColumn<bool>("refreshes");
    QTest::newRow("pressure module") << 0 << "Baro8: 321" << "BaroWidget" << true;
    QTest::newRow("temperature module") << 1 << "KV8: 321" << "KV8TabWidget" << true;
    QTest::newRow("IMU") << 2 << "IMU: 321" << "IMUTabWidget" << true;
    QTest::newRow("current board") << 3 << "PX Current: 1330790988" << "CurrentBoardWidget" << false;
}

void TestDiscovery::replyCreatesOneRecordAndTab()
{
    QFETCH(int, family);
    QFETCH(QString, title);
    QFETCH(QString, panelClass);
    QFETCH(bool, refreshes);

    auto reply = [&]() -> CANMessage {
        switch (family) {
        case 0: return baroReply(321, 0x100, 0, 160, key(Baro8));
        case 1: return kv8Reply(321, 0x100, 4, 160, key(Kv8));
        case 2: return imuReply(321, 0x100, 0, 210, key(Imu));
        default: return WindowFixture::text(0x012, "COOLBRO", true);
        }
    }();
    f->deliver(reply);
    QCOMPARE(f->window->devices().size(), 1);
    Device *record = f->window->devices().first();
    QCOMPARE(f->tabTitles(), (QStringList{"PCAN Control", title}));
    QCOMPARE(f->tabs()->currentIndex(), 1);
    QWidget *panel = f->tabs()->widget(1);
    QCOMPARE(QString::fromLatin1(panel->metaObject()->className()), panelClass);
    QCOMPARE(record->widget, panel);

    record->setLastSeen(-1.0);
    f->deliver(reply);
    QCOMPARE(f->window->devices().size(), 1);
    QCOMPARE(f->tabs()->count(), 2);
    QCOMPARE(record->lastSeen() >= 0.0, refreshes);
}

void TestDiscovery::replyThroughTheBus()
{
    QVERIFY(f->connect());
    const quint16 k = key(Baro8);
    f->bus->queueFrame(0, 0x006, 0, 8, {0x01, 0x00, 0x00, 151, 0x12, 0x34, quint8(k >> 8), quint8(k)});
    QTRY_COMPARE(f->window->devices().size(), 1);
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("Baro8: 4660"));
}

void TestDiscovery::recordFields()
{
    QVERIFY(f->connect(2)); // 250K: the modules answering run at 250K, code 1
    // Pressure: rate index 5, mode 2 (both), flag set.
    f->deliver(baroReply(0x0102, 0x0470, 0x05 | (2 << 3) | 0x20, 151, key(Baro8)));
    auto *baro = f->records<Baro>().value(0);
    QVERIFY(baro);
    QCOMPARE(baro->serialNumber, quint32(0x0102));
    QCOMPARE(baro->canId, quint16(0x0470));
    QCOMPARE(baro->transmitRateIndex, quint8(5));
    QCOMPARE(baro->canMode, quint8(2));
    QCOMPARE(baro->configFlag, quint8(1));
    QCOMPARE(baro->bitRateIndex, quint8(1));
    QCOMPARE(baro->firmwareVersion, 1.51f);
    QCOMPARE(static_cast<BaroWidget *>(baro->widget)->device(), baro);

    // IMU: accel range 3, gyro range 2, CAN mode 1.
    f->deliver(imuReply(77, 0x0500, 0x03 | (2 << 2) | (1 << 4), 200, key(Imu)));
    auto *imu = f->records<IMU>().value(0);
    QVERIFY(imu);
    QCOMPARE(imu->accelRange, 3);
    QCOMPARE(imu->gyroRange, 2);
    QCOMPARE(imu->canMode, 1);
    QCOMPARE(imu->canId, quint16(0x0500));
    QCOMPARE(imu->firmwareVersion, 2.0f);
    QCOMPARE(imu->bitRateIndex, quint8(1));
    QVERIFY(!imu->configReceived);
    QCOMPARE(static_cast<IMUTabWidget *>(imu->widget)->device(), nullptr);
}

void TestDiscovery::versionGates_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString baroText = "An Baro8 was found on the bus, however it is older than version 2.0 and must be managed using the previous version of Pavex Manager.";
    const QString imuText = "An IMU was found on the bus, however it is older than version 2.0 and must be managed using the previous version of Pavex Manager.";
    const QString kv8Text = "A KV8 was found on the bus, however it is older than version 2.0 and must be managed using the previous version of Pavex Manager.";
    QTest::newRow("pressure 1.50") << 0 << 150 << false << "Incompatible Baro8" << baroText;
    QTest::newRow("pressure 1.51") << 0 << 151 << true << "" << "";
    QTest::newRow("IMU 1.99") << 2 << 199 << false << "Incompatible IMU" << imuText;
    QTest::newRow("IMU 2.00") << 2 << 200 << true << "" << "";
    QTest::newRow("temperature 1.46") << 1 << 146 << false << "Incompatible KV8" << kv8Text;
    QTest::newRow("temperature 1.47") << 1 << 147 << true << "" << "";
}

void TestDiscovery::versionGates()
{
    QFETCH(int, family);
    QFETCH(int, version);
    QFETCH(bool, accepted);
    QFETCH(QString, title);
    QFETCH(QString, text);

    auto reply = [&](int serial) {
        switch (family) {
        case 0: return baroReply(serial, 0x100, 0, version, key(Baro8));
        case 1: return kv8Reply(serial, 0x100, 4, version, key(Kv8));
        default: return imuReply(serial, 0x100, 0, version, key(Imu));
        }
    };
    ModalAnswerer boxes;
    f->deliver(reply(9));
    f->deliver(reply(9));
    f->deliver(reply(10));
    if (accepted) {
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(f->window->devices().size(), 2);
        QCOMPARE(f->window->devices().first()->firmwareVersion, float(version / 100.0));
        return;
    }
    QVERIFY(f->window->devices().isEmpty());
    QCOMPARE(f->tabs()->count(), 1);
    // Once per serial number.
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.shown().at(0).title, title);
    QCOMPARE(boxes.shown().at(0).text, text);
}

void TestDiscovery::temperatureOutputModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("canId");
    QTest::newRow("0") << 0 << 0x0F0;
    QTest::newRow("1") << 1 << 0x0F4;
    QTest::newRow("2") << 2 << 0x0F8;
    QTest::newRow("3") << 3 << 0x0FC;
    QTest::newRow("4") << 4 << 0x321;
    QTest::newRow("5") << 5 << 0x321;
}

void TestDiscovery::temperatureOutputModes()
{
    QFETCH(int, mode);
    QFETCH(int, canId);
    f->deliver(kv8Reply(5, 0x321, mode, 150, key(Kv8)));
    auto *kv8 = f->records<KV8>().value(0);
    QVERIFY(kv8);
    QCOMPARE(int(kv8->canId), canId);
    QCOMPARE(int(kv8->outputMode), mode);
}

void TestDiscovery::imuConfigurationInEitherOrder()
{
    f->deliver(imuReply(40, 0x200, 0, 200, key(Imu)));
    f->deliver(imuReply(41, 0x300, 0, 200, key(Imu)));
    const auto imus = f->records<IMU>();
    QCOMPARE(imus.size(), 2);
    auto *panel0 = static_cast<IMUTabWidget *>(imus[0]->widget);
    auto *panel1 = static_cast<IMUTabWidget *>(imus[1]->widget);

    // Serial 40: part 0 then part 1.
    f->deliver(imuConfig(0, 40, 11, 44, key(Imu)));
    QVERIFY(!imus[0]->configReceived);
    QCOMPARE(panel0->device(), nullptr);
    f->deliver(imuConfig(1, 40, 22, 33, key(Imu)));
    QVERIFY(imus[0]->configReceived);
    QCOMPARE(panel0->device(), imus[0]);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(imus[0]->filterSettings), 4),
             QByteArray("\x0B\x16\x21\x2C", 4));

    // Serial 41: part 1 first completes it; a later part 0 changes nothing.
    f->deliver(imuConfig(1, 41, 22, 33, key(Imu)));
    QVERIFY(imus[1]->configReceived);
    QCOMPARE(panel1->device(), imus[1]);
    f->deliver(imuConfig(0, 41, 11, 44, key(Imu)));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(imus[1]->filterSettings), 4),
             QByteArray("\x00\x16\x21\x00", 4));

    // Unknown serial, unknown part, foreign key: dropped.
    f->deliver(imuConfig(1, 99, 1, 1, key(Imu)));
    f->deliver(imuConfig(2, 40, 1, 1, key(Imu)));
    f->deliver(imuConfig(0, 40, 1, 1, quint16(key(Imu) + 1)));
    QCOMPARE(f->window->devices().size(), 2);
    QCOMPARE(imus[0]->filterSettings[0], quint8(11));
}

void TestDiscovery::foreignKeysAndBadCheckBytesAreDropped()
{
    // A pressure module whose second data identifier is 0x006.
    f->deliver(baroReply(7, 0x005, 0, 151, key(Baro8)));
    auto *baro = f->records<Baro>().value(0);
    QVERIFY(baro);
    QVERIFY(baro->acceptsIdentifier(0x006));
    const double before = baro->pressure[4];

    // 0x006 with a foreign key is neither a reply nor the module's data.
    f->deliver(WindowFixture::frame(0x006, {0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x12, 0x34}));
    QCOMPARE(baro->pressure[4], before);
    f->deliver(baroReply(8, 0x200, 0, 151, quint16(key(Baro8) ^ 0x0100)));
    f->deliver(imuReply(8, 0x200, 0, 210, key(Baro8)));
    f->deliver(kv8Reply(8, 0x200, 4, 160, key(Imu)));
    CANMessage badCheck = WindowFixture::text(0x012, "COOLBRO", true);
    badCheck.data[7] ^= 0x01;
    f->deliver(badCheck);
    f->deliver(WindowFixture::text(0x012, "COOLBRA", true));
    QCOMPARE(f->window->devices().size(), 1);
    QCOMPARE(f->tabs()->count(), 2);
}

void TestDiscovery::dataFramesReachTheirPanel()
{
    f->deliver(baroReply(7, 0x100, 0, 151, key(Baro8)));
    f->deliver(kv8Reply(8, 0x200, 4, 150, key(Kv8)));
    auto *baro = f->records<Baro>().value(0);
    auto *kv8 = f->records<KV8>().value(0);
    QVERIFY(baro && kv8);
    auto *baroPanel = static_cast<BaroWidget *>(baro->widget);
    vlp::LinePlot *port1 = baroPanel->plotView()->plot(0)->surface()->series(0);

    // Past the panels' sample limits, a complete set reaches the plots.
    QTest::qWait(150);
    const int samplesBefore = port1->count();
    f->deliver(WindowFixture::frame(0x100, {0x03, 0xE8, 0, 0, 0, 0, 0, 0})); // port 1: 1.000
    QCOMPARE(port1->count(), samplesBefore); // half a set
    f->deliver(WindowFixture::frame(0x101, {0, 0, 0, 0, 0, 0, 0x07, 0xD0})); // port 8: 2.000
    QCOMPARE(baro->pressure[0], 1.0);
    QCOMPARE(baro->pressure[7], 2.0);
    QCOMPARE(port1->count(), samplesBefore + 1);

    // The temperature module's frames go to its own record.
    f->deliver(WindowFixture::frame(0x200, {0, 0, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(baro->pressure[0], 1.0);
}

void TestDiscovery::imuFramesWaitForConfiguration()
{
    f->deliver(imuReply(40, 0x200, 0, 200, key(Imu)));
    auto *imu = f->records<IMU>().value(0);
    QVERIFY(imu);
    const CANMessage accel = WindowFixture::frame(0x200, {0x03, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0, 0});
    f->deliver(accel);
    QCOMPARE(imu->accelerations[0], 0.0);
    f->deliver(imuConfig(1, 40, 1, 1, key(Imu)));
    f->deliver(accel);
    QVERIFY(imu->accelerations[0] != 0.0);
    // Data frames do not keep the record alive; only replies do.
    imu->setLastSeen(-1.0);
    f->deliver(accel);
    QCOMPARE(imu->lastSeen(), -1.0);
}

void TestDiscovery::sweepRemovesSilentRecords()
{
    f->deliver(baroReply(1, 0x100, 0, 151, key(Baro8)));
    f->deliver(kv8Reply(2, 0x200, 4, 150, key(Kv8)));
    f->deliver(WindowFixture::text(0x012, "COOLBRO", true));
    f->deliver(imuReply(3, 0x300, 0, 210, key(Imu)));
    QCOMPARE(f->window->devices().size(), 4);
    QList<QPointer<QWidget>> gone;
    for (Device *d : f->window->devices()) {
        if (d->kind() != DeviceKind::IMU) {
            gone.append(d->widget);
            d->setLastSeen(-10.0);
        }
    }
    // The silent three go in one sweep; the IMU, heard just now, stays.
    QTRY_COMPARE_WITH_TIMEOUT(f->window->devices().size(), 1, 2000);
    QCOMPARE(f->window->devices().first()->kind(), DeviceKind::IMU);
    QCOMPARE(f->tabTitles(), (QStringList{"PCAN Control", "IMU: 3"}));
    for (const auto &panel : gone)
        QTRY_VERIFY(panel.isNull());
}

void TestDiscovery::sweepDuringAnOpenBox()
{
    f->deliver(baroReply(1, 0x100, 0, 151, key(Baro8)));
    QPointer<QWidget> panel = f->window->devices().first()->widget;
    ModalAnswerer boxes;
    boxes.nextDialog([this](QWidget *box) {
        // While the incompatibility box waits, frames and sweeps go on.
        f->window->devices().first()->setLastSeen(-10.0);
        QTest::qWait(700);
        static_cast<QDialog *>(box)->accept();
    });
    f->deliver(kv8Reply(2, 0x200, 4, 100, key(Kv8)));
    QCOMPARE(boxes.count(), 1);
    QVERIFY(f->window->devices().isEmpty());
    QCOMPARE(f->tabs()->count(), 1);
    QTRY_VERIFY(panel.isNull());
}

void TestDiscovery::closingTabs()
{
    f->deliver(baroReply(1, 0x100, 0, 151, key(Baro8)));
    f->deliver(kv8Reply(2, 0x200, 4, 150, key(Kv8)));
    QCOMPARE(f->tabs()->count(), 3);
    emit f->tabs()->tabCloseRequested(0);
    QCOMPARE(f->tabs()->count(), 3);
    QCOMPARE(f->window->devices().size(), 2);

    QPointer<QWidget> panel = f->tabs()->widget(1);
    emit f->tabs()->tabCloseRequested(1);
    QCOMPARE(f->tabTitles(), (QStringList{"PCAN Control", "KV8: 2"}));
    QCOMPARE(f->window->devices().size(), 1);
    QCOMPARE(f->window->devices().first()->kind(), DeviceKind::KV8);
    QTRY_VERIFY(panel.isNull());

    // The module answers again: discovered anew.
    f->deliver(baroReply(1, 0x100, 0, 151, key(Baro8)));
    QCOMPARE(f->tabTitles(), (QStringList{"PCAN Control", "KV8: 2", "Baro8: 1"}));
}

void TestDiscovery::currentBoardTitles()
{
    f->deliver(WindowFixture::text(0x012, "COOLBRO", true));
    auto *board = f->records<CurrentBoard>().value(0);
    QVERIFY(board);
    QCOMPARE(board->serialNumber, quint32(1330790988));
    QCOMPARE(board->discoveryId, quint32(0x012));
    auto *panel = static_cast<CurrentBoardWidget *>(board->widget);
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("PX Current: 1330790988"));

    emit panel->setSerialNumberChanged(4711);
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("PX 4711"));
    emit panel->adapterChanged(); // still unknown adapter: unchanged
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("PX 4711"));
    board->adapter = CurrentBoard::S550Adapter;
    emit panel->adapterChanged();
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("S550 Adapter:  1330790988"));
}

void TestDiscovery::oneCurrentBoardAtATime()
{
    CANMessage cur = WindowFixture::frame(0x16F81001, {'C', 'U', 'R', 0x39, 0x30, 0, 0}, true);
    cur.setChecksum();
    f->deliver(cur);
    auto *board = f->records<CurrentBoard>().value(0);
    QVERIFY(board);
    QCOMPARE(board->serialNumber, quint32(0x3039));
    QCOMPARE(board->discoveryId, quint32(0x16F81001));
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("PX Current: 12345"));
    f->deliver(WindowFixture::text(0x012, "COOLBRO", true));
    QCOMPARE(f->window->devices().size(), 1);
    QCOMPARE(f->tabs()->count(), 2);
}

void TestDiscovery::smallestWindowFitsEveryPanel()
{
    f->deliver(baroReply(1201, 0x430, 0, 205, key(Baro8)));
    f->deliver(kv8Reply(3401, 0x4A0, 4, 160, key(Kv8)));
    f->deliver(imuReply(2301, 0x470, 0, 210, key(Imu)));
    f->deliver(imuConfig(0, 2301, 100, 90, key(Imu)));
    f->deliver(imuConfig(1, 2301, 100, 150, key(Imu)));
    f->deliver(WindowFixture::text(0x012, "COOLBRO", true));
    QCOMPARE(f->tabs()->count(), 5);

    // As small as the window lets itself be made.
    f->window->resize(1, 1);
    QTest::qWait(20);
    const QSize smallest = f->window->size();

    for (int tab = 0; tab < f->tabs()->count(); ++tab) {
        f->tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        QCOMPARE(f->window->size(), smallest);
        QWidget *panel = f->tabs()->widget(tab);
        // Every control and reading keeps the room it needs to be read and used.
        const QList<QWidget *> children = panel->findChildren<QWidget *>();
        for (QWidget *w : children) {
            const bool control = qobject_cast<QLabel *>(w) || qobject_cast<QAbstractSpinBox *>(w)
                || qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)
                || qobject_cast<QLineEdit *>(w);
            // Parts of a control (a spin box's line edit) are the control's business.
            QWidget *parent = w->parentWidget();
            const bool part = qobject_cast<QAbstractSpinBox *>(parent) || qobject_cast<QComboBox *>(parent)
                || qobject_cast<QTabBar *>(parent);
            if (!control || part || !w->isVisibleTo(panel))
                continue;
            const QSize need = w->minimumSizeHint().expandedTo(w->minimumSize());
            QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                     qPrintable(QStringLiteral("%1 / %2: %3x%4, needs %5x%6 (window %7x%8)")
                                    .arg(f->tabs()->tabText(tab), w->objectName())
                                    .arg(w->width()).arg(w->height())
                                    .arg(need.width()).arg(need.height())
                                    .arg(smallest.width()).arg(smallest.height())));
        }
    }

    // Titles are shown whole; a bar too narrow for them scrolls.
    QCOMPARE(f->tabs()->elideMode(), Qt::ElideNone);
    QVERIFY(f->tabs()->usesScrollButtons());
}

PAVEX_TEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
