#pragma once

// The bus at a glance in the window's status bar (frames per second each way, load,
// error frames, frames lost, the bus state and the last error), and, a click away,
// the bus health view with the figures per module and per identifier, the adapter's
// error counters, a timeline of the bus states and one plain line on what is wrong.

#include "can/BusMonitor.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class CANControl;
class QLabel;
class QListWidget;
class QTableWidget;

// Names the module a frame of this identifier belongs to; empty when none does.
using ModuleNamer = std::function<QString(quint32 id, bool extended)>;

// "14:03:27" for a time on the controller's monitor clock.
QString busClockText(const CANControl *controller, qint64 atMs);

class BusHealthView : public QDialog
{
    Q_OBJECT

public:
    BusHealthView(CANControl *controller, ModuleNamer namer, QWidget *parent = nullptr);

    // Shows the snapshot; rates per identifier come from the counts since the last
    // call that was at least a second before.
    void showSnapshot(const can::BusSnapshot &snapshot);

private:
    CANControl *const m_controller;
    ModuleNamer m_namer;
    QLabel *m_plain = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_counters = nullptr;
    QLabel *m_lastError = nullptr;
    QTableWidget *m_modules = nullptr;
    QTableWidget *m_identifiers = nullptr;
    QListWidget *m_timeline = nullptr;

    QHash<quint32, quint64> m_previousCounts;
    qint64 m_previousAtMs = -1;
    QHash<quint32, double> m_rates;
    qint64 m_timelineNewestMs = -1;
};

class BusStatusWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 250;

    BusStatusWidget(CANControl *controller, ModuleNamer namer, QWidget *parent = nullptr);

    // A line the window has to say about the bus (no channel found); empty clears it.
    void setNotice(const QString &line);
    // Reads the controller's figures and shows them (the timer does this a few times
    // a second; tests call it directly).
    void refresh();
    // The health view, opened by a click; null until then.
    BusHealthView *healthView() const { return m_view; }
    void openHealthView();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    static QString figuresText(double received, double sent, double load, quint64 errors,
                               quint64 lost, const QString &state);

private:
    CANControl *const m_controller;
    ModuleNamer m_namer;
    QLabel *m_figures = nullptr;
    QLabel *m_trouble = nullptr;
    QString m_notice;
    QTimer m_timer;
    QPointer<BusHealthView> m_view;
};
