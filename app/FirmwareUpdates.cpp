/*
 * Coordinates firmware work beyond one flash tab: module-list requests become a FlashBatch, and
 * this object serves as that batch's host, putting modules into their bootloaders and finding
 * their engines and panels. flashPanelOpened hooks every flash engine; its updateEnded result
 * fills m_lastPackages, m_serialAtBootloader and m_versions, which recover, updateModules and
 * later panels read. A batch reports each module through moduleFinished into the module list and
 * the status bar, while a single update reports through updateEnded. Only one batch runs at a
 * time; starting a new one releases a finished one.
 */
#include "app/FirmwareUpdates.h"

#include "devices/AnnouncingDevice.h"
#include "devices/ModuleFamily.h"
#include "firmware/FlashEngine.h"
#include "firmware/FlashWidget.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

// Log category for every update result line written here.
Q_LOGGING_CATEGORY(lcUpdates, "pavex.firmware.batch")

namespace {

// A firmware type with no known family maps to DeviceKind::None.
DeviceKind kindOfType(int firmwareType)
{
    const ModuleFamily *family = families::byFirmwareType(firmwareType);
    return family ? family->kind : DeviceKind::None;
}

// A kind with no family maps to firmware type 0.
int typeOfKind(DeviceKind kind)
{
    const ModuleFamily *family = families::byKind(kind);
    return family ? family->firmwareType : 0;
}

} // namespace

// The module list's three requests are connected only when a list is given; without one, no batch
// or recovery is requested through the list.
FirmwareUpdates::FirmwareUpdates(FirmwareUpdatesSource source, ModuleList *list, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_list(list)
{
    if (m_list) {
        connect(m_list, &ModuleList::updateRequested, this, &FirmwareUpdates::updateModules);
        connect(m_list, &ModuleList::updateKindRequested, this, &FirmwareUpdates::updateKind);
        connect(m_list, &ModuleList::recoverRequested, this, &FirmwareUpdates::recover);
    }
}

FirmwareUpdates::~FirmwareUpdates() = default;

// Must be called once for each new flash panel; the lambdas capture the engine, so each result and
// report is credited to the engine that sent it.
void FirmwareUpdates::flashPanelOpened(FlashWidget *panel)
{
    FlashEngine *engine = panel->engine();
    connect(engine, &FlashEngine::updateEnded, this,
            [this, engine](const FlashResult &result) { updateEnded(engine, result); });
    // The version this run has seen the module run, beside the package's version.
    QPointer<FlashWidget> watched(panel);
    // The panel is watched through a QPointer because it may be closed and deleted before its
    // engine reports a serial number.
    connect(engine, &FlashEngine::serialReported, this, [this, watched, engine](quint32 serial) {
        // A version learnt earlier in this run for the same kind and serial is shown only when the
        // engine has not read one itself.
        const auto known = m_versions.constFind(key(kindOfType(engine->moduleType()), serial));
        if (watched && known != m_versions.constEnd() && !engine->versionKnown())
            watched->setKnownVersion(*known);
    });
    // A reported version is remembered only when the serial is known and the engine is in the
    // OldDevice state.
    connect(engine, &FlashEngine::versionReported, this, [this, engine](quint16 version) {
        if (engine->serialKnown() && engine->bootloaderState() == FlashEngine::OldDevice)
            m_versions.insert(key(kindOfType(engine->moduleType()), engine->serialNumber()), version);
    });
    // A batch, if one exists, is told of each new engine.
    if (m_batch)
        m_batch->engineOpened(engine);
}

void FirmwareUpdates::moduleHeard(DeviceKind kind, quint32 serial)
{
    if (m_batch)
        m_batch->moduleHeard(typeOfKind(kind), serial);
}

void FirmwareUpdates::busLost(const QString &why)
{
    if (m_batch)
        m_batch->busLost(why);
}

// A module is quiet while it is a target of the running batch, or for 60000 ms after a batch
// updated it: updated 30 s ago it is quiet, 70 s ago it is not.
bool FirmwareUpdates::isQuiet(DeviceKind kind, quint32 serial) const
{
    if (m_batch && m_batch->isRunning()) {
        for (const FlashTarget &target : m_batch->targets()) {
            if (typeOfKind(kind) == target.firmwareType && target.serial == serial)
                return true;
        }
    }
    const auto updated = m_justUpdated.constFind(key(kind, serial));
    return updated != m_justUpdated.constEnd() && updated->elapsed() < kQuietAfterUpdateMs;
}

// Returns false when the dialog is cancelled or the package fails to load; a load failure also
// shows the bundle's error text.
bool FirmwareUpdates::choosePackage(FirmwareBundle *bundle, QString *name)
{
    const QString fileName = QFileDialog::getOpenFileName(
        m_source.window, tr("Choose Firmware"), m_source.packageFolder ? m_source.packageFolder() : QString(),
        tr("PX FW Package (*.pxfw)"));
    if (fileName.isEmpty())
        return false;
    if (!bundle->load(fileName)) {
        QMessageBox::information(m_source.window, tr("Error"), bundle->errorText(), QMessageBox::Ok);
        return false;
    }
    *name = QFileInfo(fileName).fileName();
    return true;
}

// Nothing happens for an empty target list or while a batch runs; otherwise one package is chosen
// for all targets.
void FirmwareUpdates::updateModules(const QVector<ModuleListModel::Target> &targets)
{
    if (targets.isEmpty())
        return;
    if (m_batch && m_batch->isRunning()) {
        QMessageBox::information(m_source.window, tr("Firmware Update"),
                                 tr("A batch update is running; start the next one when it has finished."),
                                 QMessageBox::Ok);
        return;
    }
    FirmwareBundle bundle;
    QString name;
    if (!choosePackage(&bundle, &name))
        return;
    QVector<FlashTarget> batch;
    for (const ModuleListModel::Target &t : targets) {
        FlashTarget target;
        target.firmwareType = typeOfKind(t.kind);
        target.serial = t.serial;
        // -1 marks a module whose version this run has not learnt.
        target.knownVersion = m_versions.value(key(t.kind, t.serial), -1);
        batch << target;
    }
    startBatch(bundle, name, batch);
}

// Only records that are AnnouncingDevice of the given kind become targets; with none,
// updateModules returns at once.
void FirmwareUpdates::updateKind(DeviceKind kind)
{
    QVector<ModuleListModel::Target> targets;
    const QVector<Device *> devices = m_source.devices ? m_source.devices() : QVector<Device *>();
    for (const Device *device : devices) {
        if (device->kind() == kind && dynamic_cast<const AnnouncingDevice *>(device)) {
            ModuleListModel::Target target;
            target.what = ModuleListModel::Target::Record;
            target.kind = kind;
            target.serial = device->serialNumber;
            targets << target;
        }
    }
    updateModules(targets);
}

// Refuses while a batch runs or when there are no targets; an earlier, finished batch is released
// with deleteLater and replaced.
bool FirmwareUpdates::startBatch(const FirmwareBundle &bundle, const QString &packageName, QVector<FlashTarget> targets)
{
    if ((m_batch && m_batch->isRunning()) || targets.isEmpty())
        return false;
    if (m_batch)
        m_batch->deleteLater();
    m_packageName = packageName;
    // A batch shows its report dialog when it ends unless startRecovery clears this flag.
    m_showReport = true;
    m_batch = new FlashBatch(*this, bundle, targets, this);
    // The index is zero-based, so the first of three modules reads "Firmware update 1 of 3".
    connect(m_batch, &FlashBatch::moduleStarted, this, [this](int index, const QString &module) {
        if (m_source.showStatus)
            m_source.showStatus(tr("Firmware update %1 of %2: %3")
                                    .arg(index + 1)
                                    .arg(m_batch->targets().size())
                                    .arg(module));
    });
    connect(m_batch, &FlashBatch::moduleFinished, this, [this](const FlashResult &result) {
        qCInfo(lcUpdates).noquote() << result.line();
        // The finished module is taken as the target at the position of the latest result; value()
        // yields a default target if that position is out of range.
        m_list->modules()->noteUpdateResult(kindOfType(m_batch->targets().value(m_batch->results().size() - 1).firmwareType),
                                            result.serial, result.line());
        // A successful update starts, or restarts, the quiet timer for that kind and serial, which
        // isQuiet reads.
        if (result.outcome == FlashResult::Updated)
            m_justUpdated[key(kindOfType(m_batch->bundle().moduleType()), result.serial)].start();
        if (m_source.showStatus)
            m_source.showStatus(result.line());
    });
    connect(m_batch, &FlashBatch::finished, this, &FirmwareUpdates::batchDone);
    m_batch->start();
    return true;
}

// Uses the last package of the panel's module type if this run has one, asking for a file only
// otherwise.
void FirmwareUpdates::recover(FlashWidget *panel)
{
    if (!panel)
        return;
    const int type = panel->engine()->moduleType();
    FirmwareBundle bundle;
    QString name;
    if (const FirmwareBundle *last = lastPackage(type)) {
        bundle = *last;
        name = m_lastPackageNames.value(type);
    } else if (!choosePackage(&bundle, &name)) {
        return;
    }
    startRecovery(panel, bundle, name);
}

// Builds a single target from the waiting bootloader: its module type, its announcement identifier
// and the best serial number available.
bool FirmwareUpdates::startRecovery(FlashWidget *panel, const FirmwareBundle &bundle, const QString &packageName)
{
    FlashEngine *engine = panel->engine();
    FlashTarget target;
    target.firmwareType = engine->moduleType();
    target.bootloaderId = engine->announcementId();
    // A blank module answers with no serial number (all ones); the one the last
    // update wrote through this bootloader is the module's.
    const bool ownSerial = engine->serialKnown() && engine->serialNumber() != 0 && engine->serialNumber() != 0xFFFFFFFF;
    // With no usable serial, the one the last update through this bootloader identifier wrote is
    // used; if there was none, value() gives 0.
    target.serial = ownSerial ? engine->serialNumber() : m_serialAtBootloader.value(target.bootloaderId);
    // startBatch may refuse, for example while another batch runs; then nothing changes.
    if (!startBatch(bundle, packageName, {target}))
        return false;
    // One module: its line in the status bar and the list says it all.
    m_showReport = false;
    return true;
}

// The pointer points into the hash and can be invalidated by a later insert, so callers copy the
// bundle at once, as recover does.
const FirmwareBundle *FirmwareUpdates::lastPackage(int firmwareType) const
{
    const auto it = m_lastPackages.constFind(firmwareType);
    return it == m_lastPackages.constEnd() ? nullptr : &*it;
}

// Asks the first known record of the target's kind and serial to enter its bootloader; false when
// no such record exists or it cannot announce.
bool FirmwareUpdates::enterBootloader(const FlashTarget &target)
{
    const DeviceKind kind = kindOfType(target.firmwareType);
    const QVector<Device *> devices = m_source.devices ? m_source.devices() : QVector<Device *>();
    for (const Device *device : devices) {
        if (device->kind() != kind || device->serialNumber != target.serial)
            continue;
        if (const auto *announcing = dynamic_cast<const AnnouncingDevice *>(device)) {
            announcing->enterBootloader(m_source.controller);
            return true;
        }
    }
    return false;
}

// One engine per flash panel the window has open right now.
QVector<FlashEngine *> FirmwareUpdates::engines() const
{
    QVector<FlashEngine *> engines;
    const QVector<FlashWidget *> panels = m_source.flashPanels ? m_source.flashPanels() : QVector<FlashWidget *>();
    for (FlashWidget *panel : panels)
        engines << panel->engine();
    return engines;
}

// Returns the panel's own answer, or a reason when no open panel owns the engine.
QString FirmwareUpdates::startUpdate(FlashEngine *engine, const FirmwareBundle &bundle, quint32 fallbackSerial)
{
    FlashWidget *panel = panelOf(engine);
    if (!panel)
        return tr("its flash tab has closed");
    return panel->startUnattended(bundle, fallbackSerial);
}

// Linear search over the window's current panels; null when the engine's tab has closed.
FlashWidget *FirmwareUpdates::panelOf(const FlashEngine *engine) const
{
    const QVector<FlashWidget *> panels = m_source.flashPanels ? m_source.flashPanels() : QVector<FlashWidget *>();
    for (FlashWidget *panel : panels) {
        if (panel->engine() == engine)
            return panel;
    }
    return nullptr;
}

// Every finished update, batch or single, records the package for its module type and the serial
// written at its bootloader identifier; the version is kept only for a success that reports one.
void FirmwareUpdates::updateEnded(FlashEngine *engine, const FlashResult &result)
{
    m_lastPackages.insert(engine->moduleType(), engine->package());
    m_serialAtBootloader.insert(engine->announcementId(), result.serial);
    const DeviceKind kind = kindOfType(engine->moduleType());
    if (result.outcome == FlashResult::Updated && result.newVersion >= 0)
        m_versions.insert(key(kind, result.serial), result.newVersion);
    // A batch reports through its own results; a single update from a flash tab is
    // reported here, the same line.
    if (engine->isUnattended() && m_batch && m_batch->isRunning())
        return;
    // Single updates get the same log, list and status-bar line a batch gives each of its modules.
    qCInfo(lcUpdates).noquote() << result.line();
    if (m_list)
        m_list->modules()->noteUpdateResult(kind, result.serial, result.line());
    if (m_source.showStatus)
        m_source.showStatus(result.line());
}

// Keeps the report for lastReport, remembers the batch's package and name for later recoveries of
// that type, shows the dialog unless the batch was a recovery, then emits batchFinished.
void FirmwareUpdates::batchDone()
{
    m_lastReport = m_batch->reportText(m_packageName);
    // The batch's last package is the one a recovery of its kind would use.
    m_lastPackages.insert(m_batch->bundle().moduleType(), m_batch->bundle());
    m_lastPackageNames.insert(m_batch->bundle().moduleType(), m_packageName);
    if (m_showReport)
        showReport(m_lastReport);
    emit batchFinished(m_lastReport);
}

// An earlier report dialog is closed first; the QPointer is null if it was already deleted.
void FirmwareUpdates::showReport(const QString &report)
{
    if (m_reportDialog)
        m_reportDialog->close();
    auto *dialog = new QDialog(m_source.window);
    dialog->setObjectName(QStringLiteral("batchReport"));
    dialog->setWindowTitle(tr("Firmware batch update"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QPlainTextEdit(report, dialog);
    text->setObjectName(QStringLiteral("batchReportText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setMinimumSize(720, 240);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    // The report is captured by value, so Save works from the dialog's own copy.
    connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, dialog, [dialog, report] {
        const QString fileName = QFileDialog::getSaveFileName(dialog, tr("Save Report"), QString(),
                                                              tr("Text (*.txt)"));
        if (fileName.isEmpty())
            return;
        QSaveFile file(fileName);
        // QSaveFile writes to a temporary file and replaces the target only on commit; a failed
        // open, write or commit shows the error and leaves any existing file intact.
        if (!file.open(QIODevice::WriteOnly) || file.write(report.toUtf8()) < 0 || !file.commit())
            QMessageBox::warning(dialog, tr("Save Report"),
                                 tr("Cannot write %1: %2").arg(fileName, file.errorString()));
    });
    m_reportDialog = dialog;
    // Not modal: frames, tabs and the list go on while it is read.
    dialog->show();
}
