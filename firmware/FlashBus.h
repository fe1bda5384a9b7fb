#pragma once

// The bus side of an unattended batch update without a window: what the command-line
// flasher hands FlashBatch as its host. It watches one CANControl's frames, remembers
// the modules heard announcing themselves while they run their firmware, asks a
// module into its bootloader the way the window's records do, and keeps one
// FlashEngine (with its keep-alive) for each bootloader it asked for.
//
// Nothing goes to a module nobody asked for: a bootloader that says hello while no
// module of its type was asked into one (a module left waiting in its bootloader
// before the run) gets no engine and is never spoken to, and an engine whose module
// turns out to have another serial number than the one asked for is detached.

#include "devices/Device.h"
#include "firmware/FlashBatch.h"

#include "can/CANMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

class CANControl;
class FlashEngine;
class QTimer;

class FlashBus : public QObject, public FlashBatchHost
{
    Q_OBJECT

public:
    // A module heard running its firmware: the family it announced as, its serial
    // number, and when it was heard last (milliseconds on elapsedMs()'s clock).
    struct SeenModule
    {
        DeviceKind kind = DeviceKind::None;
        int firmwareType = 0;
        quint32 serial = 0;
        qint64 lastHeardMs = 0;
    };

    explicit FlashBus(CANControl *controller, QObject *parent = nullptr);
    ~FlashBus() override;

    // Tells `batch` of every engine opened, every module heard running its firmware
    // and the bus going away, from now on.
    void attach(FlashBatch *batch);

    // The modules heard so far, in the order they were first heard.
    const QVector<SeenModule> &seenModules() const { return m_seen; }
    // The module of that type and serial number, null when it was not heard.
    const SeenModule *seenModule(int firmwareType, quint32 serial) const;
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // FlashBatchHost.
    bool enterBootloader(const FlashTarget &target) override;
    QVector<FlashEngine *> engines() const override;
    QString startUpdate(FlashEngine *engine, const FirmwareBundle &bundle, quint32 fallbackSerial) override;

    // A frame from the bus: a bootloader's reply goes to its engine, the hello of a
    // bootloader asked for opens an engine, an announcement notes a module.
    void handleFrame(const CANMessage &msg);

signals:
    // A bootloader engine is open; identify() follows at once.
    void engineOpened(FlashEngine *engine);
    void moduleHeard(int firmwareType, quint32 serial);
    // The controller reported an error: the channel is no longer usable.
    void busLost(const QString &why);

private:
    struct Engine
    {
        FlashEngine *engine = nullptr;
        QTimer *keepAlive = nullptr;
        // Not a module asked for: detached, its frames are only swallowed.
        bool foreign = false;
    };
    // A module asked into its bootloader whose bootloader has not yet told its serial.
    struct Request
    {
        int firmwareType = 0;
        quint32 serial = 0;
        qint64 askedMs = 0;
    };

    void openEngine(const CANMessage &hello);
    void serialReported(FlashEngine *engine, quint32 serial);
    void dropEngine(FlashEngine *engine);
    void noteAnnouncement(const CANMessage &msg);
    bool awaitingType(int firmwareType);

    CANControl *m_controller = nullptr;
    QElapsedTimer m_clock;
    QVector<SeenModule> m_seen;
    QVector<Engine> m_engines;
    QVector<Request> m_requests;
    // Hello identifiers of bootloaders nobody asked for: never answered.
    QVector<quint32> m_ignoredHellos;
};
