// The current board panel driven by a scripted board: the configuration exchange, the
// user's commands byte for byte on a scripted bus, the keep-alive, the plots, flash
// mode, and a panel whose record goes away under it.

#include "PanelFixture.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include "can/CANControl.h"
#include "can/CANMessage.h"
#include "devices/CurrentBoard.h"
#include "panels/CurrentBoardWidget.h"
#include "pcan/ScriptedBackend.h"
#include "vlp/LinePlot.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotLabel.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"
#include "vlp/VerticalAxisItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace {

// The serial number each bench record gets unless a test passes another; the reply and bootloader
// identifiers below are derived from it.
constexpr quint32 kSerial = 4711;
// Before the board's ACK names its adapter, commands go out one above this identifier, 0x1A2B3C01,
// and replies come in on it.
constexpr quint32 kAnnouncementId = 0x1A2B3C00;     // where the "CUR" came from
constexpr quint32 kStandardReplyId = 0x1334CE;      // 0x131000 + 2 × 4711
constexpr quint32 kS550ReplyId = 0x2334CE;          // 0x231000 + 2 × 4711
constexpr quint32 kBootloaderRequestId = 0x16FA5CE0; // 0x16F81000 + 32 × 4711
// Handed to every panel at construction; Zero Sensors carries it as its middle bytes, 0x9C then
// 0x4B.
constexpr quint16 kSessionKey = 0x9C4B;
constexpr quint32 kCoolbroSerial = 0x4F52424C; // "LBRO"
// Channels 1-4 arrive on this identifier, channels 5-6 on 0x521 and status on 0x524; the
// sample-block setting is sent to 0x522.
constexpr quint16 kBoardCanId = 0x520;         // what the scripted board reports

// The question the panel asks once the board acknowledges Send Config, Zero Sensors or Update
// Filters.
const char kResetText[] =
    "Device has updated the configuration, write it to flash and reset the device?";
// Shown for each command button once the record's identifiers no longer fit in 29 bits.
const char kIdentifiersWarning[] = "This board's serial number puts its identifiers past the "
                                   "29-bit range, so the command cannot be sent.";

// XOR of every byte, then inverted. For "ACK" and four zeros: 0x41 ^ 0x43 = 0x02, then ^ 0x4B =
// 0x49, inverted to 0xB6. Zero padding leaves the XOR unchanged, and an empty input gives 0xFF.
quint8 checkByte(const QByteArray &bytes)
{
    quint8 x = 0;
    for (char c : bytes)
        x ^= quint8(c);
    return quint8(~x);
}

// A frame as it left on the bus, readable in a failure message.
QString frameText(quint32 id, bool extended, const QByteArray &data)
{
    // The identifier is zero-padded to eight hex digits. Identifier 0x520 with bytes 01 02 reads
    // "00000520 std 01 02". A failed comparison of these strings therefore shows identifier, frame
    // type and payload together.
    return QStringLiteral("%1 %2 %3")
        .arg(id, 8, 16, QLatin1Char('0'))
        .arg(extended ? QStringLiteral("ext") : QStringLiteral("std"))
        .arg(QString::fromLatin1(data.toHex(' ')));
}

// A command of seven bytes and its check byte, as the board expects it.
QString command(quint32 id, const QByteArray &seven)
{
    // leftJustified with truncation pads a short word with zeros and cuts a long one to seven
    // bytes. Adding the check byte makes every command exactly eight bytes.
    QByteArray data = seven.leftJustified(7, '\0', true);
    data.append(char(checkByte(data)));
    // Identifiers above 0x7FF are taken as extended: 0x013 goes out as std, while 0x1334CF goes
    // out as ext.
    return frameText(id, id > 0x7FF, data);
}

QString rawFrame(quint32 id, const QByteArray &data)
{
    // No padding and no check byte: the bytes go out as given. This form is used for the
    // sample-block frame and the bootloader request.
    return frameText(id, id > 0x7FF, data);
}

// A frame from the board: up to seven bytes, zero-padded, then the check byte.
CANMessage boardReply(quint32 id, const QByteArray &seven, bool goodCheck = true)
{
    CANMessage msg = CANMessage::make(id);
    // Padded to seven bytes as the board does, so the check byte covers exactly the bytes the
    // panel checks.
    const QByteArray data = seven.leftJustified(7, '\0', true);
    msg.setData(reinterpret_cast<const quint8 *>(data.constData()), 7);
    // A bad check byte is the bitwise inverse of the good one, so it differs in all eight bits and
    // can never match by chance.
    msg.data[7] = goodCheck ? checkByte(data) : quint8(~checkByte(data));
    return msg;
}

// A data frame; `length` may be shorter than the bytes given, which then stay behind
// in the record like a reused driver buffer would leave them.
CANMessage dataFrame(quint32 id, const QByteArray &bytes, int length = 8)
{
    // All given bytes are copied first; only then is the length lowered. Bytes past the length
    // stay in the message for the panel to ignore.
    CANMessage msg = CANMessage::make(id);
    msg.setData(reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size());
    msg.length = quint8(length);
    return msg;
}

QByteArray bytes(std::initializer_list<int> list)
{
    // Each int is narrowed to one char, so values such as 0x13 or 200 each become a single byte.
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// A board, its record and its panel on a scripted bus with a running controller.
class CurrentBoardBench : public paneltest::PanelBus
{
public:
    // The channels go to PanelBus and are also kept for collect. The panel is built against the
    // bus's controller and reads time from the bench's manual clock, so its throttles only move
    // when a test advances that clock.
    explicit CurrentBoardBench(const QList<int> &channels = {0},
                               quint32 serial = kSerial, quint32 announcementId = kAnnouncementId)
        : PanelBus(channels)
        , m_channels(channels)
    {
        record = std::make_unique<CurrentBoard>();
        record->serialNumber = serial;
        record->discoveryId = announcementId;
        panel = std::make_unique<CurrentBoardWidget>(&controller, kSessionKey);
        panel->setClockSource(clock.source());
    }

    // The panel goes first; the bus stops after it.
    ~CurrentBoardBench() { panel.reset(); }

    // Frames sent on a channel since the last look, keep-alives left out.
    QStringList sent(int channel = 0)
    {
        // sentWithKeepAlives has already taken the channel's list, so keep-alives dropped here are
        // gone for good. A later sentWithKeepAlives will not report them.
        QStringList out;
        const QStringList all = sentWithKeepAlives(channel);
        for (const QString &f : all) {
            // Keep-alives are recognised by their payload alone, on whichever identifier they went
            // out.
            if (!f.contains(QLatin1String("4b 45 45 50 41 4c 56"))) // "KEEPALV"
                out << f;
        }
        return out;
    }

    QStringList sentWithKeepAlives(int channel = 0)
    {
        // take removes the channel's list, so each frame is reported once. A channel that sent
        // nothing gives an empty list.
        collect();
        return m_sent.take(channel);
    }

    // Every frame the bus was handed, on any channel, since the bench began.
    QList<quint32> identifiersEverWritten() const { return m_everWritten; }

    void reply(const QByteArray &seven, bool goodCheck = true)
    {
        // The identifier is read from the record at each call, so replies follow whichever pair
        // the record currently reports.
        panel->handleMessage(boardReply(record->deviceToHostId(), seven, goodCheck));
    }

    // Attaches the record and answers like a board until the panel is idle.
    void runExchange(bool s550)
    {
        // Each reply answers the request the previous one caused, so the order matters. In BUS,
        // 0x01 0x2C is 300, which the panel shows as Version 3.00.
        panel->setDevice(record.get());
        reply(s550 ? QByteArray("ACKS550") : QByteArray("ACK"));
        reply(QByteArray("BUS") + bytes({8, 25, 0x01, 0x2C}));
        reply(QByteArray("BS2") + bytes({s550 ? 0x21 : 0x01}));
        reply(QByteArray("CAND") + bytes({kBoardCanId >> 8, kBoardCanId & 0xFF}));
        // The filter bytes are 100 × 0.005 = 0.5 for a standard board and 5 ms for the adapter.
        reply(s550 ? QByteArray("K") + bytes({5, 5, 5, 5, 5, 5})
                   : QByteArray("K") + bytes({100, 100, 100, 100, 100, 100}));
        // Drops the requests the exchange caused, so the next look shows only what the caller
        // does.
        sent();
    }

    template<typename T>
    T *find(const char *name) const
    {
        // Looks the child up by object name among all descendants of the panel.
        return panel->findChild<T *>(QLatin1String(name));
    }

    // The panel's single plot view. series(row) is the only series of that row: rows 0-5 are
    // channels 1-6 and row 6 is CPU load.
    vlp::PlotView *plots() const { return panel->findChild<vlp::PlotView *>(); }
    vlp::LinePlot *series(int row) const { return plots()->plot(row)->surface()->series(0); }

    // The panel's time: samples and redraws wait for the test to move it.
    paneltest::ManualClock clock;
    std::unique_ptr<CurrentBoard> record;
    std::unique_ptr<CurrentBoardWidget> panel;

private:
    // Waits until the controller's queues are empty: the worker writes under the lock
    // that queuedFrames takes, so every frame queued before is on the bus by then.
    void collect()
    {
        // One five-second deadline covers all channels together, not each one. Frames still queued
        // when it expires are picked up at a later look.
        QDeadlineTimer deadline(5000);
        for (int ch : qAsConst(m_channels)) {
            while (controller.queuedFrames(ch) > 0 && !deadline.hasExpired())
                QThread::msleep(1);
        }
        // MSGTYPE 0x02 is read as the extended flag; only LEN bytes of DATA are kept.
        const auto written = bus->takeWritten();
        for (const auto &w : written) {
            m_sent[w.channel] << frameText(
                w.message.ID, w.message.MSGTYPE == 0x02,
                QByteArray(reinterpret_cast<const char *>(w.message.DATA), w.message.LEN));
            // This list is never taken, so it covers the bench's whole life.
            m_everWritten << w.message.ID;
        }
    }

    QList<int> m_channels;
    // Per channel, emptied by take in sentWithKeepAlives.
    QHash<int, QStringList> m_sent;
    QList<quint32> m_everWritten;
};

// Index 0 is channel 1, up to index 5 for channel 6, matching the byte order of a K frame.
QList<QDoubleSpinBox *> filterBoxes(const CurrentBoardBench &b)
{
    QList<QDoubleSpinBox *> out;
    for (int i = 1; i <= 6; ++i)
        out << b.panel->findChild<QDoubleSpinBox *>(QStringLiteral("_sbCh%1").arg(i));
    return out;
}

// The three buttons whose commands leave the panel waiting for the board's acknowledgement.
enum class UserAction { SendConfig, Zero, Filters };

void perform(CurrentBoardBench &b, UserAction action)
{
    switch (action) {
    case UserAction::SendConfig: b.find<QPushButton>("_pbSendConfig")->click(); break;
    case UserAction::Zero: b.find<QPushButton>("_pbZero")->click(); break;
    case UserAction::Filters: b.find<QPushButton>("_pbSendFilter")->click(); break;
    }
}

} // namespace

// Needed so UserAction can be a data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(UserAction)

class tst_CurrentBoardWidget : public QObject
{
    Q_OBJECT

private slots:
    // Each slot ending in _data supplies the rows for the slot of the same name without it.
    void formTexts_data();
    void formTexts();
    void formRangesAndState();
    void plotRows();

    void configurationExchange_data();
    void configurationExchange();
    void ignoredReplies_data();
    void ignoredReplies();
    void curRestartsTheExchange();
    void buttonsComeBackWhenTheExchangeEndsIdle_data();
    void buttonsComeBackWhenTheExchangeEndsIdle();

    void sendConfig_data();
    void sendConfig();
    void sendConfigRejectsBadCanId();
    void zeroSensors();
    void updateFilters_data();
    void updateFilters();
    void filtersReadFromTheBoardGoBackUnchanged_data();
    void filtersReadFromTheBoardGoBackUnchanged();
    void resetQuestion_data();
    void resetQuestion();
    void resetQuestionOutlivedByPanel_data();
    void resetQuestionOutlivedByPanel();
    void updateFirmware_data();
    void updateFirmware();

    void channelScaling_data();
    void channelScaling();
    void channelsFiveSixAndStatus();
    void sampleThrottle();
    void throttleLimits_data();
    void throttleLimits();
    void redrawMovesTheWindow();
    void hiddenPanelKeepsOnlyItsWindow();
    void scaleSlots_data();
    void scaleSlots();

    void keepAlive();
    void flashModeDetaches();
    void panelWithoutRecordDoesNothing_data();
    void panelWithoutRecordDoesNothing();
    void coolbroBoard();
    void commandsPastTheIdentifierRangeSayWhy_data();
    void commandsPastTheIdentifierRangeSayWhy();
};

// ---------------------------------------------------------------- form

void tst_CurrentBoardWidget::formTexts_data()
{
    // Pairs of object name and expected visible text; the temperature label stays empty until a
    // status frame arrives.
    paneltest::addFormTextRows({
        {"_gbConfiguration", "Configuration"}, {"_lblVersion", "Version"},
        {"_lblCanID", "CAN ID:"}, {"_lblBaud", "Baud:"},
        {"_lblTransmitRate", "Transmit Rate:"}, {"_pbSendConfig", "Send Config"},
        {"_pbZero", "Zero Sensors"}, {"_pbSendFilter", "Update Filters"},
        {"_pbFlash", "Update Firmware"}, {"_chkADCBlock", "Sample Block TX"},
        {"gbFilters", "Filters"}, {"_gbRange", "Graph Scale"}, {"_lblTemp", ""},
        {"_chkLiveTrace", "Live Trace"}, {"_gbLiveData", "Live Data"},
    });
    // Rows with an empty object name stand for the six channel labels, whose names are not fixed.
    for (int i = 1; i <= 6; ++i) {
        const QString text = QStringLiteral("Channel %1").arg(i);
        QTest::newRow(qPrintable(text)) << QString() << text;
    }
}

void tst_CurrentBoardWidget::formTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);

    // Built without a controller: only the form is checked, nothing reaches a bus.
    CurrentBoardWidget panel(nullptr, kSessionKey);
    if (objectName.isEmpty()) {
        // The channel labels' names are ours to choose; their texts are not.
        bool found = false;
        // Any label under the filter group matches, whatever its order or name.
        const auto labels = panel.findChild<QGroupBox *>("gbFilters")->findChildren<QLabel *>();
        for (QLabel *l : labels)
            found = found || l->text() == text;
        QVERIFY2(found, qPrintable(text));
        return;
    }
    QCOMPARE(paneltest::visibleText(panel.findChild<QWidget *>(objectName)), text);
}

void tst_CurrentBoardWidget::formRangesAndState()
{
    CurrentBoardWidget panel(nullptr, kSessionKey);
    QCOMPARE(panel.windowTitle(), QString("Form"));

    auto *baud = panel.findChild<QComboBox *>("_cmbBaud");
    auto *s550 = panel.findChild<QComboBox *>("_cmbS550");
    QCOMPARE(baud->count(), 2);
    QCOMPARE(baud->itemText(0), QString("1M"));
    QCOMPARE(baud->itemText(1), QString("500K"));
    QCOMPARE(s550->count(), 2);
    QCOMPARE(s550->itemText(0), QString("S550 6R80"));
    QCOMPARE(s550->itemText(1), QString("S550 GT350"));
    // The S550 type selector stays hidden until an ACKS550 arrives.
    QVERIFY(s550->isHidden());

    // The mask HHH allows up to three hex digits, 000 to FFF.
    QCOMPARE(panel.findChild<QLineEdit *>("_leCanID")->inputMask(), QString("HHH"));
    auto *rate = panel.findChild<QSpinBox *>("_sbTransmitRate");
    QCOMPARE(rate->minimum(), 1);
    QCOMPARE(rate->maximum(), 250);

    for (int i = 1; i <= 6; ++i) {
        auto *box = panel.findChild<QDoubleSpinBox *>(QStringLiteral("_sbCh%1").arg(i));
        QVERIFY(box);
        QCOMPARE(box->minimum(), 0.0);
        QCOMPARE(box->maximum(), 1.0);
        // One arrow press is one step on the wire.
        QCOMPARE(box->singleStep(), 0.005);
        QCOMPARE(box->decimals(), 3);
        // 0.5 is 100 steps of 0.005, the same value a standard board's default filter byte gives.
        QCOMPARE(box->value(), 0.5);
    }
    auto *scaleMin = panel.findChild<QDoubleSpinBox *>("_sbScaleMin");
    auto *graphScale = panel.findChild<QDoubleSpinBox *>("_sbGraphScale");
    QCOMPARE(scaleMin->minimum(), -1.0);
    QCOMPARE(scaleMin->maximum(), 1400.0);
    QCOMPARE(scaleMin->value(), 0.0);
    QCOMPARE(graphScale->minimum(), 0.25);
    QCOMPARE(graphScale->maximum(), 15.0);
    QCOMPARE(graphScale->value(), 1.5);
    QVERIFY(panel.findChild<QCheckBox *>("_chkLiveTrace")->isChecked());

    // A new panel starts at StepStart, treating the board as standard until an ACK says otherwise.
    QCOMPARE(panel.configurationStep(), CurrentBoardWidget::StepStart);
    QVERIFY(!panel.isS550());
}

void tst_CurrentBoardWidget::plotRows()
{
    CurrentBoardWidget panel(nullptr, kSessionKey);
    auto *view = panel.findChild<vlp::PlotView *>();
    QVERIFY(view);
    // The view is the only item in the Live Data group's layout.
    QCOMPARE(view->parentWidget(), panel.findChild<QGroupBox *>("_gbLiveData"));
    auto *layout = qobject_cast<QVBoxLayout *>(view->parentWidget()->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(2, 2, 2, 2));
    QCOMPARE(layout->spacing(), 0);
    QCOMPARE(layout->count(), 1);
    QVERIFY(!view->isKeyToggleEnabled());
    QVERIFY(!view->isTimeAxisVisible());
    QCOMPARE(view->plotCount(), 7);

    // One colour per row, in row order; the last belongs to CPU load.
    const QList<QColor> colours = {
        QColor(255, 255, 0), QColor(102, 255, 102), QColor(255, 0, 102), QColor(204, 0, 204),
        QColor(0, 204, 255), QColor(0, 153, 204), QColor(33, 120, 140),
    };
    for (int row = 0; row < 7; ++row) {
        vlp::PlotItem *item = view->plot(row);
        QCOMPARE(item->seriesCount(), 1);
        vlp::LinePlot *series = item->surface()->series(0);
        vlp::PlotLabel *label = item->surface()->label(0);
        QCOMPARE(series->color(), colours[row]);
        QCOMPARE(label->text(),
                 row < 6 ? QStringLiteral("Channel %1").arg(row + 1) : QString("CPU Load"));
        // Currents get three decimals and CPU load one. The 0-1.5 range of the current rows
        // matches the default scale minimum 0 and graph scale 1.5.
        QCOMPARE(label->decimals(), row < 6 ? 3 : 1);
        QCOMPARE(series->minimum(), 0.0);
        QCOMPARE(series->maximum(), row < 6 ? 1.5 : 100.0);
        QCOMPARE(item->margin(), 8.0);
        QCOMPARE(item->surface()->lineWidth(), 1.0);
        // Aligned: every trace starts at the same x.
        QCOMPARE(item->axisWidth(), view->plot(0)->axisWidth());
    }
}

// ---------------------------------------------------------------- exchange

void tst_CurrentBoardWidget::configurationExchange_data()
{
    // filterBytes is the K reply's payload; filters is what the boxes and the record must show
    // afterwards.
    QTest::addColumn<bool>("s550");
    QTest::addColumn<quint32>("replyId");
    QTest::addColumn<quint8>("bs2");
    QTest::addColumn<QByteArray>("filterBytes");
    QTest::addColumn<QList<double>>("filters");

    // Standard bytes count steps of 0.005: 70 is 0.35, 40 is 0.2 and 10 is 0.05. S550 bytes are
    // milliseconds, one for one.
    QTest::newRow("standard board")
        << false << kStandardReplyId << quint8(0x01) << bytes({100, 70, 200, 0, 40, 10})
        << QList<double>{0.5, 0.35, 1.0, 0.0, 0.2, 0.05};
    QTest::newRow("S550 adapter")
        << true << kS550ReplyId << quint8(0x21) << bytes({5, 10, 200, 0, 1, 50})
        << QList<double>{5, 10, 200, 0, 1, 50};
}

void tst_CurrentBoardWidget::configurationExchange()
{
    QFETCH(bool, s550);
    QFETCH(quint32, replyId);
    QFETCH(quint8, bs2);
    QFETCH(QByteArray, filterBytes);
    QFETCH(QList<double>, filters);
    // Commands go one above the reply identifier: 0x1334CF for a standard board, 0x2334CF for the
    // adapter.
    const quint32 commandId = replyId + 1;

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    ModalAnswerer answer;
    QSignalSpy serial(b.panel.get(), &CurrentBoardWidget::setSerialNumberChanged);
    QSignalSpy adapter(b.panel.get(), &CurrentBoardWidget::adapterChanged);

    // The announcement's identifier pair carries the first exchange.
    b.panel->setDevice(b.record.get());
    QCOMPARE(serial.count(), 1);
    QCOMPARE(serial.at(0).at(0).toInt(), int(kSerial));
    QCOMPARE(b.sent(), QStringList{command(kAnnouncementId + 1, "KZ6PX@P")});

    // The ACK itself still arrives on the announcement's identifier.
    b.panel->handleMessage(
        boardReply(kAnnouncementId, s550 ? QByteArray("ACKS550") : QByteArray("ACK")));
    QCOMPARE(b.sent(), QStringList{command(kAnnouncementId + 1, "NEEDSPD")});
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepBusSpeedRequested);
    // The adapter is 2 for S550 and 1 otherwise. Since the panel starts as standard, only the S550
    // case emits adapterChanged.
    QCOMPARE(b.record->adapter, s550 ? 2 : 1);
    QCOMPARE(b.panel->isS550(), s550);
    QCOMPARE(adapter.count(), s550 ? 1 : 0);
    QCOMPARE(b.find<QComboBox>("_cmbS550")->isHidden(), !s550);
    QCOMPARE(b.find<QLineEdit>("_leCanID")->isEnabled(), !s550);
    QCOMPARE(b.find<QComboBox>("_cmbBaud")->isEnabled(), !s550);
    QCOMPARE(b.find<QSpinBox>("_sbTransmitRate")->isEnabled(), !s550);
    QCOMPARE(b.find<QGroupBox>("gbFilters")->title(),
             s550 ? QString("Filters (ms): ") : QString("Filters"));
    // S550 widens the boxes to 200 and sets them to 5 ms. A standard board keeps maximum 1.0 and
    // the shown 0.5, while the record's filters read 0.
    for (QDoubleSpinBox *box : filterBoxes(b)) {
        QCOMPARE(box->maximum(), s550 ? 200.0 : 1.0);
        QCOMPARE(box->value(), s550 ? 5.0 : 0.5);
    }
    for (int i = 0; i < 6; ++i)
        QCOMPARE(b.record->filter(i), s550 ? 5.0f : 0.0f);

    // From here on the adapter's own pair.
    b.panel->handleMessage(boardReply(replyId, QByteArray("BUS") + bytes({8, 25, 0x01, 0x2C})));
    // BUS triggers no request; NEEDCAN only goes out after BS2.
    QCOMPARE(b.sent(), QStringList());
    QCOMPARE(b.record->bitRateIndex, quint8(2));
    QCOMPARE(b.record->transmitRate, quint8(25));
    QCOMPARE(b.record->firmwareVersion, 3.0f);
    QCOMPARE(b.find<QComboBox>("_cmbBaud")->currentText(), QString("500K"));
    QCOMPARE(b.find<QLabel>("_lblVersion")->text(), QString("Version: 3.00"));
    QCOMPARE(b.find<QSpinBox>("_sbTransmitRate")->value(), 25);

    // Unchecked first, so the checked state asserted after BS2 must come from the reply.
    b.find<QCheckBox>("_chkADCBlock")->setChecked(false);
    b.panel->handleMessage(boardReply(replyId, QByteArray("BS2") + bytes({bs2})));
    QCOMPARE(b.sent(), QStringList{command(commandId, "NEEDCAN")});
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepCanIdRequested);
    QCOMPARE(b.record->sampleBlockTx, quint8(1));
    QVERIFY(b.find<QCheckBox>("_chkADCBlock")->isChecked());
    // A BS2 byte of 0x21 selects the second item, GT350.
    if (s550)
        QCOMPARE(b.find<QComboBox>("_cmbS550")->currentText(), QString("S550 GT350"));

    // 0x05 0xA0 is read big-endian as 0x5A0 and shown in lowercase hex.
    b.panel->handleMessage(boardReply(replyId, QByteArray("CAND") + bytes({0x05, 0xA0})));
    QCOMPARE(b.sent(), QStringList{command(commandId, "FILT3R$")});
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepFiltersRequested);
    QCOMPARE(b.record->canId, quint16(0x5A0));
    QCOMPARE(b.find<QLineEdit>("_leCanID")->text(), QString("5a0"));

    // The K reply ends the exchange without sending anything.
    b.panel->handleMessage(boardReply(replyId, QByteArray("K") + filterBytes));
    QCOMPARE(b.sent(), QStringList());
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepIdle);
    const auto boxes = filterBoxes(b);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(boxes[i]->value(), filters[i]);
        QCOMPARE(b.record->filter(i), float(filters[i]));
    }
    // A completed read-out asks no question and emits neither signal again.
    QCOMPARE(answer.count(), 0);
    QCOMPARE(serial.count(), 1);
    QCOMPARE(adapter.count(), s550 ? 1 : 0);
}

void tst_CurrentBoardWidget::ignoredReplies_data()
{
    // idle runs the whole exchange first; onAnnouncementId sends the reply on the announcement's
    // identifier rather than the record's current one.
    QTest::addColumn<bool>("idle");
    QTest::addColumn<bool>("onAnnouncementId");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("goodCheck");

    QTest::newRow("ACK with a wrong check byte") << false << true << QByteArray("ACK") << false;
    QTest::newRow("S550 ACK with a wrong check byte")
        << false << true << QByteArray("ACKS550") << false;
    QTest::newRow("CUR with a wrong check byte") << true << false << QByteArray("CUR") << false;
    QTest::newRow("CAND with a wrong check byte")
        << true << false << QByteArray("CAND") + bytes({0, 1, 0}) << false;
    // An unknown word arriving while the panel awaits ACK.
    QTest::newRow("unknown word") << false << true << QByteArray("HELLO") << true;
    QTest::newRow("ACK when idle") << true << false << QByteArray("ACK") << true;
    // Once the adapter is known, the announcement's identifier no longer carries replies.
    QTest::newRow("BS2 on the announcement's identifier once the adapter is known")
        << true << true << QByteArray("BS2") + bytes({1}) << true;
}

void tst_CurrentBoardWidget::ignoredReplies()
{
    QFETCH(bool, idle);
    QFETCH(bool, onAnnouncementId);
    QFETCH(QByteArray, reply);
    QFETCH(bool, goodCheck);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    ModalAnswerer answer;
    if (idle) {
        b.runExchange(false);
    } else {
        b.panel->setDevice(b.record.get());
        b.sent();
    }
    // Snapshots taken so that any reaction to the ignored reply shows up as a difference.
    const auto step = b.panel->configurationStep();
    const auto adapter = b.record->adapter;
    const auto canId = b.record->canId;

    b.panel->handleMessage(boardReply(
        onAnnouncementId ? kAnnouncementId : b.record->deviceToHostId(), reply, goodCheck));

    QCOMPARE(b.sent(), QStringList());
    QCOMPARE(b.panel->configurationStep(), step);
    QCOMPARE(b.record->adapter, adapter);
    QCOMPARE(b.record->canId, canId);
    QCOMPARE(answer.count(), 0);
}

void tst_CurrentBoardWidget::curRestartsTheExchange()
{
    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    b.runExchange(false);

    // Restarted on the pair the adapter settled on; the adapter is not forgotten.
    b.reply("CUR");
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepStart);
    QCOMPARE(b.sent(), QStringList{command(kStandardReplyId + 1, "KZ6PX@P")});
    // The ACK moves the restarted exchange on, just as it did the first time.
    b.reply("ACK");
    QCOMPARE(b.sent(), QStringList{command(kStandardReplyId + 1, "NEEDSPD")});
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepBusSpeedRequested);

    // Attaching again in a later step does not start over.
    b.panel->setDevice(b.record.get());
    QCOMPARE(b.sent(), QStringList());
}

void tst_CurrentBoardWidget::buttonsComeBackWhenTheExchangeEndsIdle_data()
{
    QTest::addColumn<UserAction>("action");
    QTest::addColumn<bool>("s550");
    QTest::newRow("Send Config, acknowledgement lost") << UserAction::SendConfig << false;
    QTest::newRow("Zero Sensors, acknowledgement lost") << UserAction::Zero << false;
    QTest::newRow("S550 Zero Sensors, acknowledgement lost") << UserAction::Zero << true;
}

void tst_CurrentBoardWidget::buttonsComeBackWhenTheExchangeEndsIdle()
{
    QFETCH(UserAction, action);
    QFETCH(bool, s550);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    ModalAnswerer answer;
    b.runExchange(s550);
    perform(b, action);
    // Both buttons stay disabled while the board's acknowledgement is awaited.
    QVERIFY(!b.find<QPushButton>("_pbSendConfig")->isEnabled());
    QVERIFY(!b.find<QPushButton>("_pbZero")->isEnabled());

    // No "ACK" comes; the board announces itself again and is read out afresh.
    b.reply("CUR");
    b.reply(s550 ? QByteArray("ACKS550") : QByteArray("ACK"));
    b.reply(QByteArray("BUS") + bytes({8, 25, 0x01, 0x2C}));
    b.reply(QByteArray("BS2") + bytes({s550 ? 0x21 : 0x01}));
    b.reply(QByteArray("CAND") + bytes({kBoardCanId >> 8, kBoardCanId & 0xFF}));
    // The same K bytes serve both boards; for a standard board they mean 0.025.
    b.reply(QByteArray("K") + bytes({5, 5, 5, 5, 5, 5}));

    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepIdle);
    QVERIFY(b.find<QPushButton>("_pbSendConfig")->isEnabled());
    QVERIFY(b.find<QPushButton>("_pbZero")->isEnabled());
    // Nothing was acknowledged, so nothing is offered to be written to flash.
    QCOMPARE(answer.count(), 0);

    // And they work: the next command goes out.
    b.sent();
    perform(b, action);
    // Send Config puts out two frames, the raw ADC frame and CFG; Zero Sensors puts out one.
    QCOMPARE(b.sent().size(), action == UserAction::SendConfig ? 2 : 1);
}

// ---------------------------------------------------------------- user commands

void tst_CurrentBoardWidget::sendConfig_data()
{
    // blockByte is the BS2 byte when sample blocks are on and zero when they are off.
    QTest::addColumn<bool>("s550");
    QTest::addColumn<quint8>("bs2");
    QTest::addColumn<bool>("blockTx");
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("rate");
    QTest::addColumn<quint8>("blockByte");
    QTest::addColumn<quint16>("newId");

    // "6a0" is sent as 0x06 0xA0. Baud index 1 (500K) goes out as 2.
    QTest::newRow("standard, sample blocks on")
        << false << quint8(0x01) << true << "6a0" << 1 << 25 << quint8(0x01) << quint16(0x6A0);
    // Baud index 0 (1M) goes out as 1; 250 is the rate box's maximum.
    QTest::newRow("standard, sample blocks off, 1M, fff")
        << false << quint8(0x01) << false << "fff" << 0 << 250 << quint8(0x00)
        << quint16(0xFFF);
    QTest::newRow("S550 GT350") << true << quint8(0x21) << true << "520" << 1 << 25
                                << quint8(0x21) << quint16(0x520);
    // The 6R80 byte 0x01 with blocks off goes out as 0.
    QTest::newRow("S550 6R80, blocks off") << true << quint8(0x01) << false << "520" << 1 << 25
                                           << quint8(0x00) << quint16(0x520);
    // A type the combo box has no item for goes back as reported, never as 7 (-1).
    QTest::newRow("S550 type 5, not in the list")
        << true << quint8(0xA1) << true << "520" << 1 << 25 << quint8(0xA1) << quint16(0x520);
}

void tst_CurrentBoardWidget::sendConfig()
{
    QFETCH(bool, s550);
    QFETCH(quint8, bs2);
    QFETCH(bool, blockTx);
    QFETCH(QString, canIdText);
    QFETCH(int, baudIndex);
    QFETCH(int, rate);
    QFETCH(quint8, blockByte);
    QFETCH(quint16, newId);

    // Two channels: each command must appear on both of them, identically.
    CurrentBoardBench b({0, 3});
    QVERIFY(b.opened && b.polling);
    ModalAnswerer answer;
    b.runExchange(s550);
    // Reads BS2, CAN ID and filters again only when the row's BS2 byte differs from the one
    // runExchange used.
    if (bs2 != (s550 ? 0x21 : 0x01)) {
        b.reply(QByteArray("BS2") + bytes({bs2}));
        b.reply(QByteArray("CAND") + bytes({kBoardCanId >> 8, kBoardCanId & 0xFF}));
        b.reply(QByteArray("K") + bytes({5, 5, 5, 5, 5, 5}));
    }
    // Empties both channels before the click.
    b.sent();
    b.sent(3);
    b.find<QCheckBox>("_chkADCBlock")->setChecked(blockTx);
    b.find<QLineEdit>("_leCanID")->setText(canIdText);
    b.find<QComboBox>("_cmbBaud")->setCurrentIndex(baudIndex);
    b.find<QSpinBox>("_sbTransmitRate")->setValue(rate);

    b.find<QPushButton>("_pbSendConfig")->click();

    // First row: 00000522 std "41 44 43 01", then CFG 06 A0 02 19 plus the check byte on 0x1334CF.
    const quint32 commandId = (s550 ? kS550ReplyId : kStandardReplyId) + 1;
    const QStringList expected = {
        // The sample-block setting still goes to the board's old data identifier.
        rawFrame(kBoardCanId + 2, QByteArray("ADC") + bytes({blockByte})),
        command(commandId, QByteArray("CFG") + bytes({newId >> 8, newId & 0xFF, baudIndex + 1,
                                                       rate})),
    };
    QCOMPARE(b.sent(0), expected);
    QCOMPARE(b.sent(3), expected);
    // The record takes the new CAN ID at once. The step and the disabled buttons hold until ACK
    // arrives.
    QCOMPARE(b.record->canId, newId);
    QCOMPARE(b.record->sampleBlockTx, quint8(blockTx ? 1 : 0));
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepConfigurationSent);
    QVERIFY(!b.find<QPushButton>("_pbSendConfig")->isEnabled());
    QVERIFY(!b.find<QPushButton>("_pbZero")->isEnabled());
    QCOMPARE(answer.count(), 0);
}

void tst_CurrentBoardWidget::sendConfigRejectsBadCanId()
{
    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    b.runExchange(false);
    // An empty field is refused with a warning before anything is sent.
    b.find<QLineEdit>("_leCanID")->clear();
    ModalAnswerer answer;
    // The answerer presses Ok on the warning so the click returns.
    answer.next(QMessageBox::Ok);

    b.find<QPushButton>("_pbSendConfig")->click();

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown().at(0).title, QString("Warning"));
    QCOMPARE(answer.shown().at(0).text,
             QString("CAN ID must be in hexidecimal format. IE: 0x500 would be input as 500 "
                     "in the text field."));
    QCOMPARE(b.sent(), QStringList());
    // The record keeps the CAN ID read in the exchange.
    QCOMPARE(b.record->canId, kBoardCanId);
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepIdle);
    QVERIFY(b.find<QPushButton>("_pbSendConfig")->isEnabled());
}

void tst_CurrentBoardWidget::zeroSensors()
{
    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    ModalAnswerer answer;
    b.runExchange(false);

    b.find<QPushButton>("_pbZero")->click();

    // Payload: a zero, the session key high then low, and another zero, all under "ZER" and the
    // check byte.
    QCOMPARE(b.sent(), QStringList{command(kStandardReplyId + 1,
                                           QByteArray("ZER") + bytes({0, 0x9C, 0x4B, 0}))});
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepZeroSent);
    QVERIFY(!b.find<QPushButton>("_pbSendConfig")->isEnabled());
    QVERIFY(!b.find<QPushButton>("_pbZero")->isEnabled());
    QCOMPARE(answer.count(), 0);
}

void tst_CurrentBoardWidget::updateFilters_data()
{
    QTest::addColumn<bool>("s550");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QByteArray>("wire");

    // 0.5 / 0.005 = 100 steps.
    QTest::newRow("standard 0.5 is 100")
        << false << QList<double>{0.5, 0.5, 0.5, 0.5, 0.5, 0.5}
        << bytes({100, 100, 100, 100, 100, 100});
    // 0.35 as a float lies just below 0.35: truncated it would go out as 69.
    QTest::newRow("standard, rounded to the nearest step")
        << false << QList<double>{0.35, 0.05, 1.0, 0.0, 0.25, 0.7}
        << bytes({70, 10, 200, 0, 50, 140});
    // The adapter's boxes hold whole milliseconds that go out unchanged.
    QTest::newRow("S550 5 ms is 5") << true << QList<double>{5, 5, 5, 5, 5, 5}
                                    << bytes({5, 5, 5, 5, 5, 5});
    QTest::newRow("S550 whole range") << true << QList<double>{0, 200, 17, 5, 1, 99}
                                      << bytes({0, 200, 17, 5, 1, 99});
}

void tst_CurrentBoardWidget::updateFilters()
{
    QFETCH(bool, s550);
    QFETCH(QList<double>, values);
    QFETCH(QByteArray, wire);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    b.runExchange(s550);
    // Each setValue writes straight into the record, as the compare inside the loop shows.
    const auto boxes = filterBoxes(b);
    for (int i = 0; i < 6; ++i) {
        boxes[i]->setValue(values[i]);
        QCOMPARE(b.record->filter(i), float(values[i]));
    }
    // Changing a box only stores the value.
    QCOMPARE(b.sent(), QStringList());

    b.find<QPushButton>("_pbSendFilter")->click();

    // One K frame carries all six filters, on the command identifier of the current adapter.
    QCOMPARE(b.sent(), QStringList{command((s550 ? kS550ReplyId : kStandardReplyId) + 1,
                                           QByteArray("K") + wire)});
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepFiltersSent);
}

void tst_CurrentBoardWidget::filtersReadFromTheBoardGoBackUnchanged_data()
{
    QTest::addColumn<bool>("s550");
    QTest::addColumn<QByteArray>("before"); // a read-out ahead of the one tested, if any
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("sent");

    // Every wire value of the boxes' range, six to a frame: a standard board's steps of
    // 0.005, the adapter's whole milliseconds.
    for (bool s550 : {false, true}) {
        // 34 rows per board type, with first running 0, 6, … 198. The last is clamped by qMin to
        // 198 199 200 200 200 200 and named "198-200".
        for (int first = 0; first <= 200; first += 6) {
            QByteArray wire;
            for (int v = first; v < first + 6; ++v)
                wire.append(char(qMin(v, 200)));
            QTest::addRow("%s %d-%d", s550 ? "S550" : "standard", first, qMin(first + 5, 200))
                << s550 << QByteArray() << wire << wire;
        }
    }
    // Past the boxes' maximum a value shows as the maximum and goes back as it, whatever
    // the box showed before.
    for (bool s550 : {false, true}) {
        // 201, 255 and 230 all show as 200 and go back as 200; 200, 0 and 1 pass unchanged.
        QTest::addRow("%s past the maximum", s550 ? "S550" : "standard")
            << s550 << QByteArray() << bytes({201, 255, 230, 200, 0, 1})
            << bytes({200, 200, 200, 200, 0, 1});
        // The first read-out parks every box at 200 already, so the box's value does not change
        // when the second read-out arrives.
        QTest::addRow("%s past the maximum, the box at it already", s550 ? "S550" : "standard")
            << s550 << bytes({200, 200, 200, 200, 200, 200}) << bytes({201, 255, 230, 200, 0, 1})
            << bytes({200, 200, 200, 200, 0, 1});
    }
}

void tst_CurrentBoardWidget::filtersReadFromTheBoardGoBackUnchanged()
{
    QFETCH(bool, s550);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, sent);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    b.runExchange(s550);
    // Two K replies in a row; only the second is compared.
    if (!before.isEmpty())
        b.reply(QByteArray("K") + before);
    b.reply(QByteArray("K") + read);
    QCOMPARE(b.sent(), QStringList());

    // The boxes show what was read, to the wire's step.
    const auto boxes = filterBoxes(b);
    // Shown value is byte × step: 70 shows as 0.350 on a standard board and as 70.00 on the
    // adapter.
    const double step = s550 ? 1.0 : 0.005;
    for (int i = 0; i < 6; ++i) {
        const double shown = quint8(sent[i]) * step;
        QCOMPARE(boxes[i]->value(), shown);
        QCOMPARE(boxes[i]->text(), boxes[i]->locale().toString(shown, 'f', s550 ? 2 : 3));
    }

    b.find<QPushButton>("_pbSendFilter")->click();

    QCOMPARE(b.sent(), QStringList{command((s550 ? kS550ReplyId : kStandardReplyId) + 1,
                                           QByteArray("K") + sent)});
}

void tst_CurrentBoardWidget::resetQuestion_data()
{
    QTest::addColumn<UserAction>("action");
    QTest::addColumn<int>("button");

    // Three commands, each answered Yes and No, giving six rows.
    const QList<QPair<const char *, UserAction>> actions = {
        {"after Send Config", UserAction::SendConfig},
        {"after Zero Sensors", UserAction::Zero},
        {"after Update Filters", UserAction::Filters},
    };
    for (const auto &a : actions) {
        QTest::addRow("%s, Yes", a.first) << a.second << int(QMessageBox::Yes);
        QTest::addRow("%s, No", a.first) << a.second << int(QMessageBox::No);
    }
}

void tst_CurrentBoardWidget::resetQuestion()
{
    QFETCH(UserAction, action);
    QFETCH(int, button);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    b.runExchange(false);
    perform(b, action);
    // The action must have sent something before the acknowledgement means anything.
    QVERIFY(!b.sent().isEmpty());

    // Set up after the command, so it catches only the reset question.
    ModalAnswerer answer;
    answer.next(QMessageBox::StandardButton(button));
    b.reply("ACK");

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown().at(0).title, QString("Reset"));
    QCOMPARE(answer.shown().at(0).text, QString(kResetText));
    // Yes sends RESETCB on the adapter's command identifier; No sends nothing. Both end idle.
    QCOMPARE(b.sent(), button == QMessageBox::Yes
                           ? QStringList{command(kStandardReplyId + 1, "RESETCB")}
                           : QStringList());
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepIdle);
    QVERIFY(b.find<QPushButton>("_pbSendConfig")->isEnabled());
    QVERIFY(b.find<QPushButton>("_pbZero")->isEnabled());

    // The exchange is over: a second acknowledgement asks nothing.
    b.reply("ACK");
    QCOMPARE(answer.count(), 1);
    QCOMPARE(b.sent(), QStringList());
}

void tst_CurrentBoardWidget::resetQuestionOutlivedByPanel_data()
{
    QTest::addColumn<bool>("panelGoesToo");
    QTest::newRow("record removed while the question is open") << false;
    QTest::newRow("record and tab removed while the question is open") << true;
}

void tst_CurrentBoardWidget::resetQuestionOutlivedByPanel()
{
    QFETCH(bool, panelGoesToo);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    // Zero Sensors leaves the panel in StepZeroSent, awaiting ACK.
    b.runExchange(false);
    perform(b, UserAction::Zero);
    b.sent();

    // What the window does when the board times out under the box, then a Yes.
    ModalAnswerer answer;
    // Runs while the question is open: it stops the keep-alive, detaches and deletes the record.
    // It then either deletes the panel and returns unanswered, or presses Yes, which with a record
    // would send RESETCB.
    answer.nextDialog([&](QWidget *box) {
        b.panel->stopKeepAlive();
        b.panel->setDevice(nullptr);
        b.record.reset();
        if (panelGoesToo) {
            b.panel.reset();
            return;
        }
        static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    // The ACK on the standard pair that raises the question.
    b.panel->handleMessage(boardReply(kStandardReplyId, "ACK"));

    QCOMPARE(answer.count(), 1);
    // Nothing at all reaches the bus, keep-alives included.
    QCOMPARE(b.sentWithKeepAlives(), QStringList());
    // The bench's pointer is empty only in the row that deleted the panel.
    QCOMPARE(bool(b.panel), !panelGoesToo);
}

void tst_CurrentBoardWidget::updateFirmware_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("removeRecordMeanwhile");
    QTest::addColumn<bool>("sends");

    QTest::newRow("Yes") << int(QMessageBox::Yes) << false << true;
    QTest::newRow("No") << int(QMessageBox::No) << false << false;
    QTest::newRow("Yes after the record was removed") << int(QMessageBox::Yes) << true << false;
}

void tst_CurrentBoardWidget::updateFirmware()
{
    QFETCH(int, button);
    QFETCH(bool, removeRecordMeanwhile);
    QFETCH(bool, sends);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    b.runExchange(false);
    ModalAnswerer answer;
    // Optionally removes the record while the confirmation is open, then presses the row's button.
    answer.nextDialog([&](QWidget *w) {
        if (removeRecordMeanwhile) {
            b.panel->setDevice(nullptr);
            b.record.reset();
        }
        static_cast<QMessageBox *>(w)->button(QMessageBox::StandardButton(button))->click();
    });

    // firmwareUpdateStarting is declared on ModulePanel, the panel's base.
    QSignalSpy starting(b.panel.get(), &panels::ModulePanel::firmwareUpdateStarting);
    b.find<QPushButton>("_pbFlash")->click();

    QCOMPARE(starting.count(), sends ? 1 : 0);
    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown().at(0).title, QString("Confirm"));
    QCOMPARE(answer.shown().at(0).text, QString("Enter flash mode to update firmware?"));
    // The bootloader request is a raw eight-byte payload without an added check byte, sent on the
    // extended identifier 0x16FA5CE0.
    QCOMPARE(b.sent(), sends ? QStringList{rawFrame(kBootloaderRequestId, "Z19DVC5K")}
                             : QStringList());
}

// ---------------------------------------------------------------- plots

void tst_CurrentBoardWidget::channelScaling_data()
{
    // data is the frame's bytes, length its declared length, and currents the four expected
    // channel values.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<double>>("currents");

    // Big-endian pairs: 0x1388 = 5000 gives 5000/5000 − 1 = 0, and 0x2710 = 10000 gives 1. 0xFFFF
    // gives 65535/5000 − 1, about 12.107.
    QTest::newRow("5000 is zero, 0 is -1")
        << bytes({0x13, 0x88, 0x00, 0x00, 0xFF, 0xFF, 0x27, 0x10}) << 8
        << QList<double>{0.0, -1.0, 65535 / 5000.0 - 1.0, 1.0};
    // Bytes past the length read as 0 even when the frame still holds old ones.
    QTest::newRow("length 6 leaves channel 4 at -1")
        << bytes({0x13, 0x88, 0x13, 0x88, 0x13, 0x88, 0x13, 0x88}) << 6
        << QList<double>{0.0, 0.0, 0.0, -1.0};
}

void tst_CurrentBoardWidget::channelScaling()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(QList<double>, currents);

    CurrentBoardBench b;
    b.runExchange(false);
    // Moves the panel's time far enough for the first sample to pass the throttle.
    b.clock.advance(25);
    b.panel->handleMessage(dataFrame(kBoardCanId, data, length));

    // A frame on the base identifier fills rows 0-3 and their labels; the other rows stay empty.
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(b.series(row)->count(), 1);
        QCOMPARE(b.series(row)->values().at(0), currents[row]);
        QCOMPARE(b.plots()->plot(row)->surface()->label(0)->value(), currents[row]);
    }
    for (int row = 4; row < 7; ++row)
        QCOMPARE(b.series(row)->count(), 0);
}

void tst_CurrentBoardWidget::channelsFiveSixAndStatus()
{
    CurrentBoardBench b;
    b.runExchange(false);

    // Bytes 2-3, 0x0258 = 600, read as 20.0 degrees. Bytes 6-7, 0x0FA0 = 4000, read as 40 % load.
    b.panel->handleMessage(
        dataFrame(kBoardCanId + 4, bytes({0xAA, 0xBB, 0x02, 0x58, 0xCC, 0xDD, 0x0F, 0xA0})));
    QCOMPARE(b.record->temperature, 20.0f);
    QCOMPARE(b.record->cpuLoad, 40.0f);
    QCOMPARE(b.find<QLabel>("_lblTemp")->text(), QString("Temp: 20.0"));

    b.clock.advance(25);
    // Four bytes: channel 5 is 0 and reads −1, channel 6 is 0x1388 and reads 0. The CPU row takes
    // 40 from the last status frame.
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, bytes({0x00, 0x00, 0x13, 0x88})));
    QCOMPARE(b.series(4)->values(), QVector<double>{-1.0});
    QCOMPARE(b.series(5)->values(), QVector<double>{0.0});
    QCOMPARE(b.series(6)->values(), QVector<double>{40.0});
    for (int row = 0; row < 4; ++row)
        QCOMPARE(b.series(row)->count(), 0);
    // All three share the frame's time stamp.
    QCOMPARE(b.series(4)->times(), b.series(6)->times());

    // A status frame of two bytes: the temperature reads as 0 - 40 degrees.
    b.panel->handleMessage(dataFrame(kBoardCanId + 4, bytes({0x01, 0x02, 0x02, 0x58}), 2));
    // Both values read as zero bytes, so temperature is −40 and load is 0.
    QCOMPARE(b.record->temperature, -40.0f);
    QCOMPARE(b.record->cpuLoad, 0.0f);
    QCOMPARE(b.find<QLabel>("_lblTemp")->text(), QString("Temp: -40.0"));
}

void tst_CurrentBoardWidget::sampleThrottle()
{
    CurrentBoardBench b;
    b.runExchange(false);
    // 0x1388 on every channel, each reading 0.
    const QByteArray values = bytes({0x13, 0x88, 0x13, 0x88, 0x13, 0x88, 0x13, 0x88});

    b.clock.advance(25);
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, values));
    // Same time stamp, so the second set of channels 5-6 is refused.
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, values));
    b.panel->handleMessage(dataFrame(kBoardCanId, values));
    // Only the first set within 16 ms; the channel 1-4 frame is held by the same stamp.
    QCOMPARE(b.series(4)->count(), 1);
    QCOMPARE(b.series(6)->count(), 1);
    QCOMPARE(b.series(0)->count(), 0);

    // Channels 1-4 do not move the stamp: two in a row both go in once it has passed.
    b.clock.advance(25);
    b.panel->handleMessage(dataFrame(kBoardCanId, values));
    b.panel->handleMessage(dataFrame(kBoardCanId, values));
    QCOMPARE(b.series(0)->count(), 2);

    // With live trace off nothing is added, but the stamp still moves.
    b.find<QCheckBox>("_chkLiveTrace")->setChecked(false);
    b.clock.advance(25);
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, values));
    b.panel->handleMessage(dataFrame(kBoardCanId, values));
    QCOMPARE(b.series(4)->count(), 1);
    QCOMPARE(b.series(0)->count(), 2);
    b.find<QCheckBox>("_chkLiveTrace")->setChecked(true);
    // The stamp moved while live trace was off, so this frame at the same time is still refused.
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, values));
    QCOMPARE(b.series(4)->count(), 1);
}

void tst_CurrentBoardWidget::throttleLimits_data()
{
    QTest::addColumn<qint64>("stampMs"); // the panel time of the last sample and redraw
    QTest::addColumn<bool>("channelsFiveAndSix");
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<bool>("sampled");
    QTest::addColumn<bool>("redrawn");

    // Five seconds and a week of panel time: at both, subtracting seconds as doubles
    // makes an exact 16 or 33 ms come out a hair longer than the limit.
    for (qint64 stamp : {qint64(5000), qint64(7) * 24 * 3600 * 1000 + 100}) {
        const char *when = stamp == 5000 ? "5 s" : "a week";
        QTest::addRow("%s: channels 5-6 at the sample limit", when) << stamp << true << qint64(16)
                                                                   << false << false;
        QTest::addRow("%s: channels 5-6 1 ms past the sample limit", when)
            << stamp << true << qint64(17) << true << false;
        QTest::addRow("%s: channels 5-6 at the redraw limit", when)
            << stamp << true << qint64(33) << true << false;
        QTest::addRow("%s: channels 5-6 1 ms past the redraw limit", when)
            << stamp << true << qint64(34) << true << true;
        QTest::addRow("%s: channels 1-4 at the sample limit", when)
            << stamp << false << qint64(16) << false << false;
        QTest::addRow("%s: channels 1-4 1 ms past the sample limit", when)
            << stamp << false << qint64(17) << true << false;
    }
}

void tst_CurrentBoardWidget::throttleLimits()
{
    QFETCH(qint64, stampMs);
    QFETCH(bool, channelsFiveAndSix);
    QFETCH(qint64, afterMs);
    QFETCH(bool, sampled);
    QFETCH(bool, redrawn);

    CurrentBoardBench b;
    b.runExchange(false);
    // A separate clock starts 100 ms before the stamp, so the first frame lands exactly on
    // stampMs.
    paneltest::ManualClock clock(stampMs - 100);
    b.panel->setClockSource(clock.source());
    const QByteArray values = bytes({0x13, 0x88, 0x13, 0x88, 0x13, 0x88, 0x13, 0x88});
    // Row 4's surface; its fullMax records the time of the last redraw.
    vlp::PlotSurface *surface = b.plots()->plot(4)->surface();

    // A set well past both limits sets both stamps.
    clock.advance(100);
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, values));
    QCOMPARE(b.series(4)->count(), 1);
    // fullMax equals the panel time at which the last redraw happened.
    QCOMPARE(surface->fullMax(), clock.seconds());
    const double stampSeconds = clock.seconds();

    clock.advance(afterMs);
    b.panel->handleMessage(dataFrame(kBoardCanId + (channelsFiveAndSix ? 1 : 0), values));

    // Channels 5-6 start from the one sample already taken; channels 1-4 start from none.
    const int row = channelsFiveAndSix ? 4 : 0;
    const int before = channelsFiveAndSix ? 1 : 0;
    QCOMPARE(b.series(row)->count(), before + (sampled ? 1 : 0));
    if (sampled)
        QCOMPARE(b.series(row)->times().last(), clock.seconds());
    // Without a redraw the window still ends at the first frame's time.
    QCOMPARE(surface->fullMax(), redrawn ? clock.seconds() : stampSeconds);
}

void tst_CurrentBoardWidget::redrawMovesTheWindow()
{
    CurrentBoardBench b;
    b.runExchange(false);
    // Shown and exposed, so redraws really reach a visible widget.
    b.panel->resize(900, 640);
    b.panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(b.panel.get()));
    vlp::PlotSurface *surface = b.plots()->plot(2)->surface();
    const double before = surface->fullMax();

    b.clock.advance(40);
    b.panel->handleMessage(
        dataFrame(kBoardCanId + 1, bytes({0x13, 0x88, 0x13, 0x88, 0x13, 0x88, 0x13, 0x88})));
    // value(0, −1) yields −1 when no sample came, which the next check rejects.
    const double t = b.series(4)->times().value(0, -1.0);
    QVERIFY(t > 0.0);
    QCOMPARE(surface->fullMax(), t);
    // The window spans ten seconds back from the latest sample.
    QCOMPARE(surface->fullMin(), t - 10.0);
    // The window must have moved, not merely kept its earlier position.
    QVERIFY(before != t);

    // Hidden, the window still moves on, so that old samples keep being dropped.
    b.panel->hide();
    b.clock.advance(40);
    b.panel->handleMessage(
        dataFrame(kBoardCanId + 1, bytes({0x13, 0x88, 0x13, 0x88, 0x13, 0x88, 0x13, 0x88})));
    QCOMPARE(b.series(4)->count(), 2);
    const double later = b.series(4)->times().value(1, -1.0);
    QVERIFY(later > t);
    QCOMPARE(surface->fullMax(), later);
}

void tst_CurrentBoardWidget::hiddenPanelKeepsOnlyItsWindow()
{
    // Two panels share one record and one clock, so both see identical frames at identical times.
    auto record = std::make_unique<CurrentBoard>();
    record->serialNumber = kSerial;
    record->discoveryId = kAnnouncementId;
    record->canId = kBoardCanId;
    paneltest::ManualClock clock;
    paneltest::PanelBehindBusTab<CurrentBoardWidget, CurrentBoard> shown(record.get(), clock);
    paneltest::PanelBehindBusTab<CurrentBoardWidget, CurrentBoard> hidden(record.get(), clock);
    // Room for the seven rows, which a window of the form's own size squeezes flat.
    shown.tabs.resize(1000, 760);
    hidden.tabs.resize(1000, 760);
    shown.showPanel();
    // Shown once and laid out, then behind the bus tab again: what it shows when it
    // comes back can only have been drawn for the samples it got meanwhile.
    hidden.showPanel();
    QApplication::processEvents();
    hidden.hidePanel();
    auto plotsOf = [](CurrentBoardWidget *panel) { return panel->findChild<vlp::PlotView *>(); };
    QVERIFY(shown.panel->isVisible());
    QVERIFY(!hidden.panel->isVisible());
    QVERIFY(!paneltest::traceDrawn(plotsOf(hidden.panel), 4));

    // Fifteen seconds of one set a second, longer than the ten-second window; 0.75 A on
    // every channel.
    const QByteArray values = bytes({0x22, 0x2E, 0x22, 0x2E, 0x22, 0x2E, 0x22, 0x2E});
    for (int i = 0; i < 15; ++i) {
        clock.advance(1000);
        for (CurrentBoardWidget *panel : {shown.panel, hidden.panel}) {
            panel->handleMessage(dataFrame(kBoardCanId, values));
            panel->handleMessage(dataFrame(kBoardCanId + 1, values));
        }
    }
    for (int row = 0; row < 7; ++row) {
        QCOMPARE(paneltest::sampleCount(plotsOf(hidden.panel), row),
                 paneltest::sampleCount(plotsOf(shown.panel), row));
    }
    // Samples at 1 to 15 s, and a ten-second window ending at 15 s keeps 5 to 15 s: 11 samples.
    QCOMPARE(paneltest::sampleCount(plotsOf(hidden.panel), 4), 11);
    QCOMPARE(plotsOf(hidden.panel)->plot(4)->surface()->fullMax(), clock.seconds());
    QVERIFY(paneltest::traceDrawn(plotsOf(shown.panel), 4));
    // Nobody sees a hidden tab, so nothing is drawn for it...
    QVERIFY(!paneltest::traceDrawn(plotsOf(hidden.panel), 4));

    // ...until it comes up, which draws it at once rather than at the next frame.
    hidden.showPanel();
    QVERIFY(paneltest::traceDrawn(plotsOf(hidden.panel), 4));
}

void tst_CurrentBoardWidget::scaleSlots_data()
{
    QTest::addColumn<double>("scaleMin");
    QTest::addColumn<double>("graphScale");
    QTest::addColumn<double>("expectedMin");
    QTest::addColumn<double>("expectedMax");

    // The minimum is set before the graph scale. A refused value leaves the previous one: 1.5 is
    // not below 1.5, and 0.5 is below the minimum 1.0.
    QTest::newRow("graph scale raised") << 0.0 << 3.0 << 0.0 << 3.0;
    QTest::newRow("minimum lowered") << -1.0 << 1.5 << -1.0 << 1.5;
    QTest::newRow("minimum up to the graph scale is refused") << 1.5 << 1.5 << 0.0 << 1.5;
    QTest::newRow("graph scale below the minimum is refused") << 1.0 << 0.5 << 1.0 << 1.5;
}

void tst_CurrentBoardWidget::scaleSlots()
{
    QFETCH(double, scaleMin);
    QFETCH(double, graphScale);
    QFETCH(double, expectedMin);
    QFETCH(double, expectedMax);

    CurrentBoardBench b;
    b.panel->setDevice(b.record.get());
    // This order matters: each value is checked against the other as it stands at that moment.
    b.find<QDoubleSpinBox>("_sbScaleMin")->setValue(scaleMin);
    b.find<QDoubleSpinBox>("_sbGraphScale")->setValue(graphScale);

    for (int row = 0; row < 6; ++row) {
        vlp::PlotItem *item = b.plots()->plot(row);
        QCOMPARE(b.series(row)->minimum(), expectedMin);
        QCOMPARE(b.series(row)->maximum(), expectedMax);
        QCOMPARE(item->axis()->scale(0).min, expectedMin);
        QCOMPARE(item->axis()->scale(0).max, expectedMax);
    }
    // The CPU row keeps 0-100 whatever the scale boxes say.
    QCOMPARE(b.series(6)->minimum(), 0.0);
    QCOMPARE(b.series(6)->maximum(), 100.0);
}

// ---------------------------------------------------------------- lifecycle

void tst_CurrentBoardWidget::keepAlive()
{
    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    QElapsedTimer sinceConstruction;
    sinceConstruction.start(); // the panel was made just before: its timer runs already

    b.panel->setDevice(b.record.get());
    // Drops the opening command so only keep-alives are counted.
    b.sent();

    // Arrival times of the first three keep-alives.
    QList<qint64> arrivals;
    QStringList keepAlives;
    QDeadlineTimer deadline(4000);
    // Polls every 10 ms for up to four seconds.
    while (arrivals.size() < 3 && !deadline.hasExpired()) {
        QTest::qWait(10);
        const QStringList frames = b.sentWithKeepAlives();
        for (const QString &f : frames) {
            arrivals << sinceConstruction.elapsed();
            keepAlives << f;
        }
    }
    QCOMPARE(arrivals.size(), 3);
    for (const QString &f : qAsConst(keepAlives))
        QCOMPARE(f, command(kAnnouncementId + 1, "KEEPALV"));
    // A busy machine only makes them later, so only the early side is bounded:
    // the k-th keep-alive comes no sooner than k half-seconds, less some slack.
    for (int k = 0; k < 3; ++k)
        QVERIFY2(arrivals[k] >= (k + 1) * 500 - 100, qPrintable(QString::number(arrivals[k])));

    // Once the adapter is known, the adapter's command identifier.
    b.reply("ACK");
    // Drops NEEDSPD so only the next keep-alive is seen.
    b.sent();
    QStringList later;
    QDeadlineTimer next(1500);
    while (later.isEmpty() && !next.hasExpired()) {
        QTest::qWait(10);
        later = b.sentWithKeepAlives();
    }
    QCOMPARE(later, QStringList{command(kStandardReplyId + 1, "KEEPALV")});

    // Detached: silence.
    b.panel->setDevice(nullptr);
    // 1.2 s leaves room for two keep-alives at the half-second pace asserted above.
    QTest::qWait(1200);
    QCOMPARE(b.sentWithKeepAlives(), QStringList());
}

void tst_CurrentBoardWidget::flashModeDetaches()
{
    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    b.runExchange(false);
    QSignalSpy flash(b.panel.get(), &CurrentBoardWidget::flashMode);

    // "OK" one above the bootloader request identifier puts the panel into flash mode.
    b.panel->handleMessage(dataFrame(kBootloaderRequestId + 1, "OK"));

    QCOMPARE(flash.count(), 1);
    QVERIFY(b.record->routingSuspended);
    QCOMPARE(b.panel->device(), nullptr);

    // Later frames for the board reach nothing: no replies, no samples, no keep-alive.
    b.clock.advance(25);
    b.panel->handleMessage(boardReply(kStandardReplyId, "CUR"));
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, bytes({0x13, 0x88, 0x13, 0x88})));
    b.panel->handleMessage(dataFrame(kBootloaderRequestId + 1, "OK"));
    // The wait spans two keep-alive periods.
    QTest::qWait(1100);
    QCOMPARE(b.sentWithKeepAlives(), QStringList());
    QCOMPARE(b.series(4)->count(), 0);
    QCOMPARE(flash.count(), 1);
}

void tst_CurrentBoardWidget::panelWithoutRecordDoesNothing_data()
{
    QTest::addColumn<bool>("detached");
    QTest::newRow("never attached") << false;
    QTest::newRow("detached, record deleted") << true;
}

void tst_CurrentBoardWidget::panelWithoutRecordDoesNothing()
{
    QFETCH(bool, detached);

    CurrentBoardBench b;
    QVERIFY(b.opened && b.polling);
    ModalAnswerer answer;
    QSignalSpy flash(b.panel.get(), &CurrentBoardWidget::flashMode);
    QSignalSpy adapter(b.panel.get(), &CurrentBoardWidget::adapterChanged);
    // With no record ever attached, replies would come on the announcement's identifier; after
    // detaching they would come on the standard pair.
    quint32 replyId = kAnnouncementId;
    if (detached) {
        b.runExchange(false);
        replyId = kStandardReplyId;
        b.panel->setDevice(nullptr);
        b.record.reset(); // the sanitizer reports any later touch
    }
    // Drains the exchange and any keep-alives sent before detaching.
    b.sentWithKeepAlives();

    // Every button is clicked with a valid field, then Send Config again with an empty one, which
    // with a record would warn.
    b.find<QLineEdit>("_leCanID")->setText("123");
    for (const char *name : {"_pbSendConfig", "_pbZero", "_pbSendFilter", "_pbFlash"})
        b.find<QPushButton>(name)->click();
    b.find<QLineEdit>("_leCanID")->clear();
    b.find<QPushButton>("_pbSendConfig")->click();
    for (QDoubleSpinBox *box : filterBoxes(b))
        box->setValue(0.25);
    b.find<QDoubleSpinBox>("_sbGraphScale")->setValue(5.0);
    b.clock.advance(25);
    // Replies covering restart, both acknowledgements, BS2 and filters.
    for (const QByteArray &reply : {QByteArray("CUR"), QByteArray("ACKS550"), QByteArray("ACK"),
                                    QByteArray("BS2\x01"), QByteArray("K")})
        b.panel->handleMessage(boardReply(replyId, reply));
    b.panel->handleMessage(dataFrame(kBoardCanId, bytes({0x13, 0x88})));
    b.panel->handleMessage(dataFrame(kBoardCanId + 1, bytes({0x13, 0x88})));
    b.panel->handleMessage(dataFrame(kBoardCanId + 4, bytes({0, 0, 0x02, 0x58})));
    b.panel->handleMessage(dataFrame(kBootloaderRequestId + 1, "OK"));
    QTest::qWait(1100);

    QCOMPARE(b.sentWithKeepAlives(), QStringList());
    QCOMPARE(answer.count(), 0);
    QCOMPARE(flash.count(), 0);
    QCOMPARE(adapter.count(), 0);
    for (int row = 0; row < 7; ++row)
        QCOMPARE(b.series(row)->count(), 0);
    // The graph-scale change to 5 leaves the series at 1.5.
    QCOMPARE(b.series(0)->maximum(), 1.5);
    // The temperature label is never filled.
    QCOMPARE(b.find<QLabel>("_lblTemp")->text(), QString());
}

void tst_CurrentBoardWidget::coolbroBoard()
{
    // Found through "COOLBRO" on 0x012: the serial number is the letters "LBRO", which
    // puts the adapter's identifiers and the bootloader request past 29 bits.
    CurrentBoardBench b({0}, kCoolbroSerial, 0x012);
    QVERIFY(b.opened && b.polling);
    ModalAnswerer answer;
    QList<QString> errors;
    QObject::connect(&b.controller, &CANControl::error, &b.controller,
                     [&errors](int, QString err) {
                         if (err != QLatin1String("OK"))
                             errors << err;
                     });

    b.panel->setDevice(b.record.get());
    // 0x012 is below 0x7FF, so the opening goes out as a standard frame on 0x013.
    QCOMPARE(b.sent(), QStringList{command(0x013, "KZ6PX@P")});
    b.panel->handleMessage(boardReply(0x012, "ACK"));
    QCOMPARE(b.sent(), QStringList{command(0x013, "NEEDSPD")});
    QCOMPARE(b.record->adapter, 1);
    // After ACK the adapter's command identifier is out of range and is reported as
    // kInvalidIdentifier.
    QCOMPARE(b.record->hostToDeviceId(), Device::kInvalidIdentifier);

    // Nothing can reach the board any more, so nothing is tried and nothing is asked;
    // each button says why it does nothing, the keep-alive stays silent.
    b.find<QLineEdit>("_leCanID")->setText("500");
    for (const char *name : {"_pbSendConfig", "_pbZero", "_pbSendFilter", "_pbFlash"})
        b.find<QPushButton>(name)->click();
    // One warning per button, four in all.
    QCOMPARE(answer.count(), 4);
    // Neither reply moves the exchange on, since no request can follow.
    b.panel->handleMessage(boardReply(0x012, QByteArray("BS2") + bytes({1})));
    b.panel->handleMessage(boardReply(Device::kInvalidIdentifier, "CUR"));
    QTest::qWait(1100);

    QCOMPARE(b.sentWithKeepAlives(), QStringList());
    QCOMPARE(answer.count(), 4);
    for (const auto &shown : answer.shown()) {
        QCOMPARE(shown.title, QString("Warning"));
        QCOMPARE(shown.text, QString(kIdentifiersWarning));
    }
    QCOMPARE(b.panel->configurationStep(), CurrentBoardWidget::StepBusSpeedRequested);
    QVERIFY(b.find<QPushButton>("_pbSendConfig")->isEnabled());
    // Every identifier ever written fits in 29 bits.
    for (quint32 id : b.identifiersEverWritten())
        QVERIFY(id <= 0x1FFFFFFF);
    // Delivers any queued error signals before the list is compared.
    QCoreApplication::processEvents();
    QCOMPARE(errors, QList<QString>());

    // Its data frames still plot: the window routes them by the record's identifiers.
    b.clock.advance(25);
    // 0x001 feeds row 4, the channel 5-6 row.
    b.panel->handleMessage(dataFrame(0x001, bytes({0x13, 0x88, 0x13, 0x88})));
    QCOMPARE(b.series(4)->count(), 1);
}

void tst_CurrentBoardWidget::commandsPastTheIdentifierRangeSayWhy_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("canIdText");
    // Send Config tells this before it looks at the field.
    QTest::newRow("Send Config") << "_pbSendConfig" << "500";
    QTest::newRow("Send Config, empty CAN ID") << "_pbSendConfig" << "";
    QTest::newRow("Zero Sensors") << "_pbZero" << "500";
    QTest::newRow("Update Filters") << "_pbSendFilter" << "500";
    QTest::newRow("Update Firmware") << "_pbFlash" << "500";
}

void tst_CurrentBoardWidget::commandsPastTheIdentifierRangeSayWhy()
{
    QFETCH(QString, button);
    QFETCH(QString, canIdText);

    // Found through "COOLBRO": once the adapter is known its identifiers pass 29 bits.
    CurrentBoardBench b({0}, kCoolbroSerial, 0x012);
    QVERIFY(b.opened && b.polling);
    b.panel->setDevice(b.record.get());
    b.panel->handleMessage(boardReply(0x012, "ACK"));
    b.sent();
    // The step after ACK, which the refused command must leave as it is.
    const auto step = b.panel->configurationStep();
    b.find<QLineEdit>("_leCanID")->setText(canIdText);

    ModalAnswerer answer;
    // Ok closes the warning so the click returns.
    answer.next(QMessageBox::Ok);
    b.find<QPushButton>(qPrintable(button))->click();

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.shown().at(0).title, QString("Warning"));
    QCOMPARE(answer.shown().at(0).text, QString(kIdentifiersWarning));
    // The box must carry the warning icon, not just a warning title.
    QCOMPARE(answer.shown().at(0).icon, QMessageBox::Warning);
    QCOMPARE(b.sent(), QStringList());
    QCOMPARE(b.panel->configurationStep(), step);
    QVERIFY(b.find<QPushButton>("_pbSendConfig")->isEnabled());
    QVERIFY(b.find<QPushButton>("_pbZero")->isEnabled());
}

PAVEX_TEST_MAIN(tst_CurrentBoardWidget)
#include "tst_currentboardwidget.moc"
