#pragma once

// What the window keeps from one run to the next: the last channel (by the interface
// behind it, not its "Channel N" number) and bit rate, the window's size and place,
// each module kind's graph scales and live-trace switches, and the last folders used.
// A value that does not fit (wrong type, out of range, a channel not there) is left
// out on its own; the rest still applies.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class FlashWidget;
class Manager;
class QComboBox;
class QSettings;
class QWidget;

class Workspace : public QObject
{
    Q_OBJECT

public:
    // The settings live under the application's organisation and name (main() sets
    // them); an application that names no organisation keeps nothing, and the window
    // behaves as it did without a workspace.
    explicit Workspace(Manager *window);
    ~Workspace() override;

    bool isKept() const { return m_settings != nullptr; }

    // Puts back what the last run left: the window's geometry, the bit rate, the
    // recordings folder, and (with a Refresh) the channel. Never connects.
    void restore();
    // Writes what is only read when the window goes: its geometry and the
    // recordings folder. Everything else is written as it changes.
    void save();

    // A module panel's tab has opened: its graph scales and live-trace switch take
    // what the last panel of its kind was left with, and keep them from now on.
    void panelOpened(QWidget *panel);

    // "virtualcan tcp://127.0.0.1:35468/can0", "socketcan can1": the interface listed
    // as channel index 0..15 at the last Refresh, or empty when none is listed there.
    static QString channelIdentity(int channel);
    // The remembered channel and bit rate ("500K"); empty when none is kept.
    QString rememberedChannel() const { return m_channel; }
    QString rememberedBitRate() const { return m_bitRate; }

    // The last folders chosen for firmware packages, recordings and configurations.
    QString packageFolder() const { return m_packageFolder; }
    QString recordingFolder() const;
    QString configurationFolder() const { return m_configurationFolder; }
    void setConfigurationFolder(const QString &folder);

    // A yes/no setting of the window's ("window/askFirmwareOnce"); `fallback` when none
    // is kept or the kept value is not a yes or no.
    bool flag(const QString &key, bool fallback) const;
    void setFlag(const QString &key, bool on);

    // The notice when the remembered channel is not among those listed.
    static QString channelGoneNotice(const QString &identity);

    // The group a panel's values are kept under: its class ("BaroWidget").
    static QString panelGroup(const QWidget *panel);

private:
    void afterRefresh();
    void afterEnable();
    void flashPanelOpened(FlashWidget *panel);
    void writeFolder(const QString &key, const QString &folder);
    QString readFolder(const QString &key) const;

    Manager *const m_window;
    QComboBox *m_channels = nullptr;
    QComboBox *m_bitRates = nullptr;
    std::unique_ptr<QSettings> m_settings;
    QString m_channel;
    QString m_bitRate;
    QString m_packageFolder;
    QString m_configurationFolder;
};
