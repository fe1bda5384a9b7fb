#include "panels/BaroWidget.h"

#include "ui_BaroWidget.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"
#include "devices/Baro.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

namespace {

// The module can send a full set every millisecond; a screen needs far less.
constexpr qint64 kSampleLimitMs = 16;
constexpr qint64 kLabelLimitMs = 60;
constexpr qint64 kRedrawLimitMs = 33;
constexpr double kWindowSeconds = 20.0;

constexpr int kCanModeMask = 0x3;
constexpr int kRateMask = 0x7;

// The module sends on its CAN ID and on the identifiers above it, up to CAN ID + 4 in
// Both mode. All of them must stay standard identifiers.
constexpr quint16 kHighestDataOffset = 4;
constexpr quint16 kHighestCanId = can::kMaxStandardIdentifier - kHighestDataOffset;

// The units of the plotted values: the module's pressures in kPa, its port voltages in V.
QString plottedUnit(bool voltageMode)
{
    return voltageMode ? QStringLiteral("V") : QStringLiteral("kPa");
}

// The readings' texts, for the labels and for the room the labels keep.
QString portText(int port, double value, bool voltageMode, bool bothMode, double volts)
{
    QString text = BaroWidget::tr("Port %1: %2 %3")
                       .arg(port + 1)
                       .arg(value, 0, 'f', 2)
                       .arg(voltageMode ? BaroWidget::tr("V") : BaroWidget::tr("kpa"));
    if (bothMode)
        text += BaroWidget::tr(" %1 V").arg(volts, 0, 'f', 2);
    return text;
}

QString batteryText(double volts) { return BaroWidget::tr("Battery Volt: %1").arg(volts, 0, 'f', 2); }
QString boardTempText(double degrees) { return BaroWidget::tr("Board Temp: %1").arg(degrees, 0, 'f', 2); }

} // namespace

BaroWidget::BaroWidget(CANControl *controller, quint16 sessionKey, QWidget *parent)
    : RecordPanel(controller, sessionKey, parent)
    , m_form(new Ui::BaroWidget)
{
    m_form->setupUi(this);
    setFoldingBox(m_form->_gbConfiguration);
    m_form->_leCanID->setInputMask(panels::canIdInputMask());

    m_portLabels[0] = m_form->_lblPort1;
    m_portLabels[1] = m_form->_lblPort2;
    m_portLabels[2] = m_form->_lblPort3;
    m_portLabels[3] = m_form->_lblPort4;
    m_portLabels[4] = m_form->_lblPort5;
    m_portLabels[5] = m_form->_lblPort6;
    m_portLabels[6] = m_form->_lblPort7;
    m_portLabels[7] = m_form->_lblPort8;
    // Room for the widest readings the module's frames can carry, with a digit to spare.
    for (int port = 0; port < 8; ++port)
        panels::holdLabelSize(m_portLabels[port], portText(port, -888.888, false, true, -888.888));
    panels::holdLabelSize(m_form->_lblBatVolts, batteryText(-888.888));
    panels::holdLabelSize(m_form->_lblBoardTemp, boardTempText(-8888.8));

    installPlots(m_form->_gbLiveData);
    // Ranges are left to the first rescale: they depend on the record's mode.
    panels::addPortTraces(m_plotView, tr("Port %1"), 2);

    // Right under Send Config and Defaults.
    QLayout *controls = m_form->_gbConfiguration->layout();
    installConfirmation(controls, controls->indexOf(m_form->horizontalLayout_4) + 1);

    trackThrottles({&m_lastRedraw, &m_lastTextPass, &m_lastLabelRefresh});
}

BaroWidget::~BaroWidget()
{
    delete m_form;
}

void BaroWidget::setDevice(Baro *record)
{
    m_device = record;
    if (!m_device)
        return;
    showIdentity(*m_device, m_form->_leCanID, m_form->_cmbBaud, m_form->_lblVersion);
    m_form->_cmbCanMode->setCurrentIndex(m_device->canMode);
    m_form->_cmbTransRate->setCurrentIndex(m_device->transmitRateIndex);
    rescalePlots();
}

void BaroWidget::rescalePlots()
{
    if (!m_device)
        return;
    double min = 0.0;
    double max = 5.0;
    if (m_device->canMode != Baro::VoltageMode) {
        const double scale = m_form->_sbGraphScale->value();
        min = -scale;
        max = scale;
    }
    for (int port = 0; port < 8; ++port)
        panels::rescaleTrace(m_plotView->plot(port), min, max);
    m_plotView->alignAxes();
    m_plotView->refresh();
    m_plotView->update();
}

void BaroWidget::updateReadings()
{
    if (!m_device)
        return;
    const qint64 nowMs = m_clock.elapsedMs();
    const double t = panels::toSeconds(nowMs);

    if (m_lastTextPass.hasPassed(nowMs, kSampleLimitMs)) {
        const bool voltageMode = m_device->canMode == Baro::VoltageMode;
        const bool bothMode = m_device->canMode == Baro::BothMode;
        const bool refreshLabels = m_lastLabelRefresh.hasPassed(nowMs, kLabelLimitMs) && isVisible();
        if (m_live)
            m_plottedUnits.note(t, plottedUnit(voltageMode));
        for (int port = 0; port < 8; ++port) {
            const double value = voltageMode ? m_device->voltage[port] : m_device->pressure[port];
            if (m_live)
                m_plotView->plot(port)->addSample(0, t, value, true);
            if (!refreshLabels)
                continue;
            m_portLabels[port]->setText(portText(port, value, voltageMode, bothMode, m_device->voltage[port]));
        }
        if (refreshLabels) {
            m_form->_lblBatVolts->setText(batteryText(m_device->batteryVoltage));
            m_form->_lblBoardTemp->setText(boardTempText(m_device->boardTemperature));
            m_lastLabelRefresh.set(nowMs);
        }
        m_lastTextPass.set(nowMs);
    }

    if (m_lastRedraw.hasPassed(nowMs, kRedrawLimitMs)) {
        if (m_live) {
            m_plotView->trimBefore(t - kWindowSeconds);
            m_plottedUnits.forgetBefore(oldestPlottedTime());
            m_plotView->setTimeRange(t - kWindowSeconds, t, false);
            // Drawing a hidden tab's eight rows costs as much as a shown one's and
            // nobody sees it; showEvent draws the plots afresh when the tab comes up.
            if (isVisible()) {
                m_plotView->refresh();
                m_plotView->update();
            }
        }
        m_lastRedraw.set(nowMs);
    }
}

panels::ReadingsTable BaroWidget::readings(panels::ReadingsSpan span) const
{
    // With nothing plotted the header names what the next samples would be.
    const QString unit = m_device ? plottedUnit(m_device->canMode == Baro::VoltageMode)
                                  : m_plottedUnits.lastUnit();
    return panels::mergeReadings(m_plottedUnits.splitByUnit(
        plottedSeries(span), unit.isEmpty() ? plottedUnit(false) : unit));
}

void BaroWidget::on__pbDefaults_clicked()
{
    m_form->_leCanID->setText(QStringLiteral("430"));
    m_form->_cmbCanMode->setCurrentIndex(Baro::PressureMode);
    m_form->_cmbTransRate->setCurrentIndex(2);
}

void BaroWidget::on__sbGraphScale_valueChanged(double)
{
    if (m_device && m_device->canMode != Baro::VoltageMode)
        rescalePlots();
}

void BaroWidget::on__pbSetBaud_clicked()
{
    changeBitRate(Baro::kCommandId, m_form->_cmbBaud->currentIndex());
}

void BaroWidget::on__pbSendConfig_clicked()
{
    quint16 canId = 0;
    if (!readCanId(m_form->_leCanID->text(), &canId))
        return;
    if (canId > kHighestCanId) {
        panels::runBox(this, QMessageBox::Warning, tr("Warning"),
                       tr("The highest CAN ID this module can use is %1.")
                           .arg(QString::number(kHighestCanId, 16).toUpper()),
                       QMessageBox::Ok);
        return;
    }
    const quint8 canMode = quint8(panels::comboValueOr(m_form->_cmbCanMode->currentIndex(),
                                                       m_device->canMode, kCanModeMask));
    const quint8 rateIndex = quint8(panels::comboValueOr(
        m_form->_cmbTransRate->currentIndex(), m_device->transmitRateIndex, kRateMask));
    // The module sends on its CAN ID and the two after it, or four in Both mode.
    const quint16 lastId = quint16(canId + (canMode == Baro::BothMode ? 4 : 2));
    if (!identifiersCleared(canId, lastId))
        return;
    m_device->canId = canId;
    m_device->canMode = canMode;
    m_device->transmitRateIndex = rateIndex;

    panels::sendToBus(m_controller, m_device->configurationCommand(m_sessionKey));

    // The discovery reply carries all three: taken once it shows them.
    const quint8 flag = m_device->configFlag;
    awaitDiscoveryReply(canId, m_form->_cmbCanMode->itemText(canMode),
                        [canId, canMode, rateIndex, flag](const Baro &reply) {
                            return reply.canId == canId && reply.canMode == canMode
                                && reply.transmitRateIndex == rateIndex
                                && reply.configFlag == flag;
                        });

    rescalePlots();
}

const Device *BaroWidget::boundRecord() const
{
    return m_device;
}

QVector<panels::ConfigField> BaroWidget::configurationFields() const
{
    using namespace panels::configfile;
    return {identifierField(QStringLiteral("canId"), tr("CAN ID"), m_form->_leCanID, kHighestCanId),
            comboField(QStringLiteral("canMode"), tr("CAN Mode"), m_form->_cmbCanMode),
            comboField(QStringLiteral("transmitRate"), tr("Transmit Rate"), m_form->_cmbTransRate)};
}

void BaroWidget::on__chkLiveTrace_toggled(bool checked)
{
    m_live = checked;
}
