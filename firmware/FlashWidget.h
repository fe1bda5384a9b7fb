#pragma once

// The firmware tab of one module in its bootloader: identify, load a package, erase, program, reset.

#include "can/CANMessage.h"
#include "firmware/FirmwareBundle.h"

#include <QElapsedTimer>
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
    // Where the module's serial number goes in every image before it is sent.
    static constexpr int kSerialOffset = 0x1000;
    static constexpr int kBlockSize = 120;
    static constexpr int kFramesPerBlock = 15;
    static constexpr int kMaxCrcRetries = 10;
    static constexpr int kKeepAliveMs = 1000;
    static constexpr qint64 kTimeoutMs = 3000;

    enum FlashState : qint32 {
        Idle = 0,
        ProgrammingRequested = 1,
        SizeSent = 2,
        ErasingForProgram = 3,
        BlockSent = 4,
        DoneSent = 5,
        SettingsEraseSent = 6,
        EraseSent = 7,
        Erasing = 8,
        EraseDone = 9,
        EraseFailed = 10,
    };

    enum BootloaderState : qint32 {
        UnknownWord = 0,
        NewDevice = 1,
        OldDevice = 2,
        Failsafe = 3,
    };

    FlashWidget(CANControl *controller, const CANMessage &announcement, QWidget *parent = nullptr);
    ~FlashWidget() override;

    // True for the identifiers of this module's bootloader block, A - 1 to A + 30.
    bool handlesIdentifier(quint32 id) const;
    // An extended frame whose first four bytes name one of the known bootloader types.
    static bool isAnnouncement(const CANMessage &msg);
    bool isProgrammed() const { return m_bootloaderState == OldDevice; }

    void handleMessage(const CANMessage &msg);

    // The tab is gone: stop the keep-alive for good and send nothing more, even if a
    // box of this panel is still open and its slot goes on afterwards.
    void detach();
    // Between Load and the finish: the module holds a partly written image.
    bool isUpdating() const;
    // The block being written (1-based) and how many the image has.
    int currentBlock() const;
    int blockCount() const;
    // What to tell the technician when the bootloader fell silent during an update.
    QString interruptedUpdateText() const;
    // Where Load's file dialog opens: the folder of the last package chosen, or the
    // dialog's own choice while empty.
    QString packageFolder() const { return m_packageFolder; }
    void setPackageFolder(const QString &folder) { m_packageFolder = folder; }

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
    void sendCommand(const char *word);
    void sendFrame(qint64 id, const quint8 *bytes);
    void sendBlock();
    void finish();
    bool chipMatches(const FirmwareBundle &bundle) const;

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
    CANControl *m_controller = nullptr;
    qint32 m_moduleType = 0;
    QTimer *m_timer = nullptr;
    bool m_keepAliveWanted = false;
    bool m_detached = false;
    int m_openBoxes = 0;
    QElapsedTimer m_clock;
    qint64 m_lastHeard = 0;
    quint32 m_chipId[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    bool m_chipIdReported[3] = {false, false, false};
    FirmwareBundle m_package;
    qint32 m_flashState = Idle;
    qint32 m_blockOffset = 0;
    qint32 m_crcErrorCount = 0;
    qint32 m_bootloaderState = UnknownWord;
    quint32 m_serialNumber = 0;
    // The serial number the running update writes into the image.
    quint32 m_updateSerial = 0;
    QString m_packageFolder;
    quint16 m_version = 0;
    // Kept wide: an announcement near the top of the identifier range must not
    // wrap around to somebody else's identifiers.
    qint64 m_idCommand = 0;
    qint64 m_idReply = 0;
    qint64 m_idData = 0;
    qint64 m_idCrc = 0;
};
