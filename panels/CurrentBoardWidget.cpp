#include "panels/CurrentBoardWidget.h"

#include "ui_CurrentBoardWidget.h"

#include "can/Bytes.h"
#include "can/CANControl.h"
#include "can/CANMessage.h"
#include "panels/PanelSupport.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

#include <QColor>
#include <QDoubleSpinBox>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <array>
#include <memory>

Q_LOGGING_CATEGORY(lcCurrentBoardPanel, "pavex.panels.currentboard")

namespace {

constexpr int kChannelRows = 6;
constexpr int kCpuLoadRow = 6;
constexpr int kKeepAliveMs = 500;
// A sample or a redraw is taken only when more than this has passed since the last.
constexpr qint64 kSampleLimitMs = 16;
constexpr qint64 kRedrawLimitMs = 33;
constexpr double kWindowSeconds = 10.0;

const QColor kCpuLoadColour(33, 120, 140);

// The board temperature's text, for the label and for the room it keeps.
QString temperatureText(double degrees) { return CurrentBoardWidget::tr("Temp: %1").arg(degrees, 0, 'f', 1); }

} // namespace

CurrentBoardWidget::CurrentBoardWidget(CANControl *controller, quint16 sessionKey,
                                       QWidget *parent)
    : RecordPanel(controller, sessionKey, parent)
    , m_ui(new Ui::CurrentBoardWidget)
{
    m_ui->setupUi(this);
    // On a row of its own under the configuration's buttons.
    installConfirmation(m_ui->_gbConfiguration->layout());
    panels::holdLabelSize(m_ui->_lblTemp, temperatureText(-3316.8));
    m_ui->_cmbS550->hide();
    m_ui->_leCanID->setInputMask(panels::canIdInputMask());
    m_step = StepStart;

    m_keepAlive = new QTimer(this);
    m_keepAlive->setInterval(kKeepAliveMs);
    connect(m_keepAlive, &QTimer::timeout, this, &CurrentBoardWidget::onKeepAliveTimer);
    m_keepAlive->start();

    trackThrottles({&m_plotStamp, &m_redrawStamp});

    installPlots(m_ui->_gbLiveData);
    m_plotView->setKeyToggleEnabled(false);

    for (int i = 0; i < kChannelRows; ++i) {
        m_plotView->addPlot();
        vlp::PlotItem *row = m_plotView->plot(i);
        row->addSeries();
        row->setSeriesRange(0, m_ui->_sbScaleMin->value(), m_ui->_sbGraphScale->value());
        row->setSeriesDecimals(0, 3);
        row->setSeriesColor(0, panels::tracePalette().at(i));
        row->setGridLines(3, 1);
        row->setSeriesLabel(0, tr("Channel %1").arg(i + 1));
        row->selectAxisSeries(0);
        row->setMargin(8.0);
        row->layoutLabels();
    }

    m_plotView->addPlot();
    vlp::PlotItem *cpu = m_plotView->plot(kCpuLoadRow);
    cpu->addSeries();
    cpu->setSeriesRange(0, 0.0, 100.0);
    cpu->setSeriesDecimals(0, 1);
    cpu->setGridLines(3, 1);
    cpu->setSeriesLabel(0, tr("CPU Load"));
    cpu->selectAxisSeries(0);
    cpu->setMargin(8.0);
    cpu->setSeriesColor(0, kCpuLoadColour);
    cpu->layoutLabels();

    m_plotView->alignAxes();
    m_plotView->setTimeAxisVisible(false);
    m_plotView->setLineWidth(1.0);
}

CurrentBoardWidget::~CurrentBoardWidget()
{
    delete m_ui;
}

void CurrentBoardWidget::setDevice(CurrentBoard *record)
{
    m_device = record;
    if (!record) {
        stopKeepAlive();
        return;
    }
    if (m_step == StepStart)
        sendCommand(CurrentBoard::EnterConfiguration);
    emit setSerialNumberChanged(int(record->serialNumber));
}

void CurrentBoardWidget::stopKeepAlive()
{
    m_keepAlive->stop();
}

bool CurrentBoardWidget::isS550() const
{
    return m_device && m_device->adapter == CurrentBoard::S550Adapter;
}

void CurrentBoardWidget::handleMessage(const CANMessage &frame)
{
    if (!m_device)
        return;

    switch (m_device->frameKind(frame.id)) {
    case CurrentBoard::Frame::Reply: handleReply(CurrentBoard::readReply(frame)); break;
    case CurrentBoard::Frame::ChannelsOneToFour:
        moduleReplied(frame);
        plotChannels(frame);
        break;
    case CurrentBoard::Frame::ChannelsFiveAndSix:
        moduleReplied(frame);
        plotChannelsFiveAndSix(frame);
        break;
    case CurrentBoard::Frame::Status: showStatus(frame); break;
    case CurrentBoard::Frame::FlashMode: enterFlashMode(); break;
    case CurrentBoard::Frame::Other: break;
    }
}

void CurrentBoardWidget::handleReply(const CurrentBoard::Reply &reply)
{
    switch (reply.kind) {
    case CurrentBoard::Reply::Announcement:
        m_step = StepStart;
        sendCommand(CurrentBoard::EnterConfiguration);
        break;
    case CurrentBoard::Reply::Acknowledgement:
        handleAck(reply.s550);
        break;
    case CurrentBoard::Reply::BusSettings:
        m_device->bitRateIndex = reply.bitRateIndex;
        m_device->transmitRate = reply.transmitRate;
        m_device->firmwareVersion = reply.firmwareVersion;
        m_ui->_cmbBaud->setCurrentIndex(m_device->bitRateIndex - 1);
        m_ui->_lblVersion->setText(
            tr("Version: %1").arg(double(m_device->firmwareVersion), 0, 'f', 2));
        m_ui->_sbTransmitRate->setValue(m_device->transmitRate);
        break;
    case CurrentBoard::Reply::BlockSetting:
        m_device->sampleBlockTx = reply.sampleBlockTx;
        m_ui->_chkADCBlock->setChecked(m_device->sampleBlockTx != 0);
        m_step = StepCanIdRequested;
        if (isS550()) {
            m_reportedS550Type = reply.s550Type;
            m_ui->_cmbS550->setCurrentIndex(m_reportedS550Type);
        }
        sendCommand(CurrentBoard::CanIdRequest);
        break;
    case CurrentBoard::Reply::CanIdentifier:
        m_device->canId = reply.canId;
        m_ui->_leCanID->setText(panels::canIdFieldText(m_device->canId));
        m_step = StepFiltersRequested;
        sendCommand(CurrentBoard::FilterRequest);
        break;
    case CurrentBoard::Reply::Filters: {
        m_device->setFiltersFromWire(reply.filterWire);
        QDoubleSpinBox *const boxes[kChannelRows] = {
            m_ui->_sbCh1, m_ui->_sbCh2, m_ui->_sbCh3, m_ui->_sbCh4, m_ui->_sbCh5, m_ui->_sbCh6,
        };
        // The record keeps what the form shows, so that Update Filters sends what the
        // technician sees. A box already showing its maximum emits nothing for a value
        // past it, so the record is not left to the boxes' slots.
        for (int i = 0; i < kChannelRows && m_device; ++i) {
            boxes[i]->setValue(m_device->filter(i));
            if (m_device)
                m_device->setFilter(i, float(boxes[i]->value()));
        }
        // The read-out may have restarted (a "CUR") while a command awaited its
        // acknowledgement; the buttons that command greyed out work again now.
        m_step = StepIdle;
        setSendButtonsEnabled(true);
        break;
    }
    case CurrentBoard::Reply::Unknown:
        break;
    }
}

void CurrentBoardWidget::handleAck(bool s550)
{
    switch (m_step) {
    case StepStart:
        // Still on the announcement's identifiers: the adapter is learnt just below.
        sendCommand(CurrentBoard::BusSpeedRequest);
        m_step = StepBusSpeedRequested;
        if (s550) {
            m_device->adapter = CurrentBoard::S550Adapter;
            switchToS550();
        } else {
            m_device->adapter = CurrentBoard::StandardBoard;
        }
        break;
    case StepConfigurationSent:
    case StepFiltersSent:
    case StepZeroSent: {
        m_step = StepIdle;
        // The box runs a nested event loop: the window may remove the record, or
        // the whole tab, before it returns.
        QPointer<CurrentBoardWidget> alive(this);
        const bool yes = askYesNo(
            tr("Reset"),
            tr("Device has updated the configuration, write it to flash and reset the device?"));
        if (!alive)
            return;
        if (yes && canCommand())
            sendCommand(CurrentBoard::WriteAndReset);
        setSendButtonsEnabled(true);
        break;
    }
    default:
        break;
    }
}

void CurrentBoardWidget::switchToS550()
{
    m_ui->_cmbS550->show();
    m_ui->_leCanID->setEnabled(false);
    m_ui->_cmbBaud->setEnabled(false);
    m_ui->_sbTransmitRate->setEnabled(false);
    m_ui->gbFilters->setTitle(tr("Filters (ms): "));

    // The adapter's filters are whole milliseconds. The boxes still emit while the
    // panel is blocked, so the channel slots store 5 ms in the record; nothing is
    // sent until the user asks for it.
    const bool wasBlocked = blockSignals(true);
    QDoubleSpinBox *const boxes[kChannelRows] = {
        m_ui->_sbCh1, m_ui->_sbCh2, m_ui->_sbCh3, m_ui->_sbCh4, m_ui->_sbCh5, m_ui->_sbCh6,
    };
    for (QDoubleSpinBox *box : boxes) {
        // Three decimals are the standard board's wire step of 0.005; the adapter's
        // whole milliseconds keep the two its boxes always showed.
        box->setDecimals(2);
        box->setSingleStep(0.05);
        box->setRange(0.0, 200.0);
        box->setValue(5.0);
    }
    blockSignals(wasBlocked);
    emit adapterChanged();
}

void CurrentBoardWidget::plotChannels(const CANMessage &frame)
{
    const qint64 nowMs = m_clock.elapsedMs();
    if (m_plotStamp.hasPassed(nowMs, kSampleLimitMs) && m_ui->_chkLiveTrace->isChecked()) {
        const double t = panels::toSeconds(nowMs);
        const std::array<double, 4> currents = CurrentBoard::readCurrents(frame);
        for (int i = 0; i < 4; ++i)
            m_plotView->plot(i)->addSample(0, t, currents[size_t(i)], true);
    }
}

void CurrentBoardWidget::plotChannelsFiveAndSix(const CANMessage &frame)
{
    const qint64 nowMs = m_clock.elapsedMs();
    const double t = panels::toSeconds(nowMs);
    const bool live = m_ui->_chkLiveTrace->isChecked();

    if (!live) {
        m_plotStamp.set(nowMs);
    } else if (m_plotStamp.hasPassed(nowMs, kSampleLimitMs)) {
        const std::array<double, 4> currents = CurrentBoard::readCurrents(frame);
        m_plotView->plot(4)->addSample(0, t, currents[0], true);
        m_plotView->plot(5)->addSample(0, t, currents[1], true);
        m_plotView->plot(kCpuLoadRow)->addSample(0, t, double(m_device->cpuLoad), true);
        m_plotStamp.set(nowMs);
    }

    if (!live) {
        m_redrawStamp.set(nowMs);
    } else if (m_redrawStamp.hasPassed(nowMs, kRedrawLimitMs)) {
        // A hidden tab still lets go of what has left its window, or it would hold
        // every sample of the hours it spends behind another tab. Only the drawing
        // waits: nobody sees it, and showEvent draws the plots afresh.
        const double newest = m_plotStamp.seconds();
        m_plotView->trimBefore(newest - kWindowSeconds);
        m_plotView->setTimeRange(newest - kWindowSeconds, newest, false);
        if (m_plotView->isVisible()) {
            m_plotView->refresh();
            m_plotView->update();
        }
        m_redrawStamp.set(nowMs);
    }
}


panels::ReadingsTable CurrentBoardWidget::readings(panels::ReadingsSpan span) const
{
    // The channels in amperes; the CPU load in percent of the board's processor.
    QStringList units;
    for (int i = 0; i < kChannelRows; ++i)
        units << QStringLiteral("A");
    units << QStringLiteral("%");
    return plottedReadings(span, units);
}

void CurrentBoardWidget::showStatus(const CANMessage &frame)
{
    m_device->readStatus(frame);
    m_ui->_lblTemp->setText(temperatureText(double(m_device->temperature)));
}

void CurrentBoardWidget::enterFlashMode()
{
    m_device->routingSuspended = true;
    setDevice(nullptr);
    stopKeepAlive();
    emit flashMode();
}

void CurrentBoardWidget::on__pbSendConfig_clicked()
{
    if (!canCommandOrSayWhy())
        return;

    quint16 newId = 0;
    if (!panels::parseCanId(m_ui->_leCanID->text(), &newId)) {
        showWarning(tr("Warning"),
                    tr("CAN ID must be in hexidecimal format. IE: 0x500 would be input as 500 "
                       "in the text field."));
        return;
    }

    // The board's channels go out on the CAN ID and the one after it, its status on
    // the CAN ID + 4.
    if (!identifiersFreeOrAccepted(newId, quint32(newId) + 4, m_device))
        return;
    // The combo box lists 1M and 500K, the board's rates 1 and 2 (0 until it has
    // told its own); the measuring modules count 1M as 3 and 500K as 2.
    const int boardRate = m_ui->_cmbBaud->currentIndex() + 1;
    const bool leavesBus = m_device && m_device->bitRateIndex != 0
        && boardRate != m_device->bitRateIndex;
    if (leavesBus && !acceptsLeavingBus(4 - boardRate))
        return;
    // The board may have gone, or its identifiers changed, while a question was open.
    if (!canCommand())
        return;

    const bool blockTx = m_ui->_chkADCBlock->isChecked();
    // A type the combo box has no item for goes back as the board reported it.
    const int s550Index = m_ui->_cmbS550->currentIndex();
    const quint8 s550Type = s550Index >= 0 ? quint8(s550Index) : m_reportedS550Type;
    send(m_device->sampleBlockCommand(blockTx, s550Type));
    m_device->sampleBlockTx = blockTx ? 1 : 0;

    send(m_device->configurationCommand(newId, boardRate, m_ui->_sbTransmitRate->value()));

    const bool sameId = m_device->canId == newId;
    m_device->canId = newId;
    m_step = StepConfigurationSent;
    setSendButtonsEnabled(false);

    if (leavesBus) {
        noteBitRateSent(4 - boardRate);
    } else if (panels::ConfigConfirmation *line = confirmation()) {
        // The board tells its settings only in the read-out after a reset; its channels
        // on the new CAN ID and the one after it show that it took a new identifier (a
        // board still on the old one sends on at most one of the two). On the same CAN
        // ID they show only that the board is still there.
        auto seen = std::make_shared<std::array<bool, 2>>();
        line->await(
            newId, QString(),
            [newId, seen](const CANMessage &frame) {
                if (frame.id == newId || frame.id == quint32(newId) + 1)
                    (*seen)[frame.id - newId] = true;
                return (*seen)[0] && (*seen)[1];
            },
            sameId);
    }
}

const Device *CurrentBoardWidget::boundRecord() const
{
    // Until the read-out has ended the form does not show the board's values, and
    // while a command awaits its acknowledgement Send Config is greyed out.
    return m_step == StepIdle ? m_device : nullptr;
}

QVector<panels::ConfigField> CurrentBoardWidget::configurationFields() const
{
    using namespace panels::configfile;
    panels::ConfigField blockTx;
    blockTx.key = QStringLiteral("sampleBlockTx");
    blockTx.label = tr("Sample Block TX");
    blockTx.max = 1;
    blockTx.read = [this] { return m_ui->_chkADCBlock->isChecked() ? 1 : 0; };
    blockTx.write = [this](int on) { m_ui->_chkADCBlock->setChecked(on != 0); };
    // The S550 adapter's identifier, bit rate and rate are fixed by the car; its type
    // is what it takes instead.
    if (isS550())
        return {comboField(QStringLiteral("s550Type"), tr("S550 Type"), m_ui->_cmbS550), blockTx};
    // Channels on CAN ID and CAN ID + 1, the status on CAN ID + 4.
    return {identifierField(QStringLiteral("canId"), tr("CAN ID"), m_ui->_leCanID,
                            can::kMaxStandardIdentifier - 4),
            comboField(QStringLiteral("bitRate"), tr("Baud"), m_ui->_cmbBaud),
            spinField(QStringLiteral("transmitRate"), tr("Transmit Rate"), m_ui->_sbTransmitRate),
            blockTx};
}

void CurrentBoardWidget::on__pbZero_clicked()
{
    if (!canCommandOrSayWhy())
        return;
    send(m_device->zeroCommand(m_sessionKey));
    m_step = StepZeroSent;
    setSendButtonsEnabled(false);
}

void CurrentBoardWidget::on__pbSendFilter_clicked()
{
    if (!canCommandOrSayWhy())
        return;
    send(m_device->filtersCommand());
    m_step = StepFiltersSent;
}

void CurrentBoardWidget::on__sbCh1_valueChanged(double value)
{
    if (m_device)
        m_device->setFilter(0, float(value));
}

void CurrentBoardWidget::on__sbCh2_valueChanged(double value)
{
    if (m_device)
        m_device->setFilter(1, float(value));
}

void CurrentBoardWidget::on__sbCh3_valueChanged(double value)
{
    if (m_device)
        m_device->setFilter(2, float(value));
}

void CurrentBoardWidget::on__sbCh4_valueChanged(double value)
{
    if (m_device)
        m_device->setFilter(3, float(value));
}

void CurrentBoardWidget::on__sbCh5_valueChanged(double value)
{
    if (m_device)
        m_device->setFilter(4, float(value));
}

void CurrentBoardWidget::on__sbCh6_valueChanged(double value)
{
    if (m_device)
        m_device->setFilter(5, float(value));
}

void CurrentBoardWidget::on__pbFlash_clicked()
{
    if (!m_device)
        return;
    // Asking is pointless when the request could not go out.
    if (!can::fitsOnWire(m_device->bootloaderRequestId())) {
        qCDebug(lcCurrentBoardPanel) << "no flash mode: serial number" << m_device->serialNumber
                                     << "puts the bootloader request past 29 bits";
        sayIdentifiersDoNotFit();
        return;
    }
    QPointer<CurrentBoardWidget> alive(this);
    const bool yes = askYesNo(tr("Confirm"), tr("Enter flash mode to update firmware?"));
    if (!alive || !yes || !m_device)
        return;
    emit firmwareUpdateStarting();
    if (!alive || !m_device)
        return;
    sendBootloaderRequest(m_device->bootloaderRequestId(), m_controller);
}

void CurrentBoardWidget::on__sbScaleMin_valueChanged(double value)
{
    if (m_device && m_ui->_sbGraphScale->value() > value)
        setRowsRange(value, m_ui->_sbGraphScale->value());
}

void CurrentBoardWidget::on__sbGraphScale_valueChanged(double value)
{
    if (m_device && value > m_ui->_sbScaleMin->value())
        setRowsRange(m_ui->_sbScaleMin->value(), value);
}

void CurrentBoardWidget::onKeepAliveTimer()
{
    // A board whose identifiers do not fit cannot be kept alive; say nothing twice
    // a second about it.
    if (canCommand())
        sendCommand(CurrentBoard::KeepAlive);
}

bool CurrentBoardWidget::canCommand() const
{
    return m_device && can::fitsOnWire(m_device->hostToDeviceId());
}

bool CurrentBoardWidget::canCommandOrSayWhy()
{
    if (!m_device)
        return false;
    if (canCommand())
        return true;
    sayIdentifiersDoNotFit();
    return false;
}

void CurrentBoardWidget::sayIdentifiersDoNotFit()
{
    showWarning(tr("Warning"),
                tr("This board's serial number puts its identifiers past the 29-bit range, "
                   "so the command cannot be sent."));
}

void CurrentBoardWidget::sendCommand(CurrentBoard::Command command)
{
    if (m_device)
        send(m_device->command(command));
}

void CurrentBoardWidget::send(const CANMessage &msg)
{
    if (!m_controller)
        return;
    // The bus refuses such a frame, and a refused write ends the connection.
    if (!can::fitsOnWire(msg.id)) {
        qCDebug(lcCurrentBoardPanel) << "not sent: identifier" << Qt::hex << msg.id
                                     << "does not fit in 29 bits";
        return;
    }
    m_controller->send(-1, msg);
}

bool CurrentBoardWidget::askYesNo(const QString &title, const QString &text)
{
    return panels::runBox(this, QMessageBox::Information, title, text,
                          QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void CurrentBoardWidget::showWarning(const QString &title, const QString &text)
{
    panels::runBox(this, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void CurrentBoardWidget::setRowsRange(double min, double max)
{
    for (int i = 0; i < kChannelRows; ++i) {
        vlp::PlotItem *row = m_plotView->plot(i);
        row->setSeriesRange(0, min, max);
        row->updateAxisWidth();
    }
}

void CurrentBoardWidget::setSendButtonsEnabled(bool enabled)
{
    m_ui->_pbSendConfig->setEnabled(enabled);
    m_ui->_pbZero->setEnabled(enabled);
}
