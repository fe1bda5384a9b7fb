#include "panels/CurrentBoardWidget.h"

#include "ui_CurrentBoardWidget.h"

#include "can/Bytes.h"
#include "can/CANControl.h"
#include "can/CANMessage.h"
#include "devices/CurrentBoard.h"
#include "panels/PanelSupport.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

#include <QColor>
#include <QDoubleSpinBox>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <cstring>

Q_LOGGING_CATEGORY(lcCurrentBoardPanel, "pavex.panels.currentboard")

namespace {

constexpr int kChannelRows = 6;
constexpr int kCpuLoadRow = 6;
constexpr int kKeepAliveMs = 500;
constexpr double kSampleInterval = 0.016;
constexpr double kRedrawInterval = 0.033;
constexpr double kWindowSeconds = 10.0;

const char kEnterConfiguration[8] = "KZ6PX@P";
const char kBusSpeedRequest[8] = "NEEDSPD";
const char kCanIdRequest[8] = "NEEDCAN";
const char kFilterRequest[8] = "FILT3R$";
const char kKeepAlive[8] = "KEEPALV";
const char kWriteAndReset[8] = "RESETCB";

const QColor kCpuLoadColour(33, 120, 140);

double channelCurrent(const quint8 *data, int at)
{
    return can::bigEndian16(data + at) / 5000.0 - 1.0;
}

// The board temperature's text, for the label and for the room it keeps.
QString temperatureText(double degrees) { return CurrentBoardWidget::tr("Temp: %1").arg(degrees, 0, 'f', 1); }

} // namespace

CurrentBoardWidget::CurrentBoardWidget(CANControl *controller, quint16 sessionKey,
                                       QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::CurrentBoardWidget)
    , m_sessionKey(sessionKey)
    , m_controller(controller)
{
    m_ui->setupUi(this);
    panels::holdLabelSize(m_ui->_lblTemp, temperatureText(-3316.8));
    m_ui->_cmbS550->hide();
    m_ui->_leCanID->setInputMask(panels::canIdInputMask());
    m_step = StepStart;

    m_keepAlive = new QTimer(this);
    m_keepAlive->setInterval(kKeepAliveMs);
    connect(m_keepAlive, &QTimer::timeout, this, &CurrentBoardWidget::onKeepAliveTimer);
    m_keepAlive->start();

    m_plotStamp = now();
    m_redrawStamp = m_plotStamp;

    m_plotView = new vlp::PlotView(this);
    m_liveDataLayout = panels::installPlotView(m_ui->_gbLiveData, m_plotView);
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

void CurrentBoardWidget::setClockSource(panels::PanelClock::Source source)
{
    m_clock.setSource(std::move(source));
    m_plotStamp = now();
    m_redrawStamp = m_plotStamp;
}

void CurrentBoardWidget::detach()
{
    setDevice(nullptr);
}

void CurrentBoardWidget::setDevice(CurrentBoard *record)
{
    m_device = record;
    if (!record) {
        stopKeepAlive();
        return;
    }
    if (m_step == StepStart)
        sendCommand(kEnterConfiguration);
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

    // The board's words and numbers are read from a copy whose bytes past the
    // frame's length are zero, whoever built the frame.
    quint8 data[8] = {};
    std::memcpy(data, frame.data, qMin<size_t>(frame.length, sizeof data));

    const quint32 id = frame.id;
    const quint32 base = m_device->canId;
    const quint32 replyId = m_device->deviceToHostId();
    const quint32 bootloaderId = m_device->bootloaderRequestId();

    if (can::fitsOnWire(replyId) && id == replyId) {
        if (frame.checksumOk())
            handleReply(data);
    } else if (id == base) {
        plotChannels(data);
    } else if (id == base + 1) {
        plotChannelsFiveAndSix(data);
    } else if (id == base + 4) {
        showStatus(data);
    } else if (can::fitsOnWire(bootloaderId) && id == bootloaderId + 1) {
        enterFlashMode();
    }
}

void CurrentBoardWidget::handleReply(const quint8 *data)
{
    if (can::startsWith(data, "CUR")) {
        m_step = StepStart;
        sendCommand(kEnterConfiguration);
    } else if (can::startsWith(data, "ACK")) {
        handleAck(data);
    } else if (can::startsWith(data, "BUS")) {
        m_device->bitRateIndex = data[3] == 8 ? 2 : 1;
        m_device->transmitRate = data[4];
        m_device->firmwareVersion = float(can::bigEndian16(data + 5) / 100.0);
        m_ui->_cmbBaud->setCurrentIndex(m_device->bitRateIndex - 1);
        m_ui->_lblVersion->setText(
            tr("Version: %1").arg(double(m_device->firmwareVersion), 0, 'f', 2));
        m_ui->_sbTransmitRate->setValue(m_device->transmitRate);
    } else if (can::startsWith(data, "BS2")) {
        m_device->sampleBlockTx = data[3] & 0x01;
        m_ui->_chkADCBlock->setChecked(m_device->sampleBlockTx != 0);
        m_step = StepCanIdRequested;
        if (isS550()) {
            m_reportedS550Type = quint8(data[3] >> 5);
            m_ui->_cmbS550->setCurrentIndex(m_reportedS550Type);
        }
        sendCommand(kCanIdRequest);
    } else if (can::startsWith(data, "CAND")) {
        m_device->canId = can::bigEndian16(data + 4);
        m_ui->_leCanID->setText(panels::canIdFieldText(m_device->canId));
        m_step = StepFiltersRequested;
        sendCommand(kFilterRequest);
    } else if (can::startsWith(data, "K")) {
        m_device->setFiltersFromFrame(data);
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
    }
}

void CurrentBoardWidget::handleAck(const quint8 *data)
{
    switch (m_step) {
    case StepStart:
        // Still on the announcement's identifiers: the adapter is learnt just below.
        sendCommand(kBusSpeedRequest);
        m_step = StepBusSpeedRequested;
        if (can::startsWith(data + 3, "S550")) {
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
            sendCommand(kWriteAndReset);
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

void CurrentBoardWidget::plotChannels(const quint8 *data)
{
    const double t = now();
    if (t - m_plotStamp > kSampleInterval && m_ui->_chkLiveTrace->isChecked()) {
        for (int i = 0; i < 4; ++i)
            m_plotView->plot(i)->addSample(0, t, channelCurrent(data, 2 * i), true);
    }
}

void CurrentBoardWidget::plotChannelsFiveAndSix(const quint8 *data)
{
    const double t = now();
    const bool live = m_ui->_chkLiveTrace->isChecked();

    if (!live) {
        m_plotStamp = t;
    } else if (t - m_plotStamp > kSampleInterval) {
        m_plotView->plot(4)->addSample(0, t, channelCurrent(data, 0), true);
        m_plotView->plot(5)->addSample(0, t, channelCurrent(data, 2), true);
        m_plotView->plot(kCpuLoadRow)->addSample(0, t, double(m_device->cpuLoad), true);
        m_plotStamp = t;
    }

    if (!live) {
        m_redrawStamp = t;
    } else if (t - m_redrawStamp > kRedrawInterval) {
        // A hidden tab still lets go of what has left its window, or it would hold
        // every sample of the hours it spends behind another tab. Only the drawing
        // waits: nobody sees it, and showEvent draws the plots afresh.
        m_plotView->trimBefore(m_plotStamp - kWindowSeconds);
        m_plotView->setTimeRange(m_plotStamp - kWindowSeconds, m_plotStamp, false);
        if (m_plotView->isVisible()) {
            m_plotView->refresh();
            m_plotView->update();
        }
        m_redrawStamp = t;
    }
}

void CurrentBoardWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_plotView->refresh();
    m_plotView->update();
}

void CurrentBoardWidget::showStatus(const quint8 *data)
{
    m_device->temperature = float(can::bigEndian16(data + 2) / 10.0 - 40.0);
    m_device->cpuLoad = float(can::bigEndian16(data + 6) / 100.0);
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

    quint8 blockSetting = m_ui->_chkADCBlock->isChecked() ? 0x01 : 0x00;
    if (isS550()) {
        // A type the combo box has no item for goes back as the board reported it.
        const int index = m_ui->_cmbS550->currentIndex();
        const quint8 type = index >= 0 ? quint8(index) : m_reportedS550Type;
        blockSetting |= quint8((type & 0x07) << 5);
    }
    CANMessage block = CANMessage::make(quint32(m_device->canId) + 2);
    block.length = 4;
    const quint8 blockBytes[4] = {'A', 'D', 'C', blockSetting};
    block.setData(blockBytes, 4);
    send(block);
    m_device->sampleBlockTx = m_ui->_chkADCBlock->isChecked() ? 1 : 0;

    CANMessage config = CANMessage::make(m_device->hostToDeviceId());
    const quint8 configBytes[7] = {
        'C', 'F', 'G', quint8(newId >> 8), quint8(newId & 0xFF),
        quint8(m_ui->_cmbBaud->currentIndex() + 1), quint8(m_ui->_sbTransmitRate->value()),
    };
    config.setData(configBytes, 7);
    config.setChecksum();
    send(config);

    m_device->canId = newId;
    m_step = StepConfigurationSent;
    setSendButtonsEnabled(false);
}

void CurrentBoardWidget::on__pbZero_clicked()
{
    if (!canCommandOrSayWhy())
        return;
    CANMessage zero = CANMessage::make(m_device->hostToDeviceId());
    const quint8 bytes[7] = {
        'Z', 'E', 'R', 0, quint8(m_sessionKey >> 8), quint8(m_sessionKey & 0xFF), 0,
    };
    zero.setData(bytes, 7);
    zero.setChecksum();
    send(zero);
    m_step = StepZeroSent;
    setSendButtonsEnabled(false);
}

void CurrentBoardWidget::on__pbSendFilter_clicked()
{
    if (!canCommandOrSayWhy())
        return;
    CANMessage filters = CANMessage::make(m_device->hostToDeviceId());
    filters.data[0] = 'K';
    for (int i = 0; i < kChannelRows; ++i)
        filters.data[i + 1] = quint8(qBound(0, m_device->filterWireValue(i), 255));
    filters.setChecksum();
    send(filters);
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
        sendCommand(kKeepAlive);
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

void CurrentBoardWidget::sendCommand(const char (&text)[8])
{
    if (m_device)
        sendCommandTo(m_device->hostToDeviceId(), text);
}

void CurrentBoardWidget::sendCommandTo(quint32 id, const char (&text)[8])
{
    CANMessage msg = CANMessage::make(id);
    msg.setData(reinterpret_cast<const quint8 *>(text), 7);
    msg.setChecksum();
    send(msg);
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
