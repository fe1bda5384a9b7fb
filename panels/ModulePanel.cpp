#include "panels/ModulePanel.h"

#include "can/CANMessage.h"
#include "devices/Device.h"
#include "devices/ModuleFamily.h"
#include "panels/ConfigConfirmation.h"
#include "vlp/LinePlot.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotLabel.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace panels {

ModulePanel::ModulePanel(CANControl *controller, quint16 sessionKey, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sessionKey(sessionKey)
{
}

ModulePanel::~ModulePanel() = default;

void ModulePanel::setClockSource(PanelClock::Source source)
{
    m_clock.setSource(std::move(source));
    restartThrottles();
}

void ModulePanel::installPlots(QGroupBox *liveData)
{
    m_plotView = new vlp::PlotView(this);
    installPlotView(liveData, m_plotView);
}

void ModulePanel::trackThrottles(std::initializer_list<ThrottleStamp *> throttles)
{
    m_throttles = throttles;
    restartThrottles();
}

void ModulePanel::restartThrottles()
{
    const qint64 now = m_clock.elapsedMs();
    for (ThrottleStamp *throttle : qAsConst(m_throttles))
        throttle->set(now);
}

void ModulePanel::toggleFoldingBox()
{
    if (m_foldingBox)
        m_foldingBox->setHidden(!m_foldingBox->isHidden());
}

QString ModulePanel::bitRateName(int index)
{
    static const char *const names[] = {"125K", "250K", "500K", "1M"};
    return index >= 0 && index < 4 ? QLatin1String(names[index]) : QString();
}

void ModulePanel::installConfirmation(QLayout *controls, int at)
{
    if (m_confirmation || !controls)
        return;
    m_confirmation = new ConfigConfirmation(this);
    QLabel *line = m_confirmation->label();
    if (auto *column = qobject_cast<QBoxLayout *>(controls))
        column->insertWidget(at, line);
    else if (auto *grid = qobject_cast<QGridLayout *>(controls))
        grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
    else
        controls->addWidget(line);
}

void ModulePanel::moduleReplied(const CANMessage &frame)
{
    if (m_confirmation)
        m_confirmation->moduleReplied(frame);
}

void ModulePanel::noteBitRateSent(int index)
{
    if (m_confirmation)
        m_confirmation->bitRateSent(bitRateName(index));
}

namespace {

ConfigOwner ownerOf(const Device &record)
{
    return {families::kindName(record.kind()), record.serialNumber, record.firmwareVersion};
}

} // namespace

QJsonObject ModulePanel::configuration() const
{
    const Device *record = boundRecord();
    const QVector<ConfigField> fields = configurationFields();
    if (!record || fields.isEmpty())
        return QJsonObject();
    return configfile::write(ownerOf(*record), fields);
}

ConfigDiff ModulePanel::compare(const QJsonObject &file) const
{
    const Device *record = boundRecord();
    const QVector<ConfigField> fields = configurationFields();
    if (!record || fields.isEmpty()) {
        ConfigDiff refused;
        refused.refusal = tr("This tab has no module configuration to load into.");
        return refused;
    }
    return configfile::compare(file, ownerOf(*record), fields);
}

bool ModulePanel::applyConfiguration(const QJsonObject &file)
{
    const Device *record = boundRecord();
    const QVector<ConfigField> fields = configurationFields();
    if (!record || fields.isEmpty())
        return false;
    QVector<int> values;
    if (configfile::compare(file, ownerOf(*record), fields, &values).refused())
        return false;
    for (int i = 0; i < fields.size(); ++i)
        fields.at(i).write(values.at(i));
    sendFormConfiguration();
    return true;
}

bool ModulePanel::identifiersFreeOrAccepted(quint32 firstId, quint32 lastId, const Device *self)
{
    if (!m_neighbours.identifierOwner)
        return true;
    // The first identifier of the block that another module uses, so the box names
    // exactly where the two would meet.
    QString owner;
    quint32 shared = firstId;
    for (quint32 id = firstId; id <= lastId && owner.isEmpty(); ++id) {
        owner = m_neighbours.identifierOwner(id, id, self);
        shared = id;
    }
    if (owner.isEmpty())
        return true;
    QPointer<ModulePanel> guard(this);
    const QMessageBox::StandardButton answer = runBox(
        this, QMessageBox::Question, tr("CAN ID in use"),
        tr("%1 already sends on %2. Send anyway?")
            .arg(owner, ConfigConfirmation::identifierText(quint16(shared))),
        QMessageBox::Yes | QMessageBox::No);
    return guard && answer == QMessageBox::Yes;
}

bool ModulePanel::acceptsLeavingBus(int toIndex)
{
    if (!m_neighbours.busBitRate)
        return true;
    const QString bus = bitRateName(m_neighbours.busBitRate());
    const QString to = bitRateName(toIndex);
    QPointer<ModulePanel> guard(this);
    const QMessageBox::StandardButton answer = runBox(
        this, QMessageBox::Warning, tr("Leaving this bus"),
        tr("The module will leave this bus%1 and talk at %2 from now on: it stays out of "
           "reach unless the bus changes to %2 too.")
            .arg(bus.isEmpty() ? QString() : tr(" (%1)").arg(bus), to),
        QMessageBox::Ok | QMessageBox::Cancel);
    return guard && answer == QMessageBox::Ok;
}

void ModulePanel::plot1DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot2DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot3DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot4DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot5DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot6DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot7DoubleClicked() { toggleFoldingBox(); }
void ModulePanel::plot8DoubleClicked() { toggleFoldingBox(); }

void ModulePanel::showIdentity(const Device &record, QLineEdit *canIdField, QComboBox *bitRate,
                               QLabel *version)
{
    canIdField->setText(canIdFieldText(record.canId));
    bitRate->setCurrentIndex(record.bitRateIndex);
    // In the panel's own translation context, as its other texts.
    version->setText(QCoreApplication::translate(metaObject()->className(), "Version %1")
                         .arg(double(record.firmwareVersion), 0, 'f', 2));
}

QVector<ReadingsSeries> ModulePanel::plottedSeries(ReadingsSpan span) const
{
    QVector<ReadingsSeries> out;
    for (int r = 0; m_plotView && r < m_plotView->plotCount(); ++r) {
        const vlp::PlotSurface *surface = m_plotView->plot(r)->surface();
        // Every row follows the others' zoom; each is still asked for its own window.
        const double from = surface->viewMin();
        const double to = surface->viewMax();
        for (int s = 0; s < surface->seriesCount(); ++s) {
            const vlp::LinePlot *plot = surface->series(s);
            ReadingsSeries series;
            series.column = surface->label(s)->text();
            for (int i = 0; i < plot->count(); ++i) {
                const double t = plot->times().at(i);
                if (span == ReadingsSpan::ShownWindow && !(t >= from && t <= to))
                    continue;
                series.times.append(t);
                series.values.append(plot->values().at(i));
            }
            out.append(series);
        }
    }
    return out;
}

ReadingsTable ModulePanel::plottedReadings(ReadingsSpan span, const QStringList &units) const
{
    QVector<ReadingsSeries> series = plottedSeries(span);
    for (int i = 0; i < series.size() && i < units.size(); ++i)
        series[i].column = columnName(series.at(i).column, units.at(i));
    return mergeReadings(series);
}

double ModulePanel::oldestPlottedTime() const
{
    double oldest = std::numeric_limits<double>::infinity();
    for (int r = 0; m_plotView && r < m_plotView->plotCount(); ++r) {
        const vlp::PlotSurface *surface = m_plotView->plot(r)->surface();
        for (int s = 0; s < surface->seriesCount(); ++s) {
            const vlp::LinePlot *plot = surface->series(s);
            if (plot->count() > 0)
                oldest = std::min(oldest, plot->times().first());
        }
    }
    return oldest;
}

void ModulePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_plotView->refresh();
    m_plotView->update();
}

} // namespace panels
