// The IMU's tab: buttons before and after binding, its two configuration frames, the
// zero command, bit-rate change, ranges, and throttled plots of accelerations and rates.

#include "PanelFixture.h"

#include "devices/IMU.h"
#include "panels/IMUTabWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

using namespace paneltest;

namespace {

const QString kZeroText = QStringLiteral("About to send message to IMU for it to perform the "
                                         "zero/calibration process. Avoid moving it for six seconds.");

std::unique_ptr<IMU> makeImu()
{
    auto r = std::make_unique<IMU>();
    r->serialNumber = 0xABCD1234;
    r->canId = 0x470;
    r->bitRateIndex = 2;
    r->firmwareVersion = 1.5f;
    r->canMode = 1;
    r->gyroRange = 2;
    r->accelRange = 3;
    const quint8 filters[4] = {11, 22, 33, 44};
    std::copy(filters, filters + 4, r->filterSettings);
    r->configReceived = true;
    return r;
}

struct Ranges
{
    double g;
    double r;
};

Ranges shownRanges(vlp::PlotView *view)
{
    // Rows 0-2 share one range and rows 3-5 another; a row that strays shows as NaN.
    double g = rangeOf(view, 0).seriesMax;
    double r = rangeOf(view, 3).seriesMax;
    for (int row = 0; row < 6; ++row) {
        const RowRange rr = rangeOf(view, row);
        const double full = row < 3 ? g : r;
        if (rr.seriesMin != -full || rr.seriesMax != full || rr.axisMin != -full
            || rr.axisMax != full)
            (row < 3 ? g : r) = qQNaN();
    }
    return {g, r};
}

// The samples on the first acceleration row and on the first rate row.
QList<int> samplesOfBoth(vlp::PlotView *view)
{
    return {sampleCount(view, 0), sampleCount(view, 3)};
}

// One set from the module, `ms` after the one before: its accelerations, then its rates.
void receiveSet(ClockedPanel<IMUTabWidget, IMU> &imu, qint64 ms, double acceleration, double rate)
{
    imu.clock.advance(ms);
    imu.panel.accelerationsReceived(acceleration, acceleration, acceleration);
    imu.panel.ratesReceived(rate, rate, rate);
}

} // namespace

class TestIMUTabWidget : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void plotRows();
    void moduleButtonsNeedARecord();

    void setDeviceShowsTheRecord();
    void rescale_data();
    void rescale();

    void sendConfigFrames_data();
    void sendConfigFrames();
    void sendConfigFramesStayInOrderOnEveryChannel();
    void sendConfigRejectsBadCanId();

    void zeroCommandFollowsTheBox_data();
    void zeroCommandFollowsTheBox();
    void recordRemovedUnderTheZeroBox();

    void setBaud();
    void defaultsChangeOnlyTheForm();

    void samplesAreThrottledSeparately();
    void liveFlagOffAddsNothingAndResumesWithoutBurst();
    void redrawFollowsTheLastRateSample();
    void hiddenTabKeepsOnlyItsWindow();
};

void TestIMUTabWidget::form()
{
    IMUTabWidget panel(nullptr, kSessionKey);
    QCOMPARE(panel.windowTitle(), QString("Form"));
    QCOMPARE(panel.size(), QSize(520, 460));
    const QList<QPair<const char *, const char *>> texts = {
        {"_gbConfiguration", "Configuration"}, {"_lblVersion", "Version"},
        {"_lblBaud", "Baud:"},                 {"_pbSetBaud", "Set"},
        {"_lblCanID", "CAN ID:"},              {"_lblCanMode", "CAN Mode:"},
        {"_lblGyroRange", "Gyro Range:"},      {"_lblAccelRange", "Accel Range:"},
        {"_lblLatFilter", "Lateral Filter:"},  {"_lblLongFilter", "Longitudinal Filter:"},
        {"_lblVertFilter", "Vertical Filter:"}, {"_lblGyroFilter", "Gyro Filter:"},
        {"_pbZeroIMU", "Zero IMU"},            {"_pbDefaults", "Defaults"},
        {"_pbSendConfig", "Send Configuration"}, {"_chkStreamActive", "Live Tracing"},
        {"_gbOutput", "Live Data"},
    };
    for (const auto &t : texts)
        QCOMPARE(visibleText(panel.findChild<QWidget *>(t.first)), QString(t.second));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbBaud")),
             QStringList({"125K", "250K", "500K", "1M"}));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbCanMode")),
             QStringList({"Standard", "Compound"}));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbGyroRange")),
             QStringList({"250 deg/sec", "500 deg/sec", "2000 deg/sec"}));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbAccelRange")),
             QStringList({"2G", "4G", "8G", "16G"}));
    for (const char *name : {"_sbLatFilter", "_sbLongFilter", "_sbVertFilter", "_sbGyroFilter"}) {
        auto *spin = panel.findChild<QSpinBox *>(name);
        QVERIFY2(spin, name);
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 255);
    }
    QVERIFY(panel.findChild<QCheckBox *>("_chkStreamActive")->isChecked());
    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->inputMask(), QString("HHH"));
    // In this form the bit-rate row comes before the CAN ID row.
    auto *config = panel.findChild<QGroupBox *>("_gbConfiguration")->layout();
    QCOMPARE(config->itemAt(1)->layout()->objectName(), QString("horizontalLayout"));
    QCOMPARE(config->itemAt(2)->layout()->objectName(), QString("horizontalLayout_2"));
}

void TestIMUTabWidget::plotRows()
{
    IMUTabWidget panel(nullptr, kSessionKey);
    vlp::PlotView *view = panel.plotView();
    QCOMPARE(view->plotCount(), 6);
    QVERIFY(!view->isKeyToggleEnabled());
    const QStringList labels = {"Lateral", "Longitude", "Vertical", "Yaw", "Pitch", "Roll"};
    for (int row = 0; row < 6; ++row) {
        vlp::PlotLabel *label = view->plot(row)->surface()->label(0);
        QCOMPARE(label->text(), labels[row]);
        QCOMPARE(label->decimals(), row < 3 ? 2 : 0);
        QCOMPARE(seriesOf(view, row)->color(), panels::tracePalette().at(row));
    }
    const Ranges r = shownRanges(view);
    QCOMPARE(r.g, 2.0);
    QCOMPARE(r.r, 250.0);
}

void TestIMUTabWidget::moduleButtonsNeedARecord()
{
    PanelBus bus;
    IMUTabWidget panel(&bus.controller, kSessionKey);
    const QStringList needRecord = {"_pbSetBaud", "_pbSendConfig", "_pbZeroIMU"};
    for (const QString &name : needRecord)
        QVERIFY2(!panel.findChild<QPushButton *>(name)->isEnabled(), qPrintable(name));
    QVERIFY(panel.findChild<QPushButton *>("_pbDefaults")->isEnabled());

    // Even invoked directly, they send nothing and ask nothing.
    ModalAnswerer answer;
    panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(3);
    panel.on__pbSetBaud_clicked();
    panel.on__pbSendConfig_clicked();
    panel.on__pbZeroIMU_clicked();
    QCOMPARE(answer.count(), 0);
    QVERIFY(bus.frames().isEmpty());

    auto record = makeImu();
    panel.setDevice(record.get());
    for (const QString &name : needRecord)
        QVERIFY2(panel.findChild<QPushButton *>(name)->isEnabled(), qPrintable(name));

    panel.setDevice(nullptr);
    QVERIFY(!panel.device());
    for (const QString &name : needRecord)
        QVERIFY2(!panel.findChild<QPushButton *>(name)->isEnabled(), qPrintable(name));
    panel.accelerationsReceived(1, 1, 1);
    QCOMPARE(sampleCount(panel.plotView(), 0), 0);
}

void TestIMUTabWidget::setDeviceShowsTheRecord()
{
    auto record = makeImu();
    IMUTabWidget panel(nullptr, kSessionKey);
    panel.setDevice(record.get());
    QCOMPARE(panel.device(), record.get());
    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->text(), QString("470"));
    QCOMPARE(panel.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 2);
    QCOMPARE(panel.findChild<QLabel *>("_lblVersion")->text(), QString("Version 1.50"));
    QCOMPARE(panel.findChild<QComboBox *>("_cmbCanMode")->currentIndex(), 1);
    QCOMPARE(panel.findChild<QComboBox *>("_cmbGyroRange")->currentIndex(), 2);
    QCOMPARE(panel.findChild<QComboBox *>("_cmbAccelRange")->currentIndex(), 3);
    QCOMPARE(panel.findChild<QSpinBox *>("_sbLatFilter")->value(), 11);
    QCOMPARE(panel.findChild<QSpinBox *>("_sbLongFilter")->value(), 22);
    QCOMPARE(panel.findChild<QSpinBox *>("_sbVertFilter")->value(), 33);
    QCOMPARE(panel.findChild<QSpinBox *>("_sbGyroFilter")->value(), 44);
    const Ranges r = shownRanges(panel.plotView());
    QCOMPARE(r.g, 16.0);
    QCOMPARE(r.r, 2000.0);
}

void TestIMUTabWidget::rescale_data()
{
    QTest::addColumn<int>("accel");
    QTest::addColumn<int>("gyro");
    QTest::addColumn<double>("g");
    QTest::addColumn<double>("r");
    QTest::newRow("2G, 250") << 0 << 0 << 2.0 << 250.0;
    QTest::newRow("4G, 500") << 1 << 1 << 4.0 << 500.0;
    QTest::newRow("8G, 2000") << 2 << 2 << 8.0 << 2000.0;
    QTest::newRow("16G") << 3 << 0 << 16.0 << 250.0;
    QTest::newRow("unknown indices fall back") << 4 << 3 << 2.0 << 250.0;
    QTest::newRow("negative indices fall back") << -1 << -1 << 2.0 << 250.0;
}

void TestIMUTabWidget::rescale()
{
    QFETCH(int, accel);
    QFETCH(int, gyro);
    QFETCH(double, g);
    QFETCH(double, r);
    IMUTabWidget panel(nullptr, kSessionKey);
    panel.rescalePlots(3, 2); // start elsewhere, so "unchanged" cannot pass by accident
    panel.rescalePlots(accel, gyro);
    const Ranges shown = shownRanges(panel.plotView());
    QCOMPARE(shown.g, g);
    QCOMPARE(shown.r, r);
}

void TestIMUTabWidget::sendConfigFrames_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<int>("gyro");
    QTest::addColumn<int>("accel");
    QTest::addColumn<QByteArray>("frameA");
    QTest::newRow("standard, 250 deg/sec, 4G")
        << 0 << 0 << 1 << QByteArray("04 80 01 12 34 ff 3a 2f");
    QTest::newRow("compound, 2000 deg/sec, 16G")
        << 1 << 2 << 3 << QByteArray("04 80 1b 12 34 ff 3a 2f");
    QTest::newRow("standard, 500 deg/sec, 8G")
        << 0 << 1 << 2 << QByteArray("04 80 06 12 34 ff 3a 2f");
    // Reported by the module but missing from the combos: sent as the record has them,
    // cut to their bit fields (record: compound, gyro 2, accel 3).
    QTest::newRow("no combo items") << -1 << -1 << -1 << QByteArray("04 80 1b 12 34 ff 3a 2f");
}

void TestIMUTabWidget::sendConfigFrames()
{
    QFETCH(int, canMode);
    QFETCH(int, gyro);
    QFETCH(int, accel);
    QFETCH(QByteArray, frameA);
    AttachedPanel<IMUTabWidget, IMU> imu(makeImu());
    imu.panel.findChild<QLineEdit *>("_leCanID")->setText("480");
    imu.panel.findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(canMode);
    imu.panel.findChild<QComboBox *>("_cmbGyroRange")->setCurrentIndex(gyro);
    imu.panel.findChild<QComboBox *>("_cmbAccelRange")->setCurrentIndex(accel);
    imu.panel.findChild<QSpinBox *>("_sbLatFilter")->setValue(100);
    imu.panel.findChild<QSpinBox *>("_sbLongFilter")->setValue(101);
    imu.panel.findChild<QSpinBox *>("_sbVertFilter")->setValue(150);
    imu.panel.findChild<QSpinBox *>("_sbGyroFilter")->setValue(255);

    imu.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    const QVector<pcan::Msg> frames = imu.bus.frames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0].ID, quint32(0x008));
    QCOMPARE(frames[0].MSGTYPE, quint8(0));
    QCOMPARE(frames[0].LEN, quint8(8));
    QCOMPARE(hexOf(frames[0]), frameA);
    QCOMPARE(frames[1].ID, quint32(0x015));
    QCOMPARE(frames[1].MSGTYPE, quint8(0));
    QCOMPARE(frames[1].LEN, quint8(8));
    QCOMPARE(hexOf(frames[1]), QByteArray("64 65 96 ff 12 34 3a 2f"));

    const int sentMode = canMode < 0 ? 1 : canMode;
    const int sentGyro = gyro < 0 ? 2 : gyro;
    const int sentAccel = accel < 0 ? 3 : accel;
    QCOMPARE(imu.record->canId, quint16(0x480));
    QCOMPARE(imu.record->canMode, sentMode);
    QCOMPARE(imu.record->gyroRange, sentGyro);
    QCOMPARE(imu.record->accelRange, sentAccel);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(imu.record->filterSettings), 4).toHex(' '),
             QByteArray("64 65 96 ff"));
    const Ranges r = shownRanges(imu.panel.plotView());
    QCOMPARE(r.g, QList<double>({2, 4, 8, 16}).at(sentAccel));
    QCOMPARE(r.r, QList<double>({250, 500, 2000}).at(sentGyro));
}

void TestIMUTabWidget::sendConfigFramesStayInOrderOnEveryChannel()
{
    AttachedPanel<IMUTabWidget, IMU> imu(makeImu(), {1, 4});
    QVERIFY(imu.bus.opened);
    imu.panel.findChild<QPushButton *>("_pbSendConfig")->click();
    imu.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    const auto written = imu.bus.written();
    QCOMPARE(written.size(), 8);
    for (int channel : {1, 4}) {
        QList<quint32> ids;
        for (const auto &w : written) {
            if (w.channel == channel)
                ids << w.message.ID;
        }
        QCOMPARE(ids, QList<quint32>({0x008, 0x015, 0x008, 0x015}));
    }
}

void TestIMUTabWidget::sendConfigRejectsBadCanId()
{
    AttachedPanel<IMUTabWidget, IMU> imu(makeImu());
    imu.panel.findChild<QLineEdit *>("_leCanID")->clear();
    imu.panel.findChild<QSpinBox *>("_sbLatFilter")->setValue(200);
    imu.panel.findChild<QComboBox *>("_cmbAccelRange")->setCurrentIndex(0);

    ModalAnswerer answer;
    answer.next(QMessageBox::Ok);
    imu.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Warning"));
    QVERIFY(answer.shown()[0].text.startsWith("CAN ID must be in hexidecimal format."));
    QVERIFY(imu.bus.frames().isEmpty());
    QCOMPARE(imu.record->filterSettings[0], quint8(11));
    QCOMPARE(imu.record->accelRange, 3);
    QCOMPARE(imu.record->canId, quint16(0x470));
    QCOMPARE(shownRanges(imu.panel.plotView()).g, 16.0);
}

void TestIMUTabWidget::zeroCommandFollowsTheBox_data()
{
    QTest::addColumn<bool>("pressOk");
    QTest::newRow("OK pressed") << true;
    QTest::newRow("box closed without OK") << false;
}

void TestIMUTabWidget::zeroCommandFollowsTheBox()
{
    QFETCH(bool, pressOk);
    AttachedPanel<IMUTabWidget, IMU> imu(makeImu());
    imu.panel.findChild<QLineEdit *>("_leCanID")->setText("123");

    ModalAnswerer answer;
    if (pressOk)
        answer.next(QMessageBox::Ok);
    imu.panel.findChild<QPushButton *>("_pbZeroIMU")->click();

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Zero IMU"));
    QCOMPARE(answer.shown()[0].text, kZeroText);
    const QVector<pcan::Msg> frames = imu.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].ID, quint32(0x008));
    QCOMPARE(frames[0].MSGTYPE, quint8(0));
    QCOMPARE(hexOf(frames[0]), QByteArray("00 02 04 12 34 06 3a 2f"));
    QCOMPARE(imu.record->canId, quint16(0x470));
}

void TestIMUTabWidget::recordRemovedUnderTheZeroBox()
{
    AttachedPanel<IMUTabWidget, IMU> imu(makeImu());

    ModalAnswerer answer;
    answer.nextDialog(detachThenPress(imu.panel, imu.record, QMessageBox::Ok));
    imu.panel.findChild<QPushButton *>("_pbZeroIMU")->click();
    QCOMPARE(answer.count(), 1);
    QVERIFY(imu.bus.frames().isEmpty());

    // And with the whole tab deleted under the box.
    imu.record = makeImu();
    QPointer<IMUTabWidget> doomed = new IMUTabWidget(&imu.bus.controller, kSessionKey);
    doomed->setDevice(imu.record.get());
    answer.nextDialog([&](QWidget *) { delete doomed.data(); });
    doomed->on__pbZeroIMU_clicked();
    QVERIFY(!doomed);
    QVERIFY(imu.bus.frames().isEmpty());
}

void TestIMUTabWidget::setBaud()
{
    AttachedPanel<IMUTabWidget, IMU> imu(makeImu());
    ModalAnswerer answer;

    imu.panel.findChild<QPushButton *>("_pbSetBaud")->click(); // the module's own rate
    QCOMPARE(answer.count(), 0);

    imu.panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(3);
    answer.next(QMessageBox::No);
    imu.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Baud Rate Change"));
    QCOMPARE(imu.record->bitRateIndex, quint8(2));
    QVERIFY(imu.bus.frames().isEmpty());

    answer.next(QMessageBox::Yes);
    imu.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 2);
    const QVector<pcan::Msg> frames = imu.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].ID, quint32(0x008));
    QCOMPARE(hexOf(frames[0]), QByteArray("43 41 4e 53 50 03 3a 2f"));
    QCOMPARE(imu.record->bitRateIndex, quint8(3));
}

void TestIMUTabWidget::defaultsChangeOnlyTheForm()
{
    AttachedPanel<IMUTabWidget, IMU> imu(makeImu());
    imu.panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(0);

    imu.panel.findChild<QPushButton *>("_pbDefaults")->click();

    QCOMPARE(imu.panel.findChild<QLineEdit *>("_leCanID")->text(), QString("470"));
    QCOMPARE(imu.panel.findChild<QComboBox *>("_cmbCanMode")->currentIndex(), 0);
    QCOMPARE(imu.panel.findChild<QComboBox *>("_cmbGyroRange")->currentIndex(), 0);
    QCOMPARE(imu.panel.findChild<QComboBox *>("_cmbAccelRange")->currentIndex(), 1);
    QCOMPARE(imu.panel.findChild<QSpinBox *>("_sbGyroFilter")->value(), 90);
    QCOMPARE(imu.panel.findChild<QSpinBox *>("_sbLatFilter")->value(), 100);
    QCOMPARE(imu.panel.findChild<QSpinBox *>("_sbVertFilter")->value(), 150);
    QCOMPARE(imu.panel.findChild<QSpinBox *>("_sbLongFilter")->value(), 100);
    QCOMPARE(imu.panel.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 0);
    QVERIFY(imu.bus.frames().isEmpty());
    QCOMPARE(imu.record->filterSettings[3], quint8(44));
    QCOMPARE(imu.record->accelRange, 3);

    // Sent, the defaults make these frames.
    imu.panel.findChild<QPushButton *>("_pbSendConfig")->click();
    const QVector<pcan::Msg> frames = imu.bus.frames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(hexOf(frames[0]), QByteArray("04 70 01 12 34 ff 3a 2f"));
    QCOMPARE(hexOf(frames[1]), QByteArray("64 64 96 5a 12 34 3a 2f"));
}

void TestIMUTabWidget::samplesAreThrottledSeparately()
{
    ClockedPanel<IMUTabWidget, IMU> imu(makeImu());
    vlp::PlotView *view = imu.panel.plotView();

    imu.clock.advance(16);
    imu.panel.accelerationsReceived(0.1, 0.2, 0.3);
    QCOMPARE(sampleCount(view, 0), 0);
    imu.clock.advance(1);
    imu.panel.accelerationsReceived(0.1, 0.2, 0.3);
    QCOMPARE(sampleCount(view, 0), 1);
    QCOMPARE(seriesOf(view, 1)->values().last(), 0.2);
    QCOMPARE(seriesOf(view, 2)->values().last(), 0.3);
    QCOMPARE(view->plot(2)->surface()->label(0)->value(), 0.3);

    // The rate stamp was not touched by the accelerations.
    imu.panel.ratesReceived(10, 20, 30);
    QCOMPARE(sampleCount(view, 3), 1);
    QCOMPARE(seriesOf(view, 5)->values().last(), 30.0);
    QCOMPARE(sampleCount(view, 0), 1);

    receiveSet(imu, 16, 0.5, 1);
    QCOMPARE(samplesOfBoth(view), QList<int>({1, 1}));
    imu.clock.advance(1);
    imu.panel.ratesReceived(1, 1, 1);
    QCOMPARE(samplesOfBoth(view), QList<int>({1, 2}));
    QCOMPARE(seriesOf(view, 3)->times().last(), imu.clock.seconds());
}

void TestIMUTabWidget::liveFlagOffAddsNothingAndResumesWithoutBurst()
{
    ClockedPanel<IMUTabWidget, IMU> imu(makeImu());
    imu.panel.show();
    vlp::PlotView *view = imu.panel.plotView();
    const double shownMax = view->plot(0)->surface()->fullMax();

    imu.panel.findChild<QCheckBox *>("_chkStreamActive")->setChecked(false);
    for (int i = 0; i < 20; ++i)
        receiveSet(imu, 50, 1, 1);
    QCOMPARE(samplesOfBoth(view), QList<int>({0, 0}));
    QCOMPARE(view->plot(0)->surface()->fullMax(), shownMax);

    // Switched on again, a value arriving at once is within the limit of the last one
    // seen while off, so nothing old floods in.
    imu.panel.findChild<QCheckBox *>("_chkStreamActive")->setChecked(true);
    receiveSet(imu, 5, 2, 2);
    QCOMPARE(samplesOfBoth(view), QList<int>({0, 0}));
    receiveSet(imu, 12, 2, 2);
    QCOMPARE(samplesOfBoth(view), QList<int>({1, 1}));
    imu.clock.advance(40);
    imu.panel.ratesReceived(3, 3, 3);
    QCOMPARE(view->plot(0)->surface()->fullMax(), imu.clock.seconds());
    QCOMPARE(sampleCount(view, 3), 2);
}

void TestIMUTabWidget::redrawFollowsTheLastRateSample()
{
    ClockedPanel<IMUTabWidget, IMU> imu(makeImu());
    imu.panel.show();
    vlp::PlotSurface *surface = imu.panel.plotView()->plot(1)->surface();

    // Accelerations never redraw.
    for (int i = 0; i < 5; ++i) {
        imu.clock.advance(100);
        imu.panel.accelerationsReceived(1, 1, 1);
    }
    QCOMPARE(surface->fullMax(), 0.0);

    imu.clock.advance(100);
    imu.panel.ratesReceived(5, 5, 5);
    const double rateTime = imu.clock.seconds();
    QCOMPARE(surface->fullMin(), rateTime - 10.0);
    QCOMPARE(surface->fullMax(), rateTime);

    // A rate set refused by the sample limit still redraws, ending at the last sample.
    imu.clock.advance(20);
    imu.panel.ratesReceived(6, 6, 6);
    imu.clock.advance(14);
    imu.panel.ratesReceived(6, 6, 6);
    QCOMPARE(sampleCount(imu.panel.plotView(), 3), 2);
    QCOMPARE(surface->fullMax(), rateTime + 0.020);

    // Samples older than ten seconds go at the next redraw.
    for (int i = 0; i < 12; ++i)
        receiveSet(imu, 1000, 1, 1);
    QVERIFY(seriesOf(imu.panel.plotView(), 0)->times().first() >= imu.clock.seconds() - 11.0);
    QCOMPARE(seriesOf(imu.panel.plotView(), 3)->times().first(), imu.clock.seconds() - 10.0);
}

void TestIMUTabWidget::hiddenTabKeepsOnlyItsWindow()
{
    auto record = makeImu();
    ManualClock clock;
    PanelBehindBusTab<IMUTabWidget, IMU> shown(record.get(), clock);
    shown.showPanel();
    PanelBehindBusTab<IMUTabWidget, IMU> hidden(record.get(), clock);
    // Shown once and laid out, then behind the bus tab again: what it shows when it
    // comes back can only have been drawn for the samples it got meanwhile.
    hidden.showPanel();
    QApplication::processEvents();
    hidden.hidePanel();
    QVERIFY(shown.panel->isVisible());
    QVERIFY(!hidden.panel->isVisible());
    QVERIFY(!traceDrawn(hidden.panel->plotView(), 4));

    // Fifteen seconds of one set a second, longer than the ten-second window.
    for (int i = 0; i < 15; ++i) {
        clock.advance(1000);
        for (IMUTabWidget *panel : {shown.panel, hidden.panel}) {
            panel->accelerationsReceived(0.5, 0.5, 0.5);
            panel->ratesReceived(i, i, i);
        }
    }
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(sampleCount(hidden.panel->plotView(), row),
                 sampleCount(shown.panel->plotView(), row));
    }
    QCOMPARE(sampleCount(hidden.panel->plotView(), 4), 11);
    QCOMPARE(hidden.panel->plotView()->plot(4)->surface()->fullMax(), clock.seconds());
    QVERIFY(traceDrawn(shown.panel->plotView(), 4));
    // Nobody sees a hidden tab, so nothing is drawn for it...
    QVERIFY(!traceDrawn(hidden.panel->plotView(), 4));

    // ...until it comes up, which draws it at once rather than at the next set.
    hidden.showPanel();
    QVERIFY(traceDrawn(hidden.panel->plotView(), 4));
}

PAVEX_TEST_MAIN(TestIMUTabWidget)
#include "tst_imutabwidget.moc"
