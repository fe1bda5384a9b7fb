#pragma once

// The Module menu: the current tab's module configuration saved to a JSON file, and
// such a file loaded back, with what it would change shown before anything is sent.

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;
class Workspace;

namespace panels {
class ModulePanel;
}

class ModuleConfigMenu : public QObject
{
    Q_OBJECT

public:
    using CurrentPanel = std::function<panels::ModulePanel *()>;

    // Puts the menu into the window's menu bar before `before`; `current` gives the
    // module panel of the current tab, or null.
    ModuleConfigMenu(QMainWindow *window, QAction *before, Workspace *workspace, CurrentPanel current);

    QMenu *menu() const { return m_menu; }

    // Writes the panel's configuration to `path`; false, with a box saying why, when
    // it cannot.
    bool save(panels::ModulePanel *panel, const QString &path);
    // Writes the panel's configuration, without asking, to
    // <settings folder>/before-update/<kind>-<serial>-<date>_<time>.json, before its
    // module goes into its bootloader; the path, or empty (and a log line) when it could
    // not. Nothing in the update's flow waits on it or shows a box for it.
    QString keepBeforeUpdate(panels::ModulePanel *panel);
    // Reads `path`, shows what it would change and, on Yes, sends it through the
    // panel's Send Config. False when nothing was sent.
    bool load(panels::ModulePanel *panel, const QString &path);

public slots:
    void chooseAndSave();
    void chooseAndLoad();

private:
    void updateActions();
    QString folder() const;
    void noteFolder(const QString &path);
    void refuse(const QString &why);

    QMainWindow *m_window;
    Workspace *m_workspace;
    CurrentPanel m_current;
    QMenu *m_menu = nullptr;
    QAction *m_save = nullptr;
    QAction *m_load = nullptr;
};
