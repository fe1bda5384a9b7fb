#pragma once

// Firmware beyond one flash tab at a time: a batch update of modules chosen in the
// module list (each module in its own flash tab as always), the recovery of a module
// left in its bootloader, and a one-line result for every update, single or batch,
// in the module list and the status bar. The window is the batch's host: it asks
// the modules into their bootloaders and owns the flash panels.

#include "app/ModuleList.h"
#include "devices/Device.h"
#include "firmware/FlashBatch.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <functional>

class CANControl;
class FlashWidget;
class QDialog;
class QWidget;

struct FirmwareUpdatesSource
{
    CANControl *controller = nullptr;
    QWidget *window = nullptr;
    std::function<QVector<Device *>()> devices;
    std::function<QVector<FlashWidget *>()> flashPanels;
    std::function<void(const QString &)> showStatus;
    std::function<QString()> packageFolder;
};

class FirmwareUpdates : public QObject, public FlashBatchHost
{
    Q_OBJECT

public:
    // How long a module just updated by a batch is spared the firmware question when
    // it comes back under a new record.
    static constexpr int kQuietAfterUpdateMs = 60000;

    FirmwareUpdates(FirmwareUpdatesSource source, ModuleList *list, QObject *parent = nullptr);
    ~FirmwareUpdates() override;

    // From the window.
    void flashPanelOpened(FlashWidget *panel);
    void moduleHeard(DeviceKind kind, quint32 serial);
    void busLost(const QString &why);
    // Whether the window should leave out the firmware question for this module: it
    // is part of the running batch or was just updated by one.
    bool isQuiet(DeviceKind kind, quint32 serial) const;

    // Asks for a package (a file dialog) and updates these modules, or every module
    // of the kind the window knows now.
    void updateModules(const QVector<ModuleListModel::Target> &targets);
    void updateKind(DeviceKind kind);
    // Programs the last package used for the panel's kind (asking for one if this run
    // has used none) into the module waiting in that bootloader.
    void recover(FlashWidget *panel);
    // The same without dialogs: tests and scripts give the package themselves.
    bool startBatch(const FirmwareBundle &bundle, const QString &packageName, QVector<FlashTarget> targets);
    bool startRecovery(FlashWidget *panel, const FirmwareBundle &bundle, const QString &packageName);

    FlashBatch *batch() const { return m_batch; }
    QString lastReport() const { return m_lastReport; }
    // The package a recovery of this module type would use; empty when none yet.
    const FirmwareBundle *lastPackage(int firmwareType) const;

    // FlashBatchHost
    bool enterBootloader(const FlashTarget &target) override;
    QVector<FlashEngine *> engines() const override;
    QString startUpdate(FlashEngine *engine, const FirmwareBundle &bundle, quint32 fallbackSerial) override;

signals:
    void batchFinished(const QString &report);

private:
    bool choosePackage(FirmwareBundle *bundle, QString *name);
    void updateEnded(FlashEngine *engine, const FlashResult &result);
    void batchDone();
    void showReport(const QString &report);
    FlashWidget *panelOf(const FlashEngine *engine) const;
    static QPair<int, quint32> key(DeviceKind kind, quint32 serial) { return qMakePair(int(kind), serial); }

    FirmwareUpdatesSource m_source;
    ModuleList *m_list = nullptr;
    FlashBatch *m_batch = nullptr;
    QString m_packageName;
    bool m_showReport = true;
    QString m_lastReport;
    QPointer<QDialog> m_reportDialog;
    // The package of the last update per module type, its file name, and per
    // bootloader identifier the serial number an update wrote: a module that lost
    // its firmware may not know its serial number any more.
    QHash<int, FirmwareBundle> m_lastPackages;
    QHash<int, QString> m_lastPackageNames;
    QHash<quint32, quint32> m_serialAtBootloader;
    // Versions learnt this run (x 100), for the flash panel's comparison.
    QHash<QPair<int, quint32>, int> m_versions;
    QHash<QPair<int, quint32>, QElapsedTimer> m_justUpdated;
};
