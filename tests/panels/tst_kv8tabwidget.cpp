// The temperature module's tab: output modes and the locked E888 identifiers, its
// configuration frame byte for byte, the graph scale, and its throttled plots and labels.

#include "PanelFixture.h"

#include "devices/KV8.h"
#include "panels/KV8TabWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

using namespace paneltest;

namespace {

std::unique_ptr<KV8> makeKv8(quint8 outputMode)
{
    auto r = std::make_unique<KV8>();
    r->serialNumber = 0x0002BEEF;
    r->canId = outputMode < 4 ? quint16(0x0F0 + 4 * outputMode) : quint16(0x500);
    r->bitRateIndex = 1;
    r->firmwareVersion = 3.0f;
    r->outputMode = outputMode;
    for (int i = 0; i < 8; ++i)
        r->channels[i] = 20.0 + 10.0 * i;
    r->batteryVoltage = 13.806;
    r->boardTemperature = 31.25;
    return r;
}

QRadioButton *modeButton(QWidget &panel, int mode)
{
    return panel.findChild<QRadioButton *>(QString("_rbMode%1").arg(mode));
}

// The mode whose button is checked, -1 for none, -2 when more than one is.
int checkedMode(QWidget &panel)
{
    int checked = -1;
    for (int mode = 0; mode < 6; ++mode) {
        if (modeButton(panel, mode)->isChecked())
            checked = checked == -1 ? mode : -2;
    }
    return checked;
}

void commitValue(QDoubleSpinBox *spin, double value)
{
    spin->setValue(value);
    emit spin->editingFinished();
}

} // namespace

class TestKV8TabWidget : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void plotRows();

    void setDeviceShowsTheRecord_data();
    void setDeviceShowsTheRecord();
    void modeButtonsLockTheE888Identifiers();
    void modeWithoutButtonChecksNone();

    void sendConfigFrame_data();
    void sendConfigFrame();
    void sendConfigRejectsBadCanId();
    void setBaud();
    void detachedPanelDoesNothing();

    void graphScaleRangeIsSorted_data();
    void graphScaleRangeIsSorted();
    void millivoltsRangeFollowsTheRecordNotTheButtons();

    void samplesAreThrottled();
    void labelsAndWindow();
    void liveFlagOffFreezesPlotsAndLabels();
    void hiddenTabKeepsOnlyItsWindow();
};

void TestKV8TabWidget::form()
{
    KV8TabWidget panel(nullptr, kSessionKey);
    QCOMPARE(panel.windowTitle(), QString("Form"));
    QCOMPARE(panel.size(), QSize(656, 591));
    QVERIFY(panel.findChild<QHBoxLayout *>("_hlTabLayout"));
    const QList<QPair<const char *, const char *>> texts = {
        {"_gbConfiguration", "Configuration"},
        {"_lblVersion", "Version"},
        {"_lblCanID", "CAN ID:"},
        {"_lblBaud", "Baud:"},
        {"_pbSetBaud", "Set"},
        {"_lblTransmitRate", "Transmit Rate:"},
        {"_pbSendConfig", "Send Config"},
        {"groupBox", "CAN Output Mode"},
        {"_rbMode0", "E888 Mode @ ID 0x0F0"},
        {"_rbMode1", "E888 Mode @ ID 0x0F4"},
        {"_rbMode2", "E888 Mode @ ID 0x0F8"},
        {"_rbMode3", "E888 Mode @ ID 0x0FC"},
        {"_rbMode4", "Standard Mode - Temp Celcius"},
        {"_rbMode5", "Standard Mode - Millivolts"},
        {"_gbReadings", "Device Readings"},
        {"_lblBatVolts", "TextLabel"},
        {"_lblBoardTemp", "TextLabel"},
        {"_gbRange", "Graph Scale"},
        {"_chkLiveTrace", "Live Trace"},
        {"_gbLiveData", "Live Data"},
    };
    for (const auto &t : texts)
        QCOMPARE(visibleText(panel.findChild<QWidget *>(t.first)), QString(t.second));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbBaud")),
             QStringList({"125K", "250K", "500K", "1M"}));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbTransRate")),
             QStringList({"50 Hz", "20 Hz", "10 Hz", "5 Hz", "1 Hz", "1/10 Hz", "1/30 Hz",
                          "1/60 Hz"}));
    auto *floor = panel.findChild<QDoubleSpinBox *>("_sbScaleMin");
    auto *scale = panel.findChild<QDoubleSpinBox *>("_sbGraphScale");
    QCOMPARE(floor->minimum(), 0.0);
    QCOMPARE(floor->maximum(), 1400.0);
    QCOMPARE(floor->value(), 0.0);
    QCOMPARE(scale->minimum(), 10.0);
    QCOMPARE(scale->maximum(), 2000.0);
    QCOMPARE(scale->value(), 1500.0);
    QCOMPARE(checkedMode(panel), -1);
    QCOMPARE(panel.selectedOutputMode(), quint8(0));
    QVERIFY(panel.findChild<QCheckBox *>("_chkLiveTrace")->isChecked());
    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->inputMask(), QString("HHH"));
    QCOMPARE(panel.findChild<QGroupBox *>("_gbConfiguration")->sizePolicy().horizontalPolicy(),
             QSizePolicy::Fixed);
}

void TestKV8TabWidget::plotRows()
{
    KV8TabWidget panel(nullptr, kSessionKey);
    vlp::PlotView *view = panel.plotView();
    QCOMPARE(view->plotCount(), 8);
    QVERIFY(!view->isKeyToggleEnabled());
    for (int row = 0; row < 8; ++row) {
        vlp::PlotLabel *label = view->plot(row)->surface()->label(0);
        QCOMPARE(label->text(), QString("Port %1").arg(row + 1));
        QCOMPARE(label->decimals(), 1);
        QCOMPARE(seriesOf(view, row)->color(), panels::tracePalette().at(row));
    }
}

void TestKV8TabWidget::setDeviceShowsTheRecord_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("E888 0x0F0") << 0 << "f0" << false << 0.0 << 1500.0;
    QTest::newRow("E888 0x0F8") << 2 << "f8" << false << 0.0 << 1500.0;
    QTest::newRow("E888 0x0FC") << 3 << "fc" << false << 0.0 << 1500.0;
    QTest::newRow("standard Celsius") << 4 << "500" << true << 0.0 << 1500.0;
    QTest::newRow("standard millivolts") << 5 << "500" << true << 0.0 << 5000.0;
}

void TestKV8TabWidget::setDeviceShowsTheRecord()
{
    QFETCH(int, mode);
    QFETCH(QString, canIdText);
    QFETCH(bool, editable);
    QFETCH(double, min);
    QFETCH(double, max);
    auto record = makeKv8(quint8(mode));
    KV8TabWidget panel(nullptr, kSessionKey);
    panel.findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(6);
    panel.setDevice(record.get());

    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->text(), canIdText);
    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->isEnabled(), editable);
    QCOMPARE(panel.findChild<QComboBox *>("_cmbTransRate")->isEnabled(), editable);
    QCOMPARE(panel.findChild<QComboBox *>("_cmbTransRate")->currentIndex(), 0);
    QCOMPARE(panel.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 1);
    QCOMPARE(panel.findChild<QLabel *>("_lblVersion")->text(), QString("Version 3.00"));
    QCOMPARE(checkedMode(panel), mode);
    QCOMPARE(int(panel.selectedOutputMode()), mode);
    compareRowRanges(panel.plotView(), 8, min, max);
}

void TestKV8TabWidget::modeButtonsLockTheE888Identifiers()
{
    auto record = makeKv8(4);
    KV8TabWidget panel(nullptr, kSessionKey);
    panel.setDevice(record.get());
    auto *canId = panel.findChild<QLineEdit *>("_leCanID");

    modeButton(panel, 1)->click();
    QCOMPARE(panel.selectedOutputMode(), quint8(1));
    QCOMPARE(canId->text(), QString("f4"));
    QVERIFY(!canId->isEnabled());
    QVERIFY(!panel.findChild<QComboBox *>("_cmbTransRate")->isEnabled());
    QCOMPARE(checkedMode(panel), 1);

    // A standard mode unlocks the field and leaves the E888 identifier in it.
    modeButton(panel, 5)->click();
    QCOMPARE(panel.selectedOutputMode(), quint8(5));
    QCOMPARE(canId->text(), QString("f4"));
    QVERIFY(canId->isEnabled());
    QVERIFY(panel.findChild<QComboBox *>("_cmbTransRate")->isEnabled());
    QCOMPARE(checkedMode(panel), 5);
    // Nothing is told to the record before Send Config.
    QCOMPARE(record->outputMode, quint8(4));
    QCOMPARE(record->canId, quint16(0x500));
}

void TestKV8TabWidget::modeWithoutButtonChecksNone()
{
    AttachedPanel<KV8TabWidget, KV8> kv8(makeKv8(4));
    QCOMPARE(checkedMode(kv8.panel), 4);

    // A later discovery reports a mode this program has no button for.
    kv8.record->outputMode = 9;
    kv8.panel.setDevice(kv8.record.get());
    QCOMPARE(checkedMode(kv8.panel), -1);
    QCOMPARE(kv8.panel.selectedOutputMode(), quint8(9));
    QVERIFY(kv8.panel.findChild<QLineEdit *>("_leCanID")->isEnabled());

    kv8.panel.findChild<QPushButton *>("_pbSendConfig")->click();
    const QVector<pcan::Msg> frames = kv8.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(hexOf(frames[0]), QByteArray("00 14 be ef 09 05 00 00"));

    // The buttons still work as one exclusive set afterwards.
    modeButton(kv8.panel, 2)->click();
    modeButton(kv8.panel, 3)->click();
    QCOMPARE(checkedMode(kv8.panel), 3);
}

void TestKV8TabWidget::sendConfigFrame_data()
{
    QTest::addColumn<int>("recordMode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<quint16>("canId");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("standard Celsius, 1/60 Hz")
        << 4 << 4 << 7 << "470" << quint16(0x470) << QByteArray("ea 60 be ef 04 04 70 00");
    QTest::newRow("E888 0x0F8: no period, locked identifier")
        << 4 << 2 << 7 << "" << quint16(0x0F8) << QByteArray("00 01 be ef 02 00 f8 00");
    QTest::newRow("E888 0x0F0 from millivolts")
        << 5 << 0 << 0 << "" << quint16(0x0F0) << QByteArray("00 01 be ef 00 00 f0 00");
    QTest::newRow("millivolts, 50 Hz untouched")
        << 4 << 5 << -1 << "fff" << quint16(0xFFF) << QByteArray("00 14 be ef 05 0f ff 00");
    QTest::newRow("standard, 1 Hz") << 0 << 4 << 4 << "7ff" << quint16(0x7FF)
                                    << QByteArray("03 e8 be ef 04 07 ff 00");
    QTest::newRow("standard, 1/10 Hz") << 4 << 4 << 5 << "10" << quint16(0x10)
                                       << QByteArray("27 10 be ef 04 00 10 00");
}

void TestKV8TabWidget::sendConfigFrame()
{
    QFETCH(int, recordMode);
    QFETCH(int, mode);
    QFETCH(int, rate);
    QFETCH(QString, canIdText);
    QFETCH(quint16, canId);
    QFETCH(QByteArray, bytes);
    AttachedPanel<KV8TabWidget, KV8> kv8(makeKv8(quint8(recordMode)));
    if (mode != recordMode)
        modeButton(kv8.panel, mode)->click();
    if (!canIdText.isEmpty())
        kv8.panel.findChild<QLineEdit *>("_leCanID")->setText(canIdText);
    if (rate >= 0)
        kv8.panel.findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(rate);

    ModalAnswerer answer;
    kv8.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    QCOMPARE(answer.count(), 0);
    const QVector<pcan::Msg> frames = kv8.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].ID, quint32(0x011));
    QCOMPARE(frames[0].MSGTYPE, quint8(0));
    QCOMPARE(frames[0].LEN, quint8(8));
    QCOMPARE(hexOf(frames[0]), bytes);
    QCOMPARE(kv8.record->canId, canId);
    QCOMPARE(int(kv8.record->outputMode), mode);
    QCOMPARE(rangeOf(kv8.panel.plotView(), 7).seriesMax, mode == 5 ? 5000.0 : 1500.0);
}

void TestKV8TabWidget::sendConfigRejectsBadCanId()
{
    AttachedPanel<KV8TabWidget, KV8> kv8(makeKv8(4));
    modeButton(kv8.panel, 5)->click();
    kv8.panel.findChild<QLineEdit *>("_leCanID")->clear();

    ModalAnswerer answer;
    answer.next(QMessageBox::Ok);
    kv8.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Warning"));
    QCOMPARE(answer.shown()[0].text,
             QString("CAN ID must be in hexidecimal format. IE: 0x470 would be input as 470 in "
                     "the text field."));
    QVERIFY(kv8.bus.frames().isEmpty());
    QCOMPARE(kv8.record->canId, quint16(0x500));
    QCOMPARE(kv8.record->outputMode, quint8(4));
    QCOMPARE(rangeOf(kv8.panel.plotView(), 0).seriesMax, 1500.0);
}

void TestKV8TabWidget::setBaud()
{
    AttachedPanel<KV8TabWidget, KV8> kv8(makeKv8(4));
    kv8.panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(2);
    ModalAnswerer answer;

    answer.next(QMessageBox::No);
    kv8.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Baud Rate Change"));
    QVERIFY(kv8.bus.frames().isEmpty());
    QCOMPARE(kv8.record->bitRateIndex, quint8(1));

    answer.next(QMessageBox::Yes);
    kv8.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    const QVector<pcan::Msg> frames = kv8.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].ID, quint32(0x011));
    QCOMPARE(hexOf(frames[0]), QByteArray("43 41 4e 53 50 02 3a 2f"));
    QCOMPARE(kv8.record->bitRateIndex, quint8(2));

    kv8.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 2);
}

void TestKV8TabWidget::detachedPanelDoesNothing()
{
    PanelBus bus;
    auto record = makeKv8(4);
    ManualClock clock;
    KV8TabWidget panel(&bus.controller, kSessionKey);
    panel.setClockSource(clock.source());
    panel.show();
    panel.setDevice(record.get());

    // Removed while its bit-rate question is open.
    panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(3);
    ModalAnswerer answer;
    answer.nextDialog(detachThenPress(panel, record, QMessageBox::Yes));
    panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 1);
    QVERIFY(!panel.device());

    panel.findChild<QPushButton *>("_pbSendConfig")->click();
    panel.findChild<QPushButton *>("_pbSetBaud")->click();
    commitValue(panel.findChild<QDoubleSpinBox *>("_sbGraphScale"), 100.0);
    modeButton(panel, 5)->click();
    clock.advance(100);
    panel.updateReadings();
    QCOMPARE(answer.count(), 1);
    QVERIFY(bus.frames().isEmpty());
    QCOMPARE(sampleCount(panel.plotView(), 0), 0);
    QCOMPARE(rangeOf(panel.plotView(), 0).seriesMax, 1500.0);
    QCOMPARE(panel.findChild<QLabel *>("_lblBatVolts")->text(), QString("TextLabel"));
}

void TestKV8TabWidget::graphScaleRangeIsSorted_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("floor");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("scale above the minimum") << 800.0 << 20.0 << 20.0 << 800.0;
    QTest::newRow("minimum above the scale") << 10.0 << 1400.0 << 10.0 << 1400.0;
    QTest::newRow("equal") << 100.0 << 100.0 << 100.0 << 100.0;
}

void TestKV8TabWidget::graphScaleRangeIsSorted()
{
    QFETCH(double, scale);
    QFETCH(double, floor);
    QFETCH(double, min);
    QFETCH(double, max);
    auto record = makeKv8(4);
    KV8TabWidget panel(nullptr, kSessionKey);
    panel.setDevice(record.get());
    commitValue(panel.findChild<QDoubleSpinBox *>("_sbScaleMin"), floor);
    commitValue(panel.findChild<QDoubleSpinBox *>("_sbGraphScale"), scale);
    compareRowRanges(panel.plotView(), 8, min, max);
    if (QTest::currentTestFailed())
        return;
    const int width = panel.plotView()->plot(0)->axisWidth();
    for (int row = 1; row < 8; ++row)
        QCOMPARE(panel.plotView()->plot(row)->axisWidth(), width);
}

void TestKV8TabWidget::millivoltsRangeFollowsTheRecordNotTheButtons()
{
    AttachedPanel<KV8TabWidget, KV8> kv8(makeKv8(4));
    commitValue(kv8.panel.findChild<QDoubleSpinBox *>("_sbGraphScale"), 600.0);

    modeButton(kv8.panel, 5)->click();
    QCOMPARE(rangeOf(kv8.panel.plotView(), 3).seriesMax, 600.0);

    kv8.panel.findChild<QPushButton *>("_pbSendConfig")->click();
    QCOMPARE(rangeOf(kv8.panel.plotView(), 3).seriesMin, 0.0);
    QCOMPARE(rangeOf(kv8.panel.plotView(), 3).seriesMax, 5000.0);
    // The graph scale does not apply to millivolts.
    commitValue(kv8.panel.findChild<QDoubleSpinBox *>("_sbGraphScale"), 700.0);
    QCOMPARE(rangeOf(kv8.panel.plotView(), 3).seriesMax, 5000.0);

    modeButton(kv8.panel, 4)->click();
    QCOMPARE(rangeOf(kv8.panel.plotView(), 3).seriesMax, 5000.0);
    kv8.panel.findChild<QPushButton *>("_pbSendConfig")->click();
    QCOMPARE(rangeOf(kv8.panel.plotView(), 3).seriesMax, 700.0);
    QCOMPARE(kv8.bus.frames().size(), 2);
}

void TestKV8TabWidget::samplesAreThrottled()
{
    ClockedPanel<KV8TabWidget, KV8> kv8(makeKv8(4));
    vlp::PlotView *view = kv8.panel.plotView();

    kv8.clock.advance(25);
    kv8.panel.updateReadings();
    QCOMPARE(sampleCount(view, 0), 0);
    kv8.clock.advance(1);
    kv8.panel.updateReadings();
    // Every channel lands on its own row, the last one included.
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(sampleCount(view, row), 1);
        QCOMPARE(seriesOf(view, row)->values().last(), kv8.record->channels[row]);
        QCOMPARE(view->plot(row)->surface()->label(0)->value(), kv8.record->channels[row]);
    }
    QCOMPARE(seriesOf(view, 7)->times().last(), kv8.clock.seconds());

    kv8.clock.advance(25);
    kv8.panel.updateReadings();
    QCOMPARE(sampleCount(view, 7), 1);
    kv8.clock.advance(1);
    kv8.panel.updateReadings();
    QCOMPARE(sampleCount(view, 7), 2);
}

void TestKV8TabWidget::labelsAndWindow()
{
    ClockedPanel<KV8TabWidget, KV8> kv8(makeKv8(4));
    kv8.panel.show();
    vlp::PlotSurface *surface = kv8.panel.plotView()->plot(6)->surface();

    kv8.clock.advance(40); // a sample, but no redraw yet
    kv8.panel.updateReadings();
    QCOMPARE(kv8.panel.findChild<QLabel *>("_lblBatVolts")->text(), QString("TextLabel"));
    QCOMPARE(surface->fullMax(), 0.0);

    kv8.clock.advance(30);
    kv8.panel.updateReadings();
    QCOMPARE(kv8.panel.findChild<QLabel *>("_lblBatVolts")->text(), QString("Battery Volts: 13.81 V"));
    QCOMPARE(kv8.panel.findChild<QLabel *>("_lblBoardTemp")->text(),
             QString("Board Temp:  31.25 deg C"));
    QCOMPARE(surface->fullMin(), kv8.clock.seconds() - 30.0);
    QCOMPARE(surface->fullMax(), kv8.clock.seconds());

    // One sample every two seconds for a minute: only the last 30 s stay.
    for (int i = 0; i < 30; ++i) {
        kv8.clock.advance(2000);
        kv8.panel.updateReadings();
    }
    QCOMPARE(sampleCount(kv8.panel.plotView(), 6), 16);
    QCOMPARE(seriesOf(kv8.panel.plotView(), 6)->times().first(), kv8.clock.seconds() - 30.0);
}

void TestKV8TabWidget::liveFlagOffFreezesPlotsAndLabels()
{
    ClockedPanel<KV8TabWidget, KV8> kv8(makeKv8(5));
    kv8.panel.show();
    kv8.panel.findChild<QCheckBox *>("_chkLiveTrace")->setChecked(false);

    for (int i = 0; i < 10; ++i) {
        kv8.clock.advance(100);
        kv8.panel.updateReadings();
    }
    QCOMPARE(sampleCount(kv8.panel.plotView(), 0), 0);
    QCOMPARE(kv8.panel.findChild<QLabel *>("_lblBatVolts")->text(), QString("TextLabel"));
    QCOMPARE(kv8.panel.plotView()->plot(0)->surface()->fullMax(), 0.0);

    // Back on: the first set within the sample limit of the last one seen is not plotted.
    kv8.panel.findChild<QCheckBox *>("_chkLiveTrace")->setChecked(true);
    kv8.clock.advance(10);
    kv8.panel.updateReadings();
    QCOMPARE(sampleCount(kv8.panel.plotView(), 0), 0);
    kv8.clock.advance(20);
    kv8.panel.updateReadings();
    QCOMPARE(sampleCount(kv8.panel.plotView(), 0), 1);
    QCOMPARE(kv8.panel.findChild<QLabel *>("_lblBatVolts")->text(), QString("Battery Volts: 13.81 V"));
}

void TestKV8TabWidget::hiddenTabKeepsOnlyItsWindow()
{
    auto record = makeKv8(4);
    ManualClock clock;
    PanelBehindBusTab<KV8TabWidget, KV8> shown(record.get(), clock);
    shown.showPanel();
    PanelBehindBusTab<KV8TabWidget, KV8> hidden(record.get(), clock);
    // Shown once and laid out, then behind the bus tab again: what it shows when it
    // comes back can only have been drawn for the samples it got meanwhile.
    hidden.showPanel();
    QApplication::processEvents();
    hidden.hidePanel();
    QVERIFY(shown.panel->isVisible());
    QVERIFY(!hidden.panel->isVisible());
    QVERIFY(!traceDrawn(hidden.panel->plotView(), 2));

    // Forty seconds of one set a second, longer than the thirty-second window.
    for (int i = 0; i < 40; ++i) {
        clock.advance(1000);
        shown.panel->updateReadings();
        hidden.panel->updateReadings();
    }
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(sampleCount(hidden.panel->plotView(), row),
                 sampleCount(shown.panel->plotView(), row));
    }
    QCOMPARE(sampleCount(hidden.panel->plotView(), 2), 31);
    QCOMPARE(hidden.panel->plotView()->plot(2)->surface()->fullMax(), clock.seconds());
    QVERIFY(traceDrawn(shown.panel->plotView(), 2));
    // Nobody sees a hidden tab, so neither its plots nor its labels are drawn...
    QVERIFY(!traceDrawn(hidden.panel->plotView(), 2));
    QCOMPARE(hidden.panel->findChild<QLabel *>("_lblBoardTemp")->text(), QString("TextLabel"));

    // ...until it comes up, which draws the plots at once rather than at the next set.
    hidden.showPanel();
    QVERIFY(traceDrawn(hidden.panel->plotView(), 2));
    clock.advance(1000);
    hidden.panel->updateReadings();
    QCOMPARE(hidden.panel->plotView()->plot(2)->surface()->fullMax(), clock.seconds());
    QCOMPARE(sampleCount(hidden.panel->plotView(), 2), 31);
    QCOMPARE(hidden.panel->findChild<QLabel *>("_lblBoardTemp")->text(),
             QString("Board Temp:  31.25 deg C"));
}

PAVEX_TEST_MAIN(TestKV8TabWidget)
#include "tst_kv8tabwidget.moc"
