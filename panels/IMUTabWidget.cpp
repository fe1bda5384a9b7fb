#include "panels/IMUTabWidget.h"

#include "ui_IMUTabWidget.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"
#include "devices/IMU.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotView.h"

#include <QPointer>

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

    rescalePlots(m_device->accelRange, m_device->gyroRange);
}

void IMUTabWidget::plot9DoubleClicked()
{
    toggleFoldingBox();
}

void IMUTabWidget::on__chkStreamActive_toggled(bool checked)
{
    m_live = checked;
}
