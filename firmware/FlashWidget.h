#pragma once

// The firmware tab of one module in its bootloader: identify, load a package, erase, program,
// reset. The protocol is the engine's; the panel adds the form, the file dialog and the boxes.

#include "can/CANMessage.h"
#include "firmware/FlashEngine.h"

#include <QPoint>
#include <QString>
#include <QWidget>

class CANControl;
class QTimer;

namespace Ui {
class FlashWidget;
}

class FlashWidget : public QWidget
{
    Q_OBJECT

public:
    FlashWidget(CANControl *controller, const CANMessage &announcement, QWidget *parent = nullptr);
    ~FlashWidget() override;

    // True for the identifiers of this module's bootloader block, A - 1 to A + 30.
    bool handlesIdentifier(quint32 id) const;
    // An extended frame whose first four bytes name one of the known bootloader types.
    static bool isAnnouncement(const CANMessage &msg);
    bool isProgrammed() const { return m_engine->bootloaderState() == FlashEngine::OldDevice; }

    void handleMessage(const CANMessage &msg);

    // The tab is gone: stop the keep-alive for good and send nothing more, even if a
    // box of this panel is still open and its slot goes on afterwards.
    void detach();
    // Between Load and the finish: the module holds a partly written image.
    bool isUpdating() const { return m_engine->isUpdating(); }
    // The block being written (1-based) and how many the image has.
    int currentBlock() const { return m_engine->currentBlock(); }
    int blockCount() const { return m_engine->blockCount(); }
    // What to tell the technician when the bootloader fell silent during an update.
    QString interruptedUpdateText() const { return m_engine->interruptedUpdateText(); }
    // Where Load's file dialog opens: the folder of the last package chosen, or the
    // dialog's own choice while empty.
    QString packageFolder() const { return m_packageFolder; }
    void setPackageFolder(const QString &folder) { m_packageFolder = folder; }

    FlashEngine *engine() const { return m_engine; }
    // The module's running version (x 100) as the program knew it before this tab
    // opened (its record or an earlier bootloader visit); shown beside the package's.
    void setKnownVersion(int versionTimes100);
    // Programs a package without the file dialog and without questions: the checks
    // of Load (their refusal returned as text, nothing sent), then the run with the
    // settings kept and a reset at the end. fallbackSerial serves a module that lost
    // its firmware and with it its serial number. Empty when the run started.
    QString startUnattended(const FirmwareBundle &bundle, quint32 fallbackSerial = 0);

signals:
    void timedout();
    void updateTitle(QString serial);

public slots:
    void on_timer_timeout();
    void on__pbLoad_clicked();
    void on__pbErase_clicked();
    void on__pbReset_clicked();
    void on__lblUUID_customContextMenuRequested(const QPoint &pos);
    void copyUUIDToClipboard();

private:
    void programmingComplete();
    void finish();
    void showPackageVersion();

    // Whether the module is watched at all (not during a plain erase).
    void startKeepAlive();
    void stopKeepAlive();
    // Boxes and dialogs run a nested event loop: without the pause the keep-alive
    // could report a time-out there and the window would delete this panel under
    // the running slot. Boxes can nest (a reply opens one while the file dialog is
    // up), so the timer runs again only when the last one has closed. Closing a
    // box counts as having heard from the module.
    void pauseKeepAlive();
    void resumeKeepAlive();
    void showInformation(const QString &title, const QString &text);

    Ui::FlashWidget *ui = nullptr;
    FlashEngine *m_engine = nullptr;
    QTimer *m_timer = nullptr;
    bool m_keepAliveWanted = false;
    bool m_detached = false;
    int m_openBoxes = 0;
    QString m_packageFolder;
};
