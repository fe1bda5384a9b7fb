#pragma once

// The main window: the bus-control tab, the connection state, and (with the
// discovery code) one tab per module found on the bus.

#include "can/CANMessage.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>

class BusStatusWidget;
class Diagnostics;
class RecordingControl;
class CANControl;
class CurrentBoardWidget;
class Device;
class FlashWidget;
class ModuleConfigMenu;
class ModuleList;
class FirmwareUpdates;
class Workspace;
struct ModuleFamily;
enum class DeviceKind : qint32;

namespace panels {
struct BusNeighbours;
}

namespace Ui {
class Manager;
}

class Manager : public QMainWindow
{
    Q_OBJECT

public:
    explicit Manager(QWidget *parent = nullptr);
    ~Manager() override;

    // The four per-family discovery keys: pressure module, temperature module,
    // IMU, current board.
    quint16 sessionKey(int family) const;
    bool isConnected() const { return m_connected; }
    CANControl *controller() const { return m_controller; }
    // The records of the modules on the bus, in order of discovery.
    const QVector<Device *> &devices() const { return m_devices; }
    const QVector<FlashWidget *> &flashPanels() const { return m_flashPanels; }
    // The bus figures in the status bar, and the health view behind them.
    BusStatusWidget *busStatus() const { return m_busStatus; }
    // The Recording menu and the record button in the status bar.
    RecordingControl *recording() const { return m_recording; }
    // Help's About box and Copy diagnostics.
    Diagnostics *diagnostics() const { return m_diagnostics; }
    // Every module on the bus in one list, on the bus-control tab.
    ModuleList *moduleList() const { return m_moduleList; }
    FirmwareUpdates *firmwareUpdates() const { return m_firmware; }
    // What the window keeps from one run to the next.
    Workspace *workspace() const { return m_workspace; }
    // The Module menu: the current tab's configuration saved and loaded as a file.
    ModuleConfigMenu *moduleMenu() const { return m_moduleMenu; }

    // With it on, a headless module's firmware question comes once per module (kind and
    // serial number) per run; the module list asks it again on a double click. Off (the
    // default), it comes whenever the module is announced anew, as it always has.
    void setAskFirmwareOnce(bool on);
    bool asksFirmwareOnce() const { return m_askFirmwareOnce; }

    // Preselection from the command line, through the widgets a user clicks.
    // Presses Refresh; the channels then listed.
    QStringList refreshChannels();
    // Picks a listed channel ("Channel 2") or a bit rate ("500K") by its name; false
    // when the list has no such entry.
    bool selectChannel(const QString &name);
    // The channel the list shows as chosen ("Channel 2"); empty when none is listed.
    QString selectedChannel() const;
    bool selectBitRate(const QString &name);
    // Presses Initialize unless connected already; whether connected afterwards.
    bool pressInitialize();

signals:
    // A flash panel has opened on this bootloader greeting (the module list learns the
    // bootloader's identifier and module type from it).
    void flashPanelOpened(FlashWidget *panel, const CANMessage &announcement);

private slots:
    void on__pbCANChannelsRefresh_clicked();
    void on__pbCANEnable_clicked();
    void on__cmbPCanBaud_currentIndexChanged(int index);
    void canError(int bus, QString err);
    void canMessage(int bus, CANMessage msg);
    void canQuit();
    void onDiscoveryTimer();
    void onTimeoutTimer();
    void tabCloseRequested(int index);
    void serialNumberChanged(int sn);
    void adapterChanged();
    void flashWidgetTimedout();
    void flashWidgetUpdateTitle(QString t);
    void on_actRevisionInfo_triggered();
    // From the module list: a module's tab comes up, or a headless module's firmware
    // prompt is asked again.
    void showModule(int kind, quint32 serial);
    void showFlashPanel(FlashWidget *panel);

private:
    enum Family { BaroFamily = 0, KV8Family = 1, ImuFamily = 2, CurrentFamily = 3 };

    void releaseConnection();
    static QString noChannelNotice();
    double now() const;
    bool keyMatches(const CANMessage &msg, Family family) const;
    // Which session key a family's discovery uses.
    static int keyIndex(DeviceKind kind);

    // Discovery replies and announcements.
    // A measuring module's discovery reply: refreshes its record, or makes one and its
    // tab, or turns an old module away once with a box. What the window says of the
    // module comes from its family's row.
    template<typename Record, typename Panel>
    void measuringReply(const CANMessage &msg, Family family);
    void imuConfigurationReply(const CANMessage &msg);
    void currentBoardReply(const CANMessage &msg);
    bool warnOnce(QVector<quint16> &warned, quint16 serial, const QString &title,
                  const QString &text);
    bool routeToFlashPanels(const CANMessage &msg);
    void routeToDevice(Device *device, const CANMessage &msg);
    void extendedAnnouncement(const CANMessage &msg);
    template<typename Record>
    void headlessAnnouncement(const CANMessage &msg, const ModuleFamily &family);
    // The firmware prompt of a module without a panel, on its first announcement and
    // again from the module list.
    void askFirmwareUpdate(DeviceKind kind, quint32 serial);
    void converterEvent(Device *converter);

    // What a new module panel learns of the rest of the bus: who sends where, and the
    // bus's bit rate.
    panels::BusNeighbours busNeighbours();
    // A reply of a known module, for its panel to see whether a configuration took.
    static void showReplyToPanel(Device *device, const CANMessage &msg);

    // Tabs and ownership.
    Device *findDevice(int kind, quint32 serial) const;
    Device *deviceOnTab(int index) const;
    FlashWidget *flashPanelOnTab(int index) const;
    void addDeviceTab(QWidget *panel, const QString &title);
    void removeDevice(Device *device);
    void detachPanel(Device *device);
    void removeFlashPanel(FlashWidget *panel);
    void retire(QWidget *panel);
    void purgeRetired();

    Ui::Manager *m_form = nullptr;
    CANControl *m_controller = nullptr;
    BusStatusWidget *m_busStatus = nullptr;
    RecordingControl *m_recording = nullptr;
    Diagnostics *m_diagnostics = nullptr;
    ModuleList *m_moduleList = nullptr;
    FirmwareUpdates *m_firmware = nullptr;
    Workspace *m_workspace = nullptr;
    bool m_askFirmwareOnce = false;
    // The headless modules asked about this run, by kind and serial number.
    QSet<QPair<int, quint32>> m_askedFirmware;
    ModuleConfigMenu *m_moduleMenu = nullptr;
    bool m_connected = false;
    quint8 m_discoveryStep = 0;
    quint16 m_sessionKey[4] = {};
    int m_currentChannel = 0;
    QElapsedTimer m_mainClock;
    QTimer m_discoveryTimer;
    QTimer m_timeoutTimer;
    // The serial numbers of old measuring modules already turned away, by family (the
    // measuring families come before CurrentFamily).
    QVector<quint16> m_warnedSerials[CurrentFamily];
    QVector<Device *> m_devices;
    QVector<FlashWidget *> m_flashPanels;
    // Panels whose tab is gone. A panel may still be inside one of its own boxes
    // (nested event loop) when its record goes, so it is deleted only once no box
    // or menu is open.
    QVector<QPointer<QWidget>> m_retired;
};
