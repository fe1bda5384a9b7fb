/*
 * Builds a Module menu in the main window's menu bar whose Save and Load actions act on whatever
 * panel `m_current` returns at that moment, so the menu follows tab switches without holding a
 * panel. Both actions are enabled only when that panel has a non-empty configuration. Saving
 * suggests `<kind>-<serial>.json` in the remembered folder and writes indented JSON through
 * QSaveFile. Loading parses the file, asks the panel to compare it, shows the differences in a
 * Yes/No box and only on Yes calls `applyConfiguration`. The folder of the last file used is kept
 * in the Workspace, and `keepBeforeUpdate` writes a timestamped copy under the application's
 * config folder without any dialog.
 */
#include "app/ModuleConfigMenu.h"

#include "app/Workspace.h"
#include "panels/ConfigFile.h"
#include "panels/ModulePanel.h"
#include "panels/PanelSupport.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QLoggingCategory>

// Category for the log lines `keepBeforeUpdate` writes in place of a message box.
Q_LOGGING_CATEGORY(lcModuleMenu, "pavex.manager.config")

namespace {

// QT_TRANSLATE_NOOP only marks the text; it is translated in the ModuleConfigMenu context where
// `tr(kFilter)` is called.
const char *const kFilter = QT_TRANSLATE_NOOP("ModuleConfigMenu", "Module configurations (*.json)");

} // namespace

// The window is the QObject parent, so this object is deleted with the window. `current` is called
// again on each use rather than its result being kept.
ModuleConfigMenu::ModuleConfigMenu(QMainWindow *window, QAction *before, Workspace *workspace,
                                   CurrentPanel current)
    : QObject(window)
    , m_window(window)
    , m_workspace(workspace)
    , m_current(std::move(current))
{
    m_menu = new QMenu(tr("&Module"), window);
    m_menu->setObjectName(QStringLiteral("menuModule"));
    window->menuBar()->insertMenu(before, m_menu);
    m_save = m_menu->addAction(tr("&Save configuration..."), this, &ModuleConfigMenu::chooseAndSave);
    m_save->setObjectName(QStringLiteral("actSaveConfiguration"));
    m_load = m_menu->addAction(tr("&Load configuration..."), this, &ModuleConfigMenu::chooseAndLoad);
    m_load->setObjectName(QStringLiteral("actLoadConfiguration"));
    // Enabled states are recomputed only when the menu opens, so they match the tab that is
    // current then.
    connect(m_menu, &QMenu::aboutToShow, this, &ModuleConfigMenu::updateActions);
}

void ModuleConfigMenu::updateActions()
{
    // Only a tab whose module is there and whose form sends a configuration.
    panels::ModulePanel *panel = m_current ? m_current() : nullptr;
    // An empty configuration is the same test `save` and `keepBeforeUpdate` use to give up.
    const bool usable = panel && !panel->configuration().isEmpty();
    m_save->setEnabled(usable);
    m_load->setEnabled(usable);
}

QString ModuleConfigMenu::folder() const
{
    // With no workspace, or no folder chosen yet, the Documents folder is offered.
    const QString chosen = m_workspace ? m_workspace->configurationFolder() : QString();
    return chosen.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : chosen;
}

void ModuleConfigMenu::noteFolder(const QString &path)
{
    // Only the directory is kept: "/a/b/KV8-12.json" stores "/a/b".
    if (m_workspace)
        m_workspace->setConfigurationFolder(QFileInfo(path).absolutePath());
}

void ModuleConfigMenu::refuse(const QString &why)
{
    // Every refusal belongs to loading, so the title and the trailing "Nothing was sent." are
    // fixed here.
    panels::runBox(m_window, QMessageBox::Warning, tr("Load configuration"),
                   why + tr("\n\nNothing was sent."), QMessageBox::Ok);
}

void ModuleConfigMenu::chooseAndSave()
{
    // A QPointer, so a panel deleted while the modal file dialog runs its own event loop reads as
    // null afterwards.
    QPointer<panels::ModulePanel> panel = m_current ? m_current() : nullptr;
    if (!panel)
        return;
    const QJsonObject file = panel->configuration();
    if (file.isEmpty())
        return;
    // For kind "KV8" and serial 12 this suggests "KV8-12.json". Missing keys give an empty kind
    // and serial 0.
    const QString name = QStringLiteral("%1-%2.json")
                             .arg(file.value(QStringLiteral("kind")).toString())
                             .arg(file.value(QStringLiteral("serialNumber")).toInt());
    // The dialog's event loop can also delete this menu; `self` turns that into a silent return.
    QPointer<ModuleConfigMenu> self(this);
    const QString path = QFileDialog::getSaveFileName(m_window, tr("Save configuration"),
                                                      QDir(folder()).filePath(name), tr(kFilter));
    if (!self || !panel || path.isEmpty())
        return;
    // `save` reads the configuration again, so the file holds what the panel reports after the
    // dialog closed, not `file`.
    save(panel, path);
}

QString ModuleConfigMenu::keepBeforeUpdate(panels::ModulePanel *panel)
{
    const QJsonObject file = panel->configuration();
    if (file.isEmpty())
        return QString();
    const QDir dir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                   + QStringLiteral("/before-update"));
    // The time is to the second, so two calls in the same second produce the same name and the
    // later commit replaces the earlier file.
    const QString name = QStringLiteral("%1-%2-%3.json")
                             .arg(file.value(QStringLiteral("kind")).toString())
                             .arg(qint64(file.value(QStringLiteral("serialNumber")).toDouble()))
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    QSaveFile out(dir.filePath(name));
    // The chain stops at the first failure. Without `commit` the QSaveFile discards its temporary
    // file, so nothing partial is left under the final name.
    if (!dir.mkpath(QStringLiteral(".")) || !out.open(QIODevice::WriteOnly)
        || out.write(QJsonDocument(file).toJson(QJsonDocument::Indented)) < 0 || !out.commit()) {
        qCWarning(lcModuleMenu).noquote() << "configuration not kept before the update:" << out.fileName()
                                          << out.errorString();
        return QString();
    }
    qCDebug(lcModuleMenu).noquote() << "configuration kept before the update:" << out.fileName();
    return out.fileName();
}

bool ModuleConfigMenu::save(panels::ModulePanel *panel, const QString &path)
{
    const QJsonObject file = panel->configuration();
    if (file.isEmpty())
        return false;
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
    // leaves an earlier file at `path` as it was.
    if (!out.open(QIODevice::WriteOnly)
        || out.write(QJsonDocument(file).toJson(QJsonDocument::Indented)) < 0 || !out.commit()) {
        panels::runBox(m_window, QMessageBox::Warning, tr("Save configuration"),
                       tr("The configuration could not be written to %1: %2")
                           .arg(QDir::toNativeSeparators(path), out.errorString()),
                       QMessageBox::Ok);
        return false;
    }
    // The folder is remembered only after a successful write.
    noteFolder(path);
    return true;
}

void ModuleConfigMenu::chooseAndLoad()
{
    QPointer<panels::ModulePanel> panel = m_current ? m_current() : nullptr;
    if (!panel)
        return;
    QPointer<ModuleConfigMenu> self(this);
    const QString path = QFileDialog::getOpenFileName(m_window, tr("Load configuration"), folder(),
                                                      tr(kFilter));
    if (!self || !panel || path.isEmpty())
        return;
    load(panel, path);
}

// The panel is tracked through a QPointer because each message box runs a nested event loop during
// which the tab can close.
bool ModuleConfigMenu::load(panels::ModulePanel *target, const QString &path)
{
    QPointer<panels::ModulePanel> panel(target);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        refuse(tr("%1 could not be read: %2").arg(QDir::toNativeSeparators(path), in.errorString()));
        return false;
    }
    // The folder is remembered as soon as the file opens, even if its content is refused below.
    noteFolder(path);
    QJsonObject file;
    QString error;
    if (!panels::configfile::parse(in.readAll(), &file, &error)) {
        refuse(error);
        return false;
    }
    // The panel decides both whether the file is refused and which values would change.
    const panels::ConfigDiff diff = panel->compare(file);
    if (diff.refused()) {
        refuse(diff.refusal);
        return false;
    }
    // The module is named from the panel's own configuration, not the file's, so the question
    // names the module that would receive it.
    const QJsonObject own = panel->configuration();
    const QString module = QStringLiteral("%1 %2")
                               .arg(own.value(QStringLiteral("kind")).toString())
                               .arg(own.value(QStringLiteral("serialNumber")).toInt());
    QString question = diff.otherModule
        ? tr("This file was saved from another module. Send its configuration to %1 anyway?").arg(module)
        : tr("Send this configuration to %1?").arg(module);
    question += QStringLiteral("\n\n")
        + (diff.changes.isEmpty() ? tr("Nothing differs from what the tab shows.") : diff.text());
    const QMessageBox::StandardButton answer =
        panels::runBox(m_window, QMessageBox::Question, tr("Load configuration"), question,
                       QMessageBox::Yes | QMessageBox::No);
    // The module, or its tab, may have gone while the question was open.
    if (answer != QMessageBox::Yes || !panel)
        return false;
    // Whatever `applyConfiguration` reports is passed back unchanged.
    return panel->applyConfiguration(file);
}
