#pragma once

// The window's recording controls: the Recording menu (record to a file, split it,
// keep the last seconds and save them, notes, readings as CSV) and the button in the
// status bar that starts a recording and, while one runs, shows it in red with its
// time and size and stops it.

#include "recording/Recorder.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class CANControl;
class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class QToolButton;

namespace panels {
class DevicePanel;
}

class RecordingControl : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 250;

    // Adds the menu before `before` (the Help menu) and the button to the window's
    // status bar. `currentPanel` names the module panel on the current tab, or null.
    RecordingControl(CANControl *controller, QMainWindow *window, QAction *before,
                     std::function<panels::DevicePanel *()> currentPanel);
    ~RecordingControl() override;

    recording::Recorder *recorder() const { return m_recorder; }
    QToolButton *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }

    // What the menu entries do once their file or number is chosen (the entries ask
    // for those first); false, with a box, when it cannot be done.
    bool startRecording(const QString &path);
    void stopRecording();
    void keepLast(int seconds);
    bool saveKept(const QString &path);
    bool addMarker(const QString &text);
    bool exportReadings(const QString &path, bool wholeHistory);
    void setSplit(qint64 bytes, qint64 seconds);

    // Reads the recorder's figures and shows them (the timer does this).
    void refresh();

    // Where the next file dialog opens: the folder of the last file chosen (the
    // documents folder at first).
    QString folder() const { return m_folder; }
    void setFolder(const QString &folder) { m_folder = folder; }

    // "Recording 0:01:23 · 1.2 MB", "Keeping the last 60 s", "Record": the button's text.
    static QString buttonText(const recording::RecorderStatus &status);
    static QString sizeText(qint64 bytes);

private:
    void chooseAndStart();
    void chooseKeep(bool on);
    void chooseAndSave();
    void askMarker();
    void chooseAndExport(bool wholeHistory);
    void updateTap();
    void updateActions();
    void warn(const QString &text);
    QString chooseFile(const QString &title, const QString &suggestedName, bool csv);

    CANControl *const m_controller;
    QMainWindow *const m_window;
    std::function<panels::DevicePanel *()> m_currentPanel;
    recording::Recorder *m_recorder = nullptr;
    QMenu *m_menu = nullptr;
    QToolButton *m_button = nullptr;
    QAction *m_start = nullptr;
    QAction *m_stop = nullptr;
    QActionGroup *m_splitGroup = nullptr;
    QAction *m_keep = nullptr;
    QAction *m_saveKept = nullptr;
    QAction *m_marker = nullptr;
    QAction *m_exportShown = nullptr;
    QAction *m_exportAll = nullptr;
    QTimer m_refresh;
    qint64 m_splitBytes = 0;
    qint64 m_splitSeconds = 0;
    QString m_folder;
    QString m_flash; // a short word on the button ("Saved …") until m_flashUntil
    qint64 m_flashUntilMs = 0;
};
