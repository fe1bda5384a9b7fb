#pragma once

// The flash protocol with one module's bootloader, without widgets: identification,
// the package checks, erase, block-by-block programming with two CRC-32 values per
// block and resends, settings erase and reset, the keep-alive's silence test.
// The flash panel drives it with its boxes around it; a batch update and the
// command-line flasher drive it unattended, where every wait has a limit.

#include "can/CANMessage.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/FlashResult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class CANControl;
class QTimer;

class FlashEngine : public QObject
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
    // Unattended runs only: the longest wait for the next step of a run (a reply to
    // the programming request, the size, a block), and for the erase before the
    // first block, which takes a module seconds for a large flash.
    static constexpr int kStepLimitMs = 10000;
    static constexpr int kEraseLimitMs = 60000;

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

    // Why a package may not go to this module.
    enum class Verdict {
        Accepted,
        NewerFormat,
        OtherModule,
        OtherChip,
        NoSerial,
        TooShort,
        UnknownType,
    };

    // The announcement (hello) frame fixes the identifier block, A - 1 to A + 30.
    FlashEngine(CANControl *controller, const CANMessage &announcement, QObject *parent = nullptr);

    // Sends what the announcement's state word calls for: the serial number and chip
    // identifier requests, then the hello. Apart from the constructor so that the
    // owner's connections are in place first.
    void identify();

    bool handlesIdentifier(quint32 id) const;
    // An extended frame whose first four bytes name one of the known bootloader types.
    static bool isAnnouncement(const CANMessage &msg);
    void handleMessage(const CANMessage &msg);

    // What the module told about itself.
    qint32 moduleType() const { return m_moduleType; }
    qint32 bootloaderState() const { return m_bootloaderState; }
    quint32 announcementId() const { return quint32(m_idReply); }
    bool serialKnown() const { return m_serialKnown; }
    quint32 serialNumber() const { return m_serialNumber; }
    bool versionKnown() const { return m_versionKnown; }
    quint16 version() const { return m_version; }
    // The running version (x 100) as the bootloader reported it, else as the program
    // knew it before (setKnownVersion: the module's record, an earlier visit); -1.
    int runningVersion() const;
    void setKnownVersion(int versionTimes100) { m_knownVersion = versionTimes100; }
    bool chipIdKnown() const;
    quint32 chipIdWord(int index) const { return index >= 0 && index < 3 ? m_chipId[index] : 0xFFFFFFFF; }
    QString chipIdText() const;
    // The module's family name ("Kora Leader Light"); "module" when unknown.
    QString moduleName() const;

    // Whether a package may go to this module, and the serial number its image
    // would carry: the module's own when it has firmware, a chip-bound package's
    // otherwise, or fallbackSerial (one the program knew before the module lost its
    // firmware) when neither gives one.
    Verdict check(const FirmwareBundle &bundle, quint32 fallbackSerial, quint32 *serial) const;
    // What the flash panel's boxes say for a refusal (empty for Accepted and for
    // UnknownType, which the panel reports in a box of its own).
    static QString verdictText(Verdict verdict);

    // Starts programming: the serial goes into the image at kSerialOffset, then
    // "CMDPROGN". The package must have passed check().
    void program(FirmwareBundle bundle, quint32 serial);
    // After programmingComplete: erase the module's settings ("SETERASE")...
    void eraseSettings();
    // ...or end the run; reset() then restarts the module into its firmware.
    void endRun();
    void reset();
    // A plain erase ("FLSHERSE"); the keep-alive is off until it ends.
    void erase();

    qint32 flashState() const { return m_flashState; }
    // Between Load and the finish: the module holds a partly written image.
    bool isUpdating() const;
    // The block being written (1-based) and how many the image has.
    int currentBlock() const;
    int blockCount() const;
    int imageSize() const { return m_package.image().size(); }
    const FirmwareBundle &package() const { return m_package; }
    quint32 updateSerial() const { return m_updateSerial; }
    int blocksResent() const { return m_blocksResent; }
    // What to tell the technician when the bootloader fell silent during an update.
    QString interruptedUpdateText() const;

    // Unattended: at the end of programming the settings are kept and the module is
    // reset without asking, and every step of a run has a time limit.
    void setUnattended(bool on) { m_unattended = on; }
    bool isUnattended() const { return m_unattended; }
    // The step and erase limits of unattended runs (kStepLimitMs and kEraseLimitMs
    // unless set), for tests that cannot wait that long.
    void setStepLimits(int stepMs, int eraseMs)
    {
        m_stepLimitMs = stepMs;
        m_eraseLimitMs = eraseMs;
    }

    // The keep-alive: the owner's timer calls tick() every kKeepAliveMs; heard()
    // restarts the silence count (a box closed counts as having heard).
    void keepAliveTick();
    void heard();
    // From now on nothing is sent (the panel is going away).
    void detach();

signals:
    void serialReported(quint32 serial);
    void versionReported(quint16 versionTimes100);
    void chipIdReported(const QString &text);
    // The progress bar's text, and how many image bytes the module has taken.
    void statusChanged(const QString &text);
    void progressChanged(int bytes);
    // Whether the module should be watched now (off during a plain erase).
    void keepAliveWanted(bool on);
    // The last block is in and acknowledged; the run is idle. Attended owners answer
    // with eraseSettings() or endRun() and reset(); unattended runs reset at once.
    void programmingComplete();
    void settingsEraseFinished(bool erased);
    void plainEraseFinished(bool erased);
    // A programming run ended: written and reset, or how it failed. Once per run.
    void updateEnded(const FlashResult &result);
    // Not heard for more than kTimeoutMs while the keep-alive runs.
    void timedout();

private:
    void sendCommand(const char *word);
    void sendFrame(qint64 id, const quint8 *bytes);
    void sendBlock();
    void failRun(FlashResult::Outcome outcome, const QString &detail);
    void endUpdate(FlashResult::Outcome outcome, const QString &detail);
    void armStepLimit(int ms);
    void stepLimitPassed();

    CANControl *m_controller = nullptr;
    qint32 m_moduleType = 0;
    QElapsedTimer m_clock;
    qint64 m_lastHeard = 0;
    quint32 m_chipId[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    bool m_chipIdReported[3] = {false, false, false};
    FirmwareBundle m_package;
    qint32 m_flashState = Idle;
    qint32 m_blockOffset = 0;
    qint32 m_crcErrorCount = 0;
    qint32 m_bootloaderState = UnknownWord;
    bool m_serialKnown = false;
    quint32 m_serialNumber = 0;
    // The serial number the running update writes into the image.
    quint32 m_updateSerial = 0;
    bool m_versionKnown = false;
    quint16 m_version = 0;
    bool m_unattended = false;
    int m_stepLimitMs = kStepLimitMs;
    int m_eraseLimitMs = kEraseLimitMs;
    int m_knownVersion = -1;
    bool m_runOpen = false;
    // The last block was acknowledged: a reset now ends the run as written.
    bool m_runWritten = false;
    int m_blocksResent = 0;
    QElapsedTimer m_runClock;
    QTimer *m_stepLimit = nullptr;
    // Kept wide: an announcement near the top of the identifier range must not
    // wrap around to somebody else's identifiers.
    qint64 m_idCommand = 0;
    qint64 m_idReply = 0;
    qint64 m_idData = 0;
    qint64 m_idCrc = 0;
};
