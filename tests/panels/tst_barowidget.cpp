// The pressure module's tab: its form, the frames it sends byte for byte, its plot
// ranges, its throttled plots and labels, and its behaviour once detached.

#include "PanelFixture.h"

#include "devices/Baro.h"
#include "panels/BaroWidget.h"

#include <QCheckBox>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include <algorithm>
#include <iterator>

using namespace paneltest;

namespace {

const QString kCanIdWarning = QStringLiteral(
    "CAN ID must be in hexidecimal format. IE: 0x470 would be input as 470 in the text field.");
const QString kBaudQuestion = QStringLiteral(
    "You are about to change to a baud rate and you will lose communication to this device "
    "until you reinitialize your PCAN to match. Any additional devices on the bus that do not "
    "switch over to the new baud rate may cause conflicts and could crash the bus. It is "
    "recommended to disconnect all other devices before making this change.\n\nDo you wish "
    "to proceed?");

std::unique_ptr<Baro> makeBaro(quint8 canMode = Baro::PressureMode)
{
    auto r = std::make_unique<Baro>();
    r->serialNumber = 0x00125678; // only the low 16 bits travel
    r->canId = 0x470;
    r->bitRateIndex = 3;
    r->firmwareVersion = 2.1f;
    r->canMode = canMode;
    r->transmitRateIndex = 1;
    r->configFlag = 1;
    for (int i = 0; i < 8; ++i) {
        r->pressure[i] = 100.0 + i + 0.321;
        r->voltage[i] = 0.5 + i * 0.5 + 0.011;
    }
    r->batteryVoltage = 12.346;
    r->boardTemperature = 25.5;
    return r;
}

} // namespace

class TestBaroWidget : public QObject
{
    Q_OBJECT

private slots:
    void formTexts_data();
    void formTexts();
    void formListsAndLimits();
    void plotRowsFollowThePalette();

    void setDeviceShowsTheRecord_data();
    void setDeviceShowsTheRecord();
    void versionText_data();
    void versionText();

    void sendConfigFrame_data();
    void sendConfigFrame();
    void sendConfigRejectsBadCanId();
    void sendConfigRefusesCanIdsPastTheModulesRange_data();
    void sendConfigRefusesCanIdsPastTheModulesRange();
    void valueWithoutComboItemIsSentMasked();

    void setBaudWithTheModulesRateDoesNothing();
    void setBaudWithoutASelectionDoesNothing();
    void setBaudAnsweredNoSendsNothingAndAsksAgain();
    void setBaudAnsweredYesSendsCommand();
    void recordRemovedUnderTheBaudBox();
    void panelDeletedUnderTheBaudBox();
    void detachedPanelDoesNothing();

    void defaultsChangeOnlyTheForm();
    void graphScaleFollowsTheRecordsMode();

    void samplesAreThrottled();
    void liveFlagOffStopsPlotsNotLabels();
    void labelTexts_data();
    void labelTexts();
    void hiddenTabPlotsButKeepsLabels();
    void redrawKeepsTheLastTwentySeconds();

    void doubleClickTogglesConfiguration();
};

namespace {

// Counts the layout requests that reach a window.
struct LayoutRequests : QObject
{
    explicit LayoutRequests(QWidget *window) { window->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
    int count = 0;
};

} // namespace

void TestBaroWidget::formTexts_data()
{
    addFormTextRows({
        {"_gbConfiguration", "Configuration"}, {"_lblVersion", "Version"},
        {"_lblCanID", "CAN ID:"},               {"_lblBaud", "Baud:"},
        {"_pbSetBaud", "Set"},                  {"_lblCanMode", "CAN Mode:"},
        {"_lblTransmitRate", "Transmit Rate:"}, {"_pbSendConfig", "Send Config"},
        {"_pbDefaults", "Defaults"},            {"_gbReadings", "Device Readings"},
        {"_lblPort1", "TextLabel"},             {"_lblPort8", "TextLabel"},
        {"_lblBoardTemp", "TextLabel"},         {"_lblBatVolts", "TextLabel"},
        {"_gbRange", "Graph Scale"},            {"_chkLiveTrace", "Live Trace"},
        {"_gbLiveData", "Live Data"},
    });
}

void TestBaroWidget::formTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    BaroWidget panel(nullptr, kSessionKey);
    QCOMPARE(visibleText(panel.findChild<QWidget *>(objectName)), text);
}

void TestBaroWidget::formListsAndLimits()
{
    BaroWidget panel(nullptr, kSessionKey);
    QCOMPARE(panel.windowTitle(), QString("Form"));
    QCOMPARE(panel.size(), QSize(776, 539));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbBaud")),
             QStringList({"125K", "250K", "500K", "1M"}));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbCanMode")),
             QStringList({"Pressure", "Voltage", "Both"}));
    QCOMPARE(comboItems(panel.findChild<QComboBox *>("_cmbTransRate")),
             QStringList({"1000 Hz", "500 Hz", "250 Hz", "125 Hz", "100 Hz"}));
    auto *scale = panel.findChild<QDoubleSpinBox *>("_sbGraphScale");
    QCOMPARE(scale->minimum(), 10.0);
    QCOMPARE(scale->maximum(), 32000.0);
    QCOMPARE(scale->value(), 10.0);
    QCOMPARE(scale->decimals(), 2);
    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->inputMask(), QString("HHH"));
    QVERIFY(panel.findChild<QCheckBox *>("_chkLiveTrace")->isChecked());
    QCOMPARE(panel.findChild<QGroupBox *>("_gbConfiguration")->sizePolicy().horizontalPolicy(),
             QSizePolicy::Fixed);
    for (int port = 1; port <= 8; ++port)
        QVERIFY(panel.findChild<QLabel *>(QString("_lblPort%1").arg(port))->minimumWidth() >= 160);
    // The plot sits alone in the live-data box.
    auto *live = panel.findChild<QGroupBox *>("_gbLiveData");
    QCOMPARE(live->layout()->count(), 1);
    QCOMPARE(live->layout()->itemAt(0)->widget(), static_cast<QWidget *>(panel.plotView()));
    QCOMPARE(live->layout()->contentsMargins(), QMargins(2, 2, 2, 2));
}

void TestBaroWidget::plotRowsFollowThePalette()
{
    BaroWidget panel(nullptr, kSessionKey);
    vlp::PlotView *view = panel.plotView();
    QCOMPARE(view->plotCount(), 8);
    QVERIFY(view->isKeyToggleEnabled());
    QVERIFY(!view->isTimeAxisVisible());
    for (int row = 0; row < 8; ++row) {
        vlp::PlotLabel *label = view->plot(row)->surface()->label(0);
        QCOMPARE(label->text(), QString("Port %1").arg(row + 1));
        QCOMPARE(label->decimals(), 2);
        QCOMPARE(seriesOf(view, row)->color(), panels::tracePalette().at(row));
        QCOMPARE(view->plot(row)->surface()->lineWidth(), 2.0);
    }
    QCOMPARE(panels::tracePalette().first(), QColor(255, 255, 0));
    QCOMPARE(panels::tracePalette().last(), QColor(0, 255, 0));
}

void TestBaroWidget::setDeviceShowsTheRecord_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("pressure: plus and minus the graph scale") << 0 << -10.0 << 10.0;
    QTest::newRow("voltage: 0 to 5 volts") << 1 << 0.0 << 5.0;
    QTest::newRow("both: pressures, so the graph scale") << 2 << -10.0 << 10.0;
}

void TestBaroWidget::setDeviceShowsTheRecord()
{
    QFETCH(int, canMode);
    QFETCH(double, min);
    QFETCH(double, max);
    auto record = makeBaro(quint8(canMode));
    record->transmitRateIndex = 4;
    BaroWidget panel(nullptr, kSessionKey);
    panel.setDevice(record.get());

    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->text(), QString("470"));
    QCOMPARE(panel.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 3);
    QCOMPARE(panel.findChild<QLabel *>("_lblVersion")->text(), QString("Version 2.10"));
    QCOMPARE(panel.findChild<QComboBox *>("_cmbCanMode")->currentIndex(), canMode);
    QCOMPARE(panel.findChild<QComboBox *>("_cmbTransRate")->currentIndex(), 4);
    compareRowRanges(panel.plotView(), 8, min, max);
}

void TestBaroWidget::versionText_data()
{
    QTest::addColumn<float>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("2.1") << 2.1f << "Version 2.10";
    // Stored as a float just below 1.51; shown rounded, not cut.
    QTest::newRow("1.51") << 1.51f << "Version 1.51";
    QTest::newRow("2.55") << 2.55f << "Version 2.55";
    QTest::newRow("none yet") << 0.0f << "Version 0.00";
}

void TestBaroWidget::versionText()
{
    QFETCH(float, version);
    QFETCH(QString, text);
    auto record = makeBaro();
    record->firmwareVersion = version;
    BaroWidget panel(nullptr, kSessionKey);
    panel.setDevice(record.get());
    QCOMPARE(panel.findChild<QLabel *>("_lblVersion")->text(), text);
}

void TestBaroWidget::sendConfigFrame_data()
{
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<int>("canMode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<quint16>("canId");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("pressure, 250 Hz, 0x430")
        << "430" << 0 << 2 << quint16(0x430) << QByteArray("04 30 02 56 78 01 3a 2f");
    QTest::newRow("both, 100 Hz") << "470" << 2 << 4 << quint16(0x470)
                                  << QByteArray("04 70 14 56 78 01 3a 2f");
    QTest::newRow("voltage, 1000 Hz") << "470" << 1 << 0 << quint16(0x470)
                                      << QByteArray("04 70 08 56 78 01 3a 2f");
    // In Both mode its voltages come on CAN ID + 4: 0x7FF, the last standard identifier.
    QTest::newRow("the highest CAN ID the module can use, both mode")
        << "7fb" << 2 << 0 << quint16(0x7FB) << QByteArray("07 fb 10 56 78 01 3a 2f");
    QTest::newRow("one digit") << "5" << 0 << 3 << quint16(0x5)
                               << QByteArray("00 05 03 56 78 01 3a 2f");
}

void TestBaroWidget::sendConfigFrame()
{
    QFETCH(QString, canIdText);
    QFETCH(int, canMode);
    QFETCH(int, rate);
    QFETCH(quint16, canId);
    QFETCH(QByteArray, bytes);
    AttachedPanel<BaroWidget, Baro> baro(makeBaro());
    QVERIFY(baro.bus.polling);
    baro.panel.findChild<QLineEdit *>("_leCanID")->setText(canIdText);
    baro.panel.findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(canMode);
    baro.panel.findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(rate);

    ModalAnswerer answer;
    baro.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    const QVector<pcan::Msg> frames = baro.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].ID, quint32(0x009));
    QCOMPARE(frames[0].MSGTYPE, quint8(0));
    QCOMPARE(frames[0].LEN, quint8(8));
    QCOMPARE(hexOf(frames[0]), bytes);
    QCOMPARE(answer.count(), 0);
    QCOMPARE(baro.record->canId, canId);
    QCOMPARE(int(baro.record->canMode), canMode);
    QCOMPARE(int(baro.record->transmitRateIndex), rate);
    // The record now claims the module's frames at the new identifier.
    QVERIFY(baro.record->acceptsIdentifier(canId));
    QCOMPARE(rangeOf(baro.panel.plotView(), 0).seriesMax, canMode == 1 ? 5.0 : 10.0);
}

void TestBaroWidget::sendConfigRejectsBadCanId()
{
    AttachedPanel<BaroWidget, Baro> baro(makeBaro());
    baro.panel.findChild<QLineEdit *>("_leCanID")->clear();
    baro.panel.findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(Baro::BothMode);

    ModalAnswerer answer;
    answer.next(QMessageBox::Ok);
    baro.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Warning"));
    QCOMPARE(answer.shown()[0].text, kCanIdWarning);
    QVERIFY(baro.bus.frames().isEmpty());
    QCOMPARE(baro.record->canId, quint16(0x470));
    QCOMPARE(baro.record->canMode, quint8(Baro::PressureMode));
}

void TestBaroWidget::sendConfigRefusesCanIdsPastTheModulesRange_data()
{
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<int>("canMode");
    QTest::newRow("one above the highest, both mode") << "7fc" << 2;
    QTest::newRow("one above the highest, pressure mode") << "7fc" << 0;
    QTest::newRow("the first extended identifier") << "800" << 1;
    QTest::newRow("the highest the field takes") << "fff" << 0;
}

void TestBaroWidget::sendConfigRefusesCanIdsPastTheModulesRange()
{
    QFETCH(QString, canIdText);
    QFETCH(int, canMode);
    AttachedPanel<BaroWidget, Baro> baro(makeBaro(Baro::VoltageMode));
    QVERIFY(baro.bus.polling);
    baro.panel.findChild<QLineEdit *>("_leCanID")->setText(canIdText);
    baro.panel.findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(canMode);
    baro.panel.findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(4);

    ModalAnswerer answer;
    answer.next(QMessageBox::Ok);
    baro.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Warning"));
    QCOMPARE(answer.shown()[0].text, QString("The highest CAN ID this module can use is 7FB."));
    QCOMPARE(answer.shown()[0].icon, QMessageBox::Warning);
    QVERIFY(baro.bus.frames().isEmpty());
    QCOMPARE(baro.record->canId, quint16(0x470));
    QCOMPARE(baro.record->canMode, quint8(Baro::VoltageMode));
    QCOMPARE(baro.record->transmitRateIndex, quint8(1));
}

void TestBaroWidget::valueWithoutComboItemIsSentMasked()
{
    // The module reported a rate and a mode the form has no item for: the combos show
    // nothing, and the frame carries the record's values cut to their bit fields
    // rather than -1 spilling over all of byte 2.
    auto unlisted = makeBaro();
    unlisted->transmitRateIndex = 9;
    unlisted->canMode = 7;
    AttachedPanel<BaroWidget, Baro> baro(std::move(unlisted));
    QCOMPARE(baro.panel.findChild<QComboBox *>("_cmbTransRate")->currentIndex(), -1);
    QCOMPARE(baro.panel.findChild<QComboBox *>("_cmbCanMode")->currentIndex(), -1);

    baro.panel.findChild<QPushButton *>("_pbSendConfig")->click();

    const QVector<pcan::Msg> frames = baro.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(hexOf(frames[0]), QByteArray("04 70 19 56 78 01 3a 2f"));
    QCOMPARE(baro.record->transmitRateIndex, quint8(1));
    QCOMPARE(baro.record->canMode, quint8(3));
}

void TestBaroWidget::setBaudWithTheModulesRateDoesNothing()
{
    AttachedPanel<BaroWidget, Baro> baro(makeBaro());
    ModalAnswerer answer;
    baro.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 0);
    QVERIFY(baro.bus.frames().isEmpty());
}

void TestBaroWidget::setBaudWithoutASelectionDoesNothing()
{
    // A bit-rate index the combo has no item for leaves it without a selection; Set
    // must not offer to send that "-1" as 0xFF.
    auto unlisted = makeBaro();
    unlisted->bitRateIndex = 6;
    AttachedPanel<BaroWidget, Baro> baro(std::move(unlisted));
    QCOMPARE(baro.panel.findChild<QComboBox *>("_cmbBaud")->currentIndex(), -1);
    ModalAnswerer answer;
    baro.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 0);
    QVERIFY(baro.bus.frames().isEmpty());
    QCOMPARE(baro.record->bitRateIndex, quint8(6));
}

void TestBaroWidget::setBaudAnsweredNoSendsNothingAndAsksAgain()
{
    AttachedPanel<BaroWidget, Baro> baro(makeBaro());
    baro.panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(1);

    ModalAnswerer answer;
    answer.next(QMessageBox::No);
    baro.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown()[0].title, QString("Baud Rate Change"));
    QCOMPARE(answer.shown()[0].text, kBaudQuestion);
    QCOMPARE(baro.record->bitRateIndex, quint8(3));
    QCOMPARE(baro.panel.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 1);

    // Closed without an answer counts as No.
    baro.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 2);
    QCOMPARE(baro.record->bitRateIndex, quint8(3));
    QVERIFY(baro.bus.frames().isEmpty());
}

void TestBaroWidget::setBaudAnsweredYesSendsCommand()
{
    AttachedPanel<BaroWidget, Baro> baro(makeBaro(), {0, 5});
    QVERIFY(baro.bus.opened);
    baro.panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(0);

    ModalAnswerer answer;
    answer.next(QMessageBox::Yes);
    baro.panel.findChild<QPushButton *>("_pbSetBaud")->click();

    const auto written = baro.bus.written();
    QCOMPARE(written.size(), 2); // one per open channel
    QCOMPARE(written[0].channel + written[1].channel, 5);
    for (const auto &w : written) {
        QCOMPARE(w.message.ID, quint32(0x008));
        QCOMPARE(w.message.MSGTYPE, quint8(0));
        QCOMPARE(w.message.LEN, quint8(8));
        QCOMPARE(hexOf(w.message), QByteArray("43 41 4e 53 50 00 3a 2f"));
    }
    QCOMPARE(baro.record->bitRateIndex, quint8(0));
    // The module's rate is now the chosen one: pressing Set again asks nothing.
    baro.panel.findChild<QPushButton *>("_pbSetBaud")->click();
    QCOMPARE(answer.count(), 1);
}

void TestBaroWidget::recordRemovedUnderTheBaudBox()
{
    AttachedPanel<BaroWidget, Baro> baro(makeBaro());
    baro.panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(2);

    // The window times the module out while the question is open: it detaches the
    // panel and frees the record, then the user presses Yes.
    ModalAnswerer answer;
    answer.nextDialog(detachThenPress(baro.panel, baro.record, QMessageBox::Yes));
    baro.panel.findChild<QPushButton *>("_pbSetBaud")->click();

    QCOMPARE(answer.count(), 1);
    QVERIFY(!baro.record);
    QVERIFY(baro.bus.frames().isEmpty());
}

void TestBaroWidget::panelDeletedUnderTheBaudBox()
{
    PanelBus bus;
    auto record = makeBaro();
    QPointer<BaroWidget> panel = new BaroWidget(&bus.controller, kSessionKey);
    panel->setDevice(record.get());
    panel->findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(2);

    ModalAnswerer answer;
    answer.nextDialog([&](QWidget *) { delete panel.data(); });
    QMetaObject::invokeMethod(panel.data(), "on__pbSetBaud_clicked");

    QCOMPARE(answer.count(), 1);
    QVERIFY(!panel);
    QVERIFY(bus.frames().isEmpty());
    QCOMPARE(record->bitRateIndex, quint8(3));
}

void TestBaroWidget::detachedPanelDoesNothing()
{
    PanelBus bus;
    auto record = makeBaro();
    ManualClock clock;
    BaroWidget panel(&bus.controller, kSessionKey);
    panel.setClockSource(clock.source());
    panel.show();
    panel.setDevice(record.get());
    panel.setDevice(nullptr);
    QVERIFY(!panel.device());
    record->canMode = Baro::VoltageMode; // a freed record would read as anything

    ModalAnswerer answer;
    panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(0);
    panel.findChild<QPushButton *>("_pbSetBaud")->click();
    panel.findChild<QLineEdit *>("_leCanID")->clear();
    panel.findChild<QPushButton *>("_pbSendConfig")->click();
    panel.findChild<QDoubleSpinBox *>("_sbGraphScale")->setValue(300.0);
    clock.advance(100);
    panel.updateReadings();
    panel.rescalePlots();

    QCOMPARE(answer.count(), 0);
    QVERIFY(bus.frames().isEmpty());
    QCOMPARE(sampleCount(panel.plotView(), 0), 0);
    QCOMPARE(rangeOf(panel.plotView(), 0).seriesMax, 10.0);
    QCOMPARE(panel.findChild<QLabel *>("_lblPort1")->text(), QString("TextLabel"));
}

void TestBaroWidget::defaultsChangeOnlyTheForm()
{
    AttachedPanel<BaroWidget, Baro> baro(makeBaro(Baro::BothMode));
    baro.panel.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(1);

    baro.panel.findChild<QPushButton *>("_pbDefaults")->click();

    QCOMPARE(baro.panel.findChild<QLineEdit *>("_leCanID")->text(), QString("430"));
    QCOMPARE(baro.panel.findChild<QComboBox *>("_cmbCanMode")->currentIndex(), 0);
    QCOMPARE(baro.panel.findChild<QComboBox *>("_cmbTransRate")->currentIndex(), 2);
    QCOMPARE(baro.panel.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 1);
    QVERIFY(baro.bus.frames().isEmpty());
    QCOMPARE(baro.record->canId, quint16(0x470));
    QCOMPARE(baro.record->canMode, quint8(Baro::BothMode));
    QCOMPARE(baro.record->transmitRateIndex, quint8(1));

    // Sent, the defaults make this frame.
    baro.panel.findChild<QPushButton *>("_pbSendConfig")->click();
    const QVector<pcan::Msg> frames = baro.bus.frames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(hexOf(frames[0]), QByteArray("04 30 02 56 78 01 3a 2f"));
}

void TestBaroWidget::graphScaleFollowsTheRecordsMode()
{
    AttachedPanel<BaroWidget, Baro> baro(makeBaro(Baro::VoltageMode));
    auto *scale = baro.panel.findChild<QDoubleSpinBox *>("_sbGraphScale");

    scale->setValue(250.0);
    QCOMPARE(rangeOf(baro.panel.plotView(), 7).seriesMin, 0.0);
    QCOMPARE(rangeOf(baro.panel.plotView(), 7).seriesMax, 5.0);

    // Choosing Pressure in the form is not enough; the record's mode counts.
    baro.panel.findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(Baro::PressureMode);
    scale->setValue(260.0);
    QCOMPARE(rangeOf(baro.panel.plotView(), 7).seriesMax, 5.0);

    baro.panel.findChild<QPushButton *>("_pbSendConfig")->click();
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(rangeOf(baro.panel.plotView(), row).seriesMin, -260.0);
        QCOMPARE(rangeOf(baro.panel.plotView(), row).axisMax, 260.0);
    }

    scale->setValue(1000.5);
    QCOMPARE(rangeOf(baro.panel.plotView(), 3).seriesMin, -1000.5);
    QCOMPARE(rangeOf(baro.panel.plotView(), 3).seriesMax, 1000.5);
    // Every row's trace starts at the same x.
    const int width = baro.panel.plotView()->plot(0)->axisWidth();
    for (int row = 1; row < 8; ++row)
        QCOMPARE(baro.panel.plotView()->plot(row)->axisWidth(), width);
}

void TestBaroWidget::samplesAreThrottled()
{
    ClockedPanel<BaroWidget, Baro> baro(makeBaro());
    vlp::PlotView *view = baro.panel.plotView();

    baro.clock.advance(16); // exactly the limit after the stamp: refused
    baro.panel.updateReadings();
    QCOMPARE(sampleCount(view, 0), 0);

    baro.clock.advance(1);
    baro.panel.updateReadings();
    QCOMPARE(sampleCount(view, 0), 1);
    QCOMPARE(seriesOf(view, 0)->times().last(), baro.clock.seconds());
    QCOMPARE(seriesOf(view, 7)->values().last(), baro.record->pressure[7]);
    QCOMPARE(view->plot(2)->surface()->label(0)->value(), baro.record->pressure[2]);

    baro.record->pressure[0] = -3.0;
    baro.clock.advance(10);
    baro.panel.updateReadings();
    baro.clock.advance(6); // 16 ms after the accepted set
    baro.panel.updateReadings();
    QCOMPARE(sampleCount(view, 0), 1);

    baro.clock.advance(1);
    baro.panel.updateReadings();
    QCOMPARE(sampleCount(view, 0), 2);
    QCOMPARE(seriesOf(view, 0)->values().last(), -3.0);
}

void TestBaroWidget::liveFlagOffStopsPlotsNotLabels()
{
    ClockedPanel<BaroWidget, Baro> baro(makeBaro());
    baro.panel.show();
    baro.panel.findChild<QCheckBox *>("_chkLiveTrace")->setChecked(false);
    const double fullMax = baro.panel.plotView()->plot(0)->surface()->fullMax();

    baro.clock.advance(100);
    baro.panel.updateReadings();

    QCOMPARE(sampleCount(baro.panel.plotView(), 0), 0);
    QCOMPARE(baro.panel.plotView()->plot(0)->surface()->fullMax(), fullMax);
    QCOMPARE(baro.panel.findChild<QLabel *>("_lblPort1")->text(), QString("Port 1: 100.32 kpa"));

    baro.panel.findChild<QCheckBox *>("_chkLiveTrace")->setChecked(true);
    baro.clock.advance(100);
    baro.panel.updateReadings();
    QCOMPARE(sampleCount(baro.panel.plotView(), 0), 1);
    QCOMPARE(baro.panel.plotView()->plot(0)->surface()->fullMax(), baro.clock.seconds());
}

void TestBaroWidget::labelTexts_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<QString>("port3");
    QTest::newRow("pressure") << 0 << "Port 3: 102.32 kpa";
    QTest::newRow("voltage") << 1 << "Port 3: 1.51 V";
    QTest::newRow("both") << 2 << "Port 3: 102.32 kpa 1.51 V";
}

void TestBaroWidget::labelTexts()
{
    QFETCH(int, canMode);
    QFETCH(QString, port3);
    ClockedPanel<BaroWidget, Baro> baro(makeBaro(quint8(canMode)));
    baro.panel.show();

    baro.clock.advance(61);
    baro.panel.updateReadings();

    QCOMPARE(baro.panel.findChild<QLabel *>("_lblPort3")->text(), port3);
    QCOMPARE(baro.panel.findChild<QLabel *>("_lblBatVolts")->text(), QString("Battery Volt: 12.35"));
    QCOMPARE(baro.panel.findChild<QLabel *>("_lblBoardTemp")->text(), QString("Board Temp: 25.50"));
    // The plots show voltages only in Voltage mode.
    QCOMPARE(seriesOf(baro.panel.plotView(), 2)->values().last(),
             canMode == 1 ? baro.record->voltage[2] : baro.record->pressure[2]);

    // Labels refresh at most every 60 ms even while samples keep coming.
    baro.record->pressure[2] = 7.0;
    baro.record->voltage[2] = 0.25;
    baro.clock.advance(30);
    baro.panel.updateReadings();
    QCOMPARE(baro.panel.findChild<QLabel *>("_lblPort3")->text(), port3);
    QCOMPARE(sampleCount(baro.panel.plotView(), 2), 2);
    baro.clock.advance(31);
    baro.panel.updateReadings();
    QVERIFY(baro.panel.findChild<QLabel *>("_lblPort3")->text() != port3);

    // New readings change no label's size, so they lay nothing out again (which would
    // repaint the whole window many times a second), and every text still fits. The
    // window settles its first layout before counting starts.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    LayoutRequests requests(&baro.panel);
    const auto labels = baro.panel.findChildren<QLabel *>(QRegularExpression("^_lbl(Port\\d|BatVolts|BoardTemp)$"));
    QCOMPARE(labels.size(), 10);
    for (double value : {-32.768, 5.0, 32.767, -0.5}) {
        std::fill(std::begin(baro.record->pressure), std::end(baro.record->pressure), value);
        std::fill(std::begin(baro.record->voltage), std::end(baro.record->voltage), value);
        baro.record->batteryVoltage = value;
        baro.record->boardTemperature = value * 100.0;
        baro.clock.advance(61);
        baro.panel.updateReadings();
        QApplication::processEvents();
        for (QLabel *label : labels)
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(label->text()));
    }
    QCOMPARE(requests.count, 0);
}

void TestBaroWidget::hiddenTabPlotsButKeepsLabels()
{
    auto record = makeBaro();
    ManualClock clock;
    PanelBehindBusTab<BaroWidget, Baro> hidden(record.get(), clock);
    auto *panel = hidden.panel;
    QVERIFY(!panel->isVisible());

    for (int i = 0; i < 5; ++i) {
        clock.advance(70);
        panel->updateReadings();
    }
    QCOMPARE(sampleCount(panel->plotView(), 0), 5);
    QCOMPARE(panel->plotView()->plot(0)->surface()->fullMax(), clock.seconds());
    QCOMPARE(panel->findChild<QLabel *>("_lblPort1")->text(), QString("TextLabel"));
    QCOMPARE(panel->findChild<QLabel *>("_lblBatVolts")->text(), QString("TextLabel"));

    hidden.showPanel();
    QVERIFY(panel->isVisible());
    clock.advance(70);
    panel->updateReadings();
    QCOMPARE(panel->findChild<QLabel *>("_lblPort1")->text(), QString("Port 1: 100.32 kpa"));
}

void TestBaroWidget::redrawKeepsTheLastTwentySeconds()
{
    ClockedPanel<BaroWidget, Baro> baro(makeBaro());
    vlp::PlotSurface *surface = baro.panel.plotView()->plot(4)->surface();

    // One sample a second for 30 s; every call is past every limit.
    for (int i = 0; i < 30; ++i) {
        baro.clock.advance(1000);
        baro.panel.updateReadings();
    }
    QCOMPARE(surface->fullMin(), baro.clock.seconds() - 20.0);
    QCOMPARE(surface->fullMax(), baro.clock.seconds());
    // Samples before the window are dropped, but the one just before it stays so the
    // trace reaches the left edge.
    const QVector<double> times = seriesOf(baro.panel.plotView(), 4)->times();
    QCOMPARE(times.size(), 21);
    QCOMPARE(times.first(), baro.clock.seconds() - 20.0);

    // Between redraws samples are added but the window does not move.
    const double shownMax = surface->fullMax();
    baro.clock.advance(20);
    baro.panel.updateReadings();
    QCOMPARE(sampleCount(baro.panel.plotView(), 4), 22);
    QCOMPARE(surface->fullMax(), shownMax);
    baro.clock.advance(14); // 34 ms after the last redraw
    baro.panel.updateReadings();
    QCOMPARE(surface->fullMax(), baro.clock.seconds());
}

void TestBaroWidget::doubleClickTogglesConfiguration()
{
    BaroWidget panel(nullptr, kSessionKey);
    panel.show();
    auto *config = panel.findChild<QGroupBox *>("_gbConfiguration");
    QVERIFY(config->isVisible());
    panel.plot1DoubleClicked();
    QVERIFY(config->isHidden());
    panel.plot8DoubleClicked();
    QVERIFY(config->isVisible());
}

PAVEX_TEST_MAIN(TestBaroWidget)
#include "tst_barowidget.moc"
