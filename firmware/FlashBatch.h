#pragma once

// One package to several modules, one after another, unattended: each module is
// asked into its bootloader, identified, checked against the package (kind, chip,
// version) and updated, or skipped or refused with the reason. Every wait has a
// limit, a module that fails is reported and the batch goes on with the next, and
// at the end each module has one result. The window and the command-line flasher
// drive it through FlashBatchHost; it knows nothing of widgets.

#include "firmware/FirmwareBundle.h"
#include "firmware/FlashResult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QVector>

class FlashEngine;
class QTimer;

struct FlashTarget
{
    int firmwareType = 0; // 1 to 6, as the flash panel counts module types
    quint32 serial = 0;
    // The running version (x 100) when the program knows it, else -1.
    int knownVersion = -1;
    // A module already waiting in its bootloader (recovery): the identifier of its
    // hello, by which its engine is found even when it no longer knows its serial.
    quint32 bootloaderId = 0;
};

class FlashBatchHost
{
public:
    virtual ~FlashBatchHost() = default;
    // Asks a module running its firmware to restart into its bootloader; false when
    // the program cannot reach it (not on the bus, no record).
    virtual bool enterBootloader(const FlashTarget &target) = 0;
    // The bootloader engines open now.
    virtual QVector<FlashEngine *> engines() const = 0;
    // Starts the unattended run on an identified engine: the checks have passed.
    // Empty on success, else why it could not start.
    virtual QString startUpdate(FlashEngine *engine, const FirmwareBundle &bundle, quint32 fallbackSerial) = 0;
};

class FlashBatch : public QObject
{
    Q_OBJECT

public:
    // How long a module may take to come to its bootloader after being asked, to
    // tell who it is, and to come back running its firmware after the reset.
    static constexpr int kEnterLimitMs = 15000;
    static constexpr int kIdentifyLimitMs = 3000;
    static constexpr int kRestartLimitMs = 15000;

    FlashBatch(FlashBatchHost &host, const FirmwareBundle &bundle, const QVector<FlashTarget> &targets,
               QObject *parent = nullptr);
    ~FlashBatch() override;

    void start();
    bool isRunning() const { return m_running; }
    const QVector<FlashResult> &results() const { return m_results; }
    const QVector<FlashTarget> &targets() const { return m_targets; }
    // The target being worked on (-1 before the start and after the end).
    int currentIndex() const { return m_running ? m_index : -1; }
    const FirmwareBundle &bundle() const { return m_bundle; }

    // From the host: a new bootloader engine is open (its identification is under
    // way), a module was heard running its firmware, the bus is gone.
    void engineOpened(FlashEngine *engine);
    void moduleHeard(int firmwareType, quint32 serial);
    void busLost(const QString &why);

    // The report, one module a line, with the package's name and SHA-1 at the top.
    QString reportText(const QString &packageName) const;

signals:
    void moduleStarted(int index, const QString &text);
    void moduleFinished(const FlashResult &result);
    void finished();

private:
    enum class Phase { Idle, Entering, Identifying, Updating, Restarting };

    void next();
    void tryIdentify();
    void decide(FlashEngine *engine);
    void finishTarget(FlashResult result);
    FlashResult blankResult(FlashResult::Outcome outcome, const QString &detail) const;
    FlashEngine *findEngine() const;
    void limitPassed();
    void arm(int ms);

    FlashBatchHost &m_host;
    FirmwareBundle m_bundle;
    QVector<FlashTarget> m_targets;
    QVector<FlashResult> m_results;
    int m_index = -1;
    bool m_running = false;
    Phase m_phase = Phase::Idle;
    QPointer<FlashEngine> m_engine;
    FlashResult m_written;
    QElapsedTimer m_targetClock;
    QTimer *m_limit = nullptr;
};
