#include "panels/KV8TabWidget.h"

#include "ui_KV8TabWidget.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"
#include "devices/KV8.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

#include <QSignalBlocker>

#include <algorithm>

namespace {

constexpr qint64 kSampleLimitMs = 25;
constexpr qint64 kRedrawLimitMs = 60;
constexpr double kWindowSeconds = 30.0;

constexpr int kModeCount = 6;
// The E888 modes talk on fixed identifiers, so the field shows those and is locked.
constexpr quint8 kLastE888Mode = KV8::kLastE888Mode;
const char *const kE888CanIds[] = {"f0", "f4", "f8", "fc"};

constexpr double kMillivoltsMax = 5000.0;

// The output modes as the confirmation line names them.
QString modeName(quint8 outputMode)
{
    if (outputMode <= kLastE888Mode)
        return KV8TabWidget::tr("E888");
    if (outputMode == KV8::StandardCelsius)
        return KV8TabWidget::tr("Celsius");
    if (outputMode == KV8::StandardMillivolts)
        return KV8TabWidget::tr("Millivolts");
    return QString();
}

// The units of the channels: millivolts in the millivolt mode, degrees Celsius in all
// the others (the E888 modes too).
QString channelUnit(quint8 outputMode)
{
    return outputMode == KV8::StandardMillivolts ? QStringLiteral("mV") : QStringLiteral("\u00B0C");
}

// The readings' texts, for the labels and for the room the labels keep.
QString batteryText(double volts) { return KV8TabWidget::tr("Battery Volts: %1 V").arg(volts, 0, 'f', 2); }
QString boardTempText(double degrees)
{
    return KV8TabWidget::tr("Board Temp:  %1 deg C").arg(degrees, 0, 'f', 2);
}

} // namespace

KV8TabWidget::KV8TabWidget(CANControl *controller, quint16 sessionKey, QWidget *parent)
    : RecordPanel(controller, sessionKey, parent)
    , m_form(new Ui::KV8TabWidget)
{
    m_form->setupUi(this);
    panels::holdLabelSize(m_form->_lblBatVolts, batteryText(655.35));
    panels::holdLabelSize(m_form->_lblBoardTemp, boardTempText(6553.5));
    m_form->_leCanID->setInputMask(panels::canIdInputMask());

    installPlots(m_form->_gbLiveData);
    m_plotView->setKeyToggleEnabled(false);

    // Right under Send Config, above the output modes.
    QLayout *controls = m_form->_gbConfiguration->layout();
    installConfirmation(controls, controls->indexOf(m_form->horizontalLayout_4) + 1);
    // Ranges are left to the first rescale: they depend on the record's mode.
    panels::addPortTraces(m_plotView, tr("Port %1"), 1);

    trackThrottles({&m_lastSample, &m_lastRedraw});
}

KV8TabWidget::~KV8TabWidget()
{
    delete m_form;
}

QRadioButton *KV8TabWidget::modeButton(int mode) const
{
    QRadioButton *const buttons[kModeCount] = {m_form->_rbMode0, m_form->_rbMode1,
                                               m_form->_rbMode2, m_form->_rbMode3,
                                               m_form->_rbMode4, m_form->_rbMode5};
    return mode >= 0 && mode < kModeCount ? buttons[mode] : nullptr;
}

void KV8TabWidget::setDevice(KV8 *record)
{
    m_device = record;
    if (!m_device)
        return;
    showIdentity(*m_device, m_form->_leCanID, m_form->_cmbBaud, m_form->_lblVersion);
    // The module's own rate is not reported in a form the combo could show.
    m_form->_cmbTransRate->setCurrentIndex(0);
    m_selectedMode = m_device->outputMode;
    updateModeControls();
}

void KV8TabWidget::updateModeControls()
{
    if (QRadioButton *button = modeButton(m_selectedMode)) {
        // Its own toggled slot would only come back here.
        const QSignalBlocker blocker(button);
        button->setChecked(true);
    } else {
        // A mode the form has no button for: show none checked. Exclusive buttons
        // cannot be unchecked one by one, so exclusivity is lifted for the moment.
        for (int mode = 0; mode < kModeCount; ++mode) {
            QRadioButton *other = modeButton(mode);
            other->setAutoExclusive(false);
            other->setChecked(false);
            other->setAutoExclusive(true);
        }
    }
    if (m_selectedMode <= kLastE888Mode)
        m_form->_leCanID->setText(QString::fromLatin1(kE888CanIds[m_selectedMode]));
    const bool standardMode = m_selectedMode > kLastE888Mode;
    m_form->_leCanID->setEnabled(standardMode);
    m_form->_cmbTransRate->setEnabled(standardMode);
    rescalePlots();
}

void KV8TabWidget::rescalePlots()
{
    // The ranges follow what the module sends, which is the record's mode, not the
    // one the radio buttons show before Send Config.
    if (!m_device)
        return;
    double min = 0.0;
    double max = kMillivoltsMax;
    if (m_device->outputMode != KV8::StandardMillivolts) {
        const double scale = m_form->_sbGraphScale->value();
        const double floor = m_form->_sbScaleMin->value();
        min = std::min(scale, floor);
        max = std::max(scale, floor);
    }
    for (int channel = 0; channel < 8; ++channel)
        panels::rescaleTrace(m_plotView->plot(channel), min, max);
    m_plotView->alignAxes();
    m_plotView->update();
}

void KV8TabWidget::updateReadings()
{
    if (!m_device)
        return;
    const qint64 nowMs = m_clock.elapsedMs();
    if (!m_lastSample.hasPassed(nowMs, kSampleLimitMs)) {
        if (!m_live)
            m_lastSample.set(nowMs);
        return;
    }
    m_lastSample.set(nowMs);
    if (!m_live)
        return;

    const double t = panels::toSeconds(nowMs);
    m_plottedUnits.note(t, channelUnit(m_device->outputMode));
    for (int channel = 0; channel < 8; ++channel)
        m_plotView->plot(channel)->addSample(0, t, m_device->channels[channel], true);

    if (m_lastRedraw.hasPassed(nowMs, kRedrawLimitMs)) {
        m_plotView->setTimeRange(t - kWindowSeconds, t, true);
        // A hidden tab still lets go of what has left its window, or it would hold
        // every sample of the hours it spends behind another tab. The labels and the
        // drawing wait: nobody sees them, and showEvent draws the plots afresh.
        m_plotView->trimBefore(t - kWindowSeconds);
        m_plottedUnits.forgetBefore(oldestPlottedTime());
        if (isVisible()) {
            m_form->_lblBatVolts->setText(batteryText(m_device->batteryVoltage));
            m_form->_lblBoardTemp->setText(boardTempText(m_device->boardTemperature));
            m_plotView->refresh();
            m_plotView->update();
        }
        m_lastRedraw.set(nowMs);
    }
}

panels::ReadingsTable KV8TabWidget::readings(panels::ReadingsSpan span) const
{
    // With nothing plotted the header names what the next samples would be.
    const QString unit = m_device ? channelUnit(m_device->outputMode) : m_plottedUnits.lastUnit();
    return panels::mergeReadings(m_plottedUnits.splitByUnit(
        plottedSeries(span), unit.isEmpty() ? channelUnit(0) : unit));
}

void KV8TabWidget::selectMode(quint8 mode, bool checked)
{
    if (!checked)
        return;
    m_selectedMode = mode;
    updateModeControls();
}

void KV8TabWidget::on__rbMode0_toggled(bool checked) { selectMode(0, checked); }
void KV8TabWidget::on__rbMode1_toggled(bool checked) { selectMode(1, checked); }
void KV8TabWidget::on__rbMode2_toggled(bool checked) { selectMode(2, checked); }
void KV8TabWidget::on__rbMode3_toggled(bool checked) { selectMode(3, checked); }
void KV8TabWidget::on__rbMode4_toggled(bool checked) { selectMode(4, checked); }
void KV8TabWidget::on__rbMode5_toggled(bool checked) { selectMode(5, checked); }

void KV8TabWidget::on__pbSendConfig_clicked()
{
    quint16 canId = 0;
    if (!readCanId(m_form->_leCanID->text(), &canId))
        return;
    const quint8 mode = m_selectedMode;
    // Channels on the CAN ID and the one after it, the status frame on the next in
    // the standard modes.
    if (!identifiersCleared(canId, quint32(canId) + (mode <= kLastE888Mode ? 1 : 2)))
        return;
    const bool onlyRate = canId == m_device->canId && mode == m_device->outputMode;
    m_device->canId = canId;
    // In the E888 modes the module's rate is fixed; 0x0001 stands in the period's place.
    const quint16 period = mode > kLastE888Mode
        ? quint16(KV8::transmitPeriodMs(m_form->_cmbTransRate->currentIndex()))
        : quint16(0x0001);
    m_device->outputMode = mode;

    panels::sendToBus(m_controller, m_device->configurationCommand(period));

    // The discovery reply tells the identifier and mode, never the transmit rate: a
    // send that changes neither shows only that the module is still where it was.
    awaitDiscoveryReply(
        canId, modeName(mode),
        [canId, mode](const KV8 &reply) { return reply.canId == canId && reply.outputMode == mode; },
        onlyRate);

    rescalePlots();
}

const Device *KV8TabWidget::boundRecord() const
{
    return m_device;
}

QVector<panels::ConfigField> KV8TabWidget::configurationFields() const
{
    using namespace panels::configfile;
    // The mode first: it locks the CAN ID field in the E888 modes.
    panels::ConfigField mode;
    mode.key = QStringLiteral("outputMode");
    mode.label = tr("CAN Output Mode");
    mode.type = panels::ConfigField::Choice;
    for (int i = 0; i < kModeCount; ++i)
        mode.choices << modeButton(i)->text();
    mode.read = [this] { return int(m_selectedMode); };
    // Checking the button runs its toggled slot, as a click would.
    mode.write = [this](int index) { modeButton(index)->setChecked(true); };

    // The status frame follows on CAN ID + 2.
    panels::ConfigField canId = identifierField(QStringLiteral("canId"), tr("CAN ID"),
                                                m_form->_leCanID, can::kMaxStandardIdentifier - 2);
    // The E888 modes' identifiers are fixed: the field, locked, already shows them.
    const auto writeId = canId.write;
    canId.write = [this, writeId](int id) {
        if (m_form->_leCanID->isEnabled())
            writeId(id);
    };
    return {mode, canId, comboField(QStringLiteral("transmitRate"), tr("Transmit Rate"), m_form->_cmbTransRate)};
}

void KV8TabWidget::on__sbGraphScale_editingFinished()
{
    rescalePlots();
}

void KV8TabWidget::on__pbSetBaud_clicked()
{
    changeBitRate(KV8::kConfigurationId, m_form->_cmbBaud->currentIndex());
}

void KV8TabWidget::on__sbScaleMin_editingFinished()
{
    rescalePlots();
}

void KV8TabWidget::on__chkLiveTrace_toggled(bool checked)
{
    m_live = checked;
}
