#include "panels/IMUTabWidget.h"

#include "ui_IMUTabWidget.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"
#include "devices/IMU.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

namespace {

constexpr qint64 kSampleLimitMs = 16;
constexpr qint64 kRedrawLimitMs = 33;
constexpr double kWindowSeconds = 10.0;

// Rows, top to bottom: three accelerations, then three rates.
constexpr int kFirstAccelerationRow = 0;
constexpr int kFirstRateRow = 3;

// Bit fields of configuration byte 2.
constexpr int kAccelMask = 0x3;
constexpr int kGyroMask = 0x3;
constexpr int kCanModeMask = 0x1;

double accelerometerFullScale(int index)
{
    switch (index) {
    case 1: return 4.0;
    case 2: return 8.0;
    case 3: return 16.0;
    default: return 2.0;
    }
}

double gyroscopeFullScale(int index)
{
    switch (index) {
    case 1: return 500.0;
    case 2: return 2000.0;
    default: return 250.0;
    }
}

} // namespace

IMUTabWidget::IMUTabWidget(CANControl *controller, quint16 sessionKey, QWidget *parent)
    : RecordPanel(controller, sessionKey, parent)
    , m_form(new Ui::IMUTabWidget)
{
    m_form->setupUi(this);
    setFoldingBox(m_form->_gbConfiguration);
    m_form->_leCanID->setInputMask(panels::canIdInputMask());
    // They need the record's serial number and bit rate, which arrive with setDevice.
    enableModuleButtons(false);

    // Right under Send Configuration.
    QLayout *controls = m_form->_gbConfiguration->layout();
    installConfirmation(controls, controls->indexOf(m_form->_pbSendConfig) + 1);
    installPlots(m_form->_gbOutput);
    m_plotView->setKeyToggleEnabled(false);
    const QString labels[6] = {tr("Lateral"), tr("Longitude"), tr("Vertical"),
                               tr("Yaw"),     tr("Pitch"),     tr("Roll")};
    for (int row = 0; row < 6; ++row) {
        const bool acceleration = row < kFirstRateRow;
        panels::TraceStyle style;
        style.label = labels[row];
        style.color = panels::tracePalette().at(row);
        style.decimals = acceleration ? 2 : 0;
        style.hasRange = true;
        style.max = acceleration ? accelerometerFullScale(0) : gyroscopeFullScale(0);
        style.min = -style.max;
        panels::addTrace(m_plotView, style);
    }
    panels::finishTraces(m_plotView);

    trackThrottles({&m_lastRedraw, &m_lastRateSample, &m_lastAccelerationSample});
}

IMUTabWidget::~IMUTabWidget()
{
    delete m_form;
}

void IMUTabWidget::enableModuleButtons(bool enabled)
{
    m_form->_pbSetBaud->setEnabled(enabled);
    m_form->_pbSendConfig->setEnabled(enabled);
    m_form->_pbZeroIMU->setEnabled(enabled);
}

void IMUTabWidget::setDevice(IMU *record)
{
    if (!record) {
        m_device = nullptr;
        enableModuleButtons(false);
        return;
    }
    showIdentity(*record, m_form->_leCanID, m_form->_cmbBaud, m_form->_lblVersion);
    m_form->_cmbCanMode->setCurrentIndex(record->canMode);
    m_form->_cmbGyroRange->setCurrentIndex(record->gyroRange);
    m_form->_cmbAccelRange->setCurrentIndex(record->accelRange);
    m_form->_sbLatFilter->setValue(record->filterSettings[0]);
    m_form->_sbLongFilter->setValue(record->filterSettings[1]);
    m_form->_sbVertFilter->setValue(record->filterSettings[2]);
    m_form->_sbGyroFilter->setValue(record->filterSettings[3]);
    rescalePlots(record->accelRange, record->gyroRange);
    m_device = record;
    enableModuleButtons(true);
}

void IMUTabWidget::rescalePlots(int accelerometerRange, int gyroscopeRange)
{
    const double g = accelerometerFullScale(accelerometerRange);
    const double r = gyroscopeFullScale(gyroscopeRange);
    for (int row = 0; row < 6; ++row) {
        const double full = row < kFirstRateRow ? g : r;
        panels::rescaleTrace(m_plotView->plot(row), -full, full);
    }
    // The next live redraw shows the new scale.
}

void IMUTabWidget::accelerationsReceived(double lateral, double longitudinal, double vertical)
{
    if (!m_device)
        return;
    const qint64 nowMs = m_clock.elapsedMs();
    if (!m_live) {
        // Resuming later starts from then, not with a burst of stale values.
        m_lastAccelerationSample.set(nowMs);
        return;
    }
    if (!m_lastAccelerationSample.hasPassed(nowMs, kSampleLimitMs))
        return;
    const double t = panels::toSeconds(nowMs);
    const double values[3] = {lateral, longitudinal, vertical};
    for (int i = 0; i < 3; ++i)
        m_plotView->plot(kFirstAccelerationRow + i)->addSample(0, t, values[i], true);
    m_lastAccelerationSample.set(nowMs);
}

void IMUTabWidget::ratesReceived(double yaw, double pitch, double roll)
{
    if (!m_device)
        return;
    const qint64 nowMs = m_clock.elapsedMs();
    if (!m_live) {
        m_lastRateSample.set(nowMs);
        return;
    }
    if (m_lastRateSample.hasPassed(nowMs, kSampleLimitMs)) {
        const double t = panels::toSeconds(nowMs);
        const double values[3] = {yaw, pitch, roll};
        for (int i = 0; i < 3; ++i)
            m_plotView->plot(kFirstRateRow + i)->addSample(0, t, values[i], true);
        m_lastRateSample.set(nowMs);
    }
    if (m_lastRedraw.hasPassed(nowMs, kRedrawLimitMs)) {
        // A hidden tab still lets go of what has left its window, or it would hold
        // every sample of the hours it spends behind another tab. Only the drawing
        // waits: nobody sees it, and showEvent draws the plots afresh.
        const double end = m_lastRateSample.seconds();
        m_plotView->trimBefore(end - kWindowSeconds);
        m_plotView->setTimeRange(end - kWindowSeconds, end, false);
        if (isVisible()) {
            m_plotView->refresh();
            m_plotView->update();
        }
        m_lastRedraw.set(nowMs);
    }
}

panels::ReadingsTable IMUTabWidget::readings(panels::ReadingsSpan span) const
{
    // Accelerations in g, rates in degrees per second (the gyroscope ranges' unit).
    const QString g = QStringLiteral("g");
    const QString rate = QStringLiteral("\u00B0/s");
    return plottedReadings(span, {g, g, g, rate, rate, rate});
}

void IMUTabWidget::on__pbSetBaud_clicked()
{
    changeBitRate(IMU::kCommandId, m_form->_cmbBaud->currentIndex());
}

void IMUTabWidget::on__pbDefaults_clicked()
{
    m_form->_leCanID->setText(QStringLiteral("470"));
    m_form->_cmbCanMode->setCurrentIndex(0);
    m_form->_cmbGyroRange->setCurrentIndex(0);
    m_form->_cmbAccelRange->setCurrentIndex(1);
    m_form->_sbGyroFilter->setValue(90);
    m_form->_sbLatFilter->setValue(100);
    m_form->_sbVertFilter->setValue(150);
    m_form->_sbLongFilter->setValue(100);
}

void IMUTabWidget::on__pbZeroIMU_clicked()
{
    if (!m_device)
        return;
    QPointer<IMUTabWidget> guard(this);
    panels::runBox(this, QMessageBox::Information, tr("Zero IMU"),
                   tr("About to send message to IMU for it to perform the zero/calibration "
                      "process. Avoid moving it for six seconds."),
                   QMessageBox::Ok);
    // However the box was closed the module is zeroed, unless it went away meanwhile.
    if (!guard || !m_device)
        return;
    panels::sendToBus(m_controller, m_device->zeroCommand(m_sessionKey));
}

void IMUTabWidget::on__pbSendConfig_clicked()
{
    quint16 canId = 0;
    if (!readCanId(m_form->_leCanID->text(), &canId))
        return;
    const int canMode = panels::comboValueOr(m_form->_cmbCanMode->currentIndex(),
                                             m_device->canMode, kCanModeMask);
    const int gyroRange = panels::comboValueOr(m_form->_cmbGyroRange->currentIndex(),
                                               m_device->gyroRange, kGyroMask);
    const int accelRange = panels::comboValueOr(m_form->_cmbAccelRange->currentIndex(),
                                                m_device->accelRange, kAccelMask);

    // Both of its identifiers in the two-identifier mode, the one otherwise.
    const quint32 lastId = quint32(canId) + (canMode == IMU::TwoIdentifiers ? 1 : 0);
    if (!identifiersCleared(canId, lastId))
        return;

    m_device->canId = canId;
    m_device->canMode = canMode;
    m_device->accelRange = accelRange;
    m_device->gyroRange = gyroRange;
    m_device->filterSettings[0] = quint8(m_form->_sbLatFilter->value());
    m_device->filterSettings[1] = quint8(m_form->_sbLongFilter->value());
    m_device->filterSettings[2] = quint8(m_form->_sbVertFilter->value());
    m_device->filterSettings[3] = quint8(m_form->_sbGyroFilter->value());

    panels::sendToBus(m_controller, m_device->rangesCommand(m_sessionKey));
    panels::sendToBus(m_controller, m_device->filtersCommand(m_sessionKey));
    awaitConfiguration();

    rescalePlots(m_device->accelRange, m_device->gyroRange);
}

void IMUTabWidget::awaitConfiguration()
{
    panels::ConfigConfirmation *line = confirmation();
    if (!line || !m_device)
        return;
    // Taken once the discovery reply shows the identifier, ranges and mode, and both
    // halves of the configuration reply that follows it show the filters.
    const IMU &sent = *m_device;
    const quint16 canId = sent.canId;
    const qint32 mode = sent.canMode;
    const qint32 accel = sent.accelRange;
    const qint32 gyro = sent.gyroRange;
    std::array<quint8, 4> filters;
    std::copy(std::begin(sent.filterSettings), std::end(sent.filterSettings), filters.begin());
    auto seen = std::make_shared<std::array<bool, 3>>();
    line->await(canId, m_form->_cmbCanMode->itemText(mode),
                [canId, mode, accel, gyro, filters, seen](const CANMessage &frame) {
                    if (frame.id == IMU::kDiscoveryReplyId) {
                        IMU reply;
                        reply.takeReply(IMU::readReply(frame));
                        (*seen)[0] = reply.canId == canId && reply.canMode == mode
                            && reply.accelRange == accel && reply.gyroRange == gyro;
                    } else if (frame.id == IMU::kConfigurationReplyId && frame.data[0] <= 1) {
                        // Part 0: lateral and gyro filters; part 1: longitudinal and vertical.
                        const int part = frame.data[0];
                        const quint8 first = part == 0 ? filters[0] : filters[1];
                        const quint8 second = part == 0 ? filters[3] : filters[2];
                        (*seen)[size_t(1 + part)] = frame.data[1] == first && frame.data[2] == second;
                    }
                    return (*seen)[0] && (*seen)[1] && (*seen)[2];
                });
}

const Device *IMUTabWidget::boundRecord() const
{
    return m_device;
}

QVector<panels::ConfigField> IMUTabWidget::configurationFields() const
{
    using namespace panels::configfile;
    // Two identifiers in the two-identifier mode: the CAN ID leaves room for both.
    return {identifierField(QStringLiteral("canId"), tr("CAN ID"), m_form->_leCanID,
                            can::kMaxStandardIdentifier - 1),
            comboField(QStringLiteral("canMode"), tr("CAN Mode"), m_form->_cmbCanMode),
            comboField(QStringLiteral("gyroRange"), tr("Gyro Range"), m_form->_cmbGyroRange),
            comboField(QStringLiteral("accelRange"), tr("Accel Range"), m_form->_cmbAccelRange),
            spinField(QStringLiteral("lateralFilter"), tr("Lateral Filter"), m_form->_sbLatFilter),
            spinField(QStringLiteral("longitudinalFilter"), tr("Longitudinal Filter"), m_form->_sbLongFilter),
            spinField(QStringLiteral("verticalFilter"), tr("Vertical Filter"), m_form->_sbVertFilter),
            spinField(QStringLiteral("gyroFilter"), tr("Gyro Filter"), m_form->_sbGyroFilter)};
}

void IMUTabWidget::plot9DoubleClicked()
{
    toggleFoldingBox();
}

void IMUTabWidget::on__chkStreamActive_toggled(bool checked)
{
    m_live = checked;
}
