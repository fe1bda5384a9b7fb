#pragma once

// Every module the window knows in one table on the bus-control tab: the records of
// measuring and headless modules and the modules in their bootloaders, with kind, serial
// number, firmware, identifiers, bit rate, when each was last heard and its state.
// Modules whose data identifiers overlap are flagged on both rows.

#include "devices/Device.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QVector>

#include <functional>

class CANMessage;
class FlashWidget;
class QAction;

// Where the list reads what the window knows; it holds on to none of it between
// refreshes.
struct ModuleListSource
{
    std::function<QVector<Device *>()> devices;
    std::function<QVector<FlashWidget *>()> flashPanels;
    // Seconds on the clock the records' lastSeen() is kept on.
    std::function<double()> now;
    // The window lets a record go after this long without hearing from its module.
    double dropAfterSeconds = 5.0;
};

class ModuleListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        KindColumn,
        SerialColumn,
        FirmwareColumn,
        IdentifiersColumn,
        BitRateColumn,
        LastHeardColumn,
        StateColumn,
        // How the module's last firmware update in this run ended, in one line.
        LastUpdateColumn,
        ColumnCount
    };
    enum class State { Live, Silent, InBootloader, Flashing, Gone };

    // Every module heard regularly is heard at least once a second (discovery replies
    // come every 0.4 s, announcements every second): two seconds without a word is
    // worth showing well before the window lets the record go.
    static constexpr double kSilentAfterSeconds = 2.0;
    // How long a row stays, greyed, once the window has let its module go.
    static constexpr double kGoneRowSeconds = 30.0;

    // What a row stands for: a record (found again by kind and serial number) or a
    // flash panel.
    struct Target
    {
        enum What { Nothing, Record, FlashPanel };
        What what = Nothing;
        DeviceKind kind = DeviceKind::None;
        quint32 serial = 0;
        FlashWidget *panel = nullptr;
    };

    explicit ModuleListModel(ModuleListSource source, QObject *parent = nullptr);

    // Reads the window's records and flash panels: new modules get a row at the end,
    // known ones have their changed cells updated, rows of modules that went are
    // greyed and dropped kGoneRowSeconds later.
    void refresh();
    // A flash panel has just opened on this bootloader greeting: its identifier and
    // module type are known only from it.
    void noteFlashPanel(FlashWidget *panel, const CANMessage &announcement);
    void setGoneRowSeconds(double seconds) { m_goneRowSeconds = seconds; }
    double silentAfterSeconds() const;

    Target target(int row) const;
    State state(int row) const;
    // "Also on 0x470: IMU 2301", one line per other module; empty without a conflict.
    QString conflict(int row) const;
    // Every row as a plain-text table with a header, columns lined up with spaces.
    QString text() const;

    static QString stateText(State state);

    // The one-line result of a firmware update of this module, shown on its rows
    // (record and bootloader) from now on.
    void noteUpdateResult(DeviceKind kind, quint32 serial, const QString &line);
    // A bootloader row with no update running: a module that lost its firmware or
    // whose update was cut off.
    bool isStuckInBootloader(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct FlashInfo
    {
        quint32 replyId = 0;
        int moduleType = 0;
        bool serialKnown = false;
        quint32 serial = 0;
    };

    struct Row
    {
        Target::What what = Target::Record;
        DeviceKind kind = DeviceKind::None;
        quint32 serial = 0;
        bool serialKnown = true;
        QPointer<FlashWidget> panel;
        QString cells[ColumnCount];
        bool heard = false; // whether lastSeen is known
        double lastSeen = 0.0;
        State state = State::Live;
        double goneAt = 0.0;
        QString stateTip;
        QVector<quint32> ids; // data identifiers, ascending
        QString conflict;
    };

    void readRecord(Row &row, const Device &device) const;
    void readFlashPanel(Row &row, FlashWidget &panel) const;
    void updateTimes(Row &row) const;
    void findConflicts();
    int matchRow(const Row &wanted, const QVector<bool> &matched) const;
    bool standsForLiveModule(const Row &gone) const;
    QString cellText(const Row &row, int column) const;

    ModuleListSource m_source;
    QVector<Row> m_rows;
    QHash<const FlashWidget *, FlashInfo> m_flashInfo;
    QHash<QPair<int, quint32>, QString> m_updateResults;
    double m_now = 0.0;
    double m_goneRowSeconds = kGoneRowSeconds;
};

class ModuleList : public QTableView
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 500;

    explicit ModuleList(ModuleListSource source, QWidget *parent = nullptr);

    ModuleListModel *modules() const { return m_model; }
    QAction *copyAction() const { return m_copy; }

    // Reads the window's modules now (the timer does this twice a second).
    void refresh();
    // Puts every row, as plain text, on the clipboard.
    void copyAsText();
    // The window opened a flash panel on this greeting.
    void noteFlashPanel(FlashWidget *panel, const CANMessage &announcement);

    // The rows selected now (several with Ctrl or Shift).
    QVector<ModuleListModel::Target> selectedTargets() const;
    QAction *updateAction() const { return m_update; }
    QAction *updateKindAction() const { return m_updateKind; }
    QAction *recoverAction() const { return m_recover; }

signals:
    // Firmware: one package to the selected modules, to every module of the selected
    // one's kind, or again to a module left in its bootloader.
    void updateRequested(const QVector<ModuleListModel::Target> &targets);
    void updateKindRequested(DeviceKind kind);
    void recoverRequested(FlashWidget *panel);

    // A double click (or Enter) on a record's row, and on a flash panel's row; nothing
    // for a row whose module has gone.
    void recordActivated(int kind, quint32 serial);
    void flashPanelActivated(FlashWidget *panel);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void activateRow(const QModelIndex &index);
    void updateActions();

    ModuleListModel *m_model = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_update = nullptr;
    QAction *m_updateKind = nullptr;
    QAction *m_recover = nullptr;
    QTimer m_timer;
};
