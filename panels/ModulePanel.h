#pragma once

// What every module panel has: the bus it sends on and its session key, its plots and
// the clock they and its throttles run on, a fresh drawing when the tab comes up, the
// configuration box its plots' double clicks fold away, and the promise to let go of
// its record.

#include "panels/DevicePanel.h"
#include "panels/PanelSupport.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <initializer_list>

class CANControl;
class Device;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace vlp {
class PlotView;
}

namespace panels {

class ModulePanel : public QWidget, public DevicePanel
{
    Q_OBJECT

public:
    ~ModulePanel() override;

    vlp::PlotView *plotView() const { return m_plotView; }
    // Replaces the panel's time base; every throttle restarts at the new time.
    void setClockSource(PanelClock::Source source);

public slots:
    // Each shows or hides the configuration box, in a panel that has given one
    // (setFoldingBox); otherwise they do nothing.
    void plot1DoubleClicked();
    void plot2DoubleClicked();
    void plot3DoubleClicked();
    void plot4DoubleClicked();
    void plot5DoubleClicked();
    void plot6DoubleClicked();
    void plot7DoubleClicked();
    void plot8DoubleClicked();

protected:
    ModulePanel(CANControl *controller, quint16 sessionKey, QWidget *parent);

    // Puts the panel's plot view, alone, into its live-data group box.
    void installPlots(QGroupBox *liveData);
    // The panel's throttles, started now; they start again whenever the clock changes.
    void trackThrottles(std::initializer_list<ThrottleStamp *> throttles);

    void setFoldingBox(QGroupBox *box) { m_foldingBox = box; }
    void toggleFoldingBox();

    // Shows what a measuring module's record says of itself: its CAN ID in the field,
    // its bit rate in the combo box and "Version %1" in the label.
    void showIdentity(const Device &record, QLineEdit *canIdField, QComboBox *bitRate,
                      QLabel *version);

    // The samples of each plot row's series in the span, a series each in row order,
    // its column named by the series' label as the plot shows it (no unit yet).
    QVector<ReadingsSeries> plottedSeries(ReadingsSpan span) const;
    // plottedSeries merged into a table, the i-th series' column given the i-th unit.
    ReadingsTable plottedReadings(ReadingsSpan span, const QStringList &units) const;
    // The time of the oldest sample any plot row still holds; infinity when none does.
    double oldestPlottedTime() const;

    // A hidden tab keeps its samples but skips drawing them; shown, it draws afresh.
    void showEvent(QShowEvent *event) override;

    CANControl *const m_controller;
    const quint16 m_sessionKey;
    PanelClock m_clock;
    vlp::PlotView *m_plotView = nullptr;

private:
    void restartThrottles();

    QVector<ThrottleStamp *> m_throttles;
    QGroupBox *m_foldingBox = nullptr;
};

// A module panel bound to one record of its module's kind, or to none.
template<typename Record>
class RecordPanel : public ModulePanel
{
public:
    // Binds the module's record and shows it. Null detaches the panel: from then on it
    // neither reads nor writes a record and sends nothing, so the window can remove the
    // record while the tab (or a box of it) is still open.
    virtual void setDevice(Record *record) = 0;
    void detach() override { setDevice(nullptr); }
    Record *device() const { return m_device; }

protected:
    using ModulePanel::ModulePanel;

    // What Set does (panels::changeBitRate), for this panel's record.
    bool changeBitRate(quint32 commandId, int chosenIndex)
    {
        return panels::changeBitRate(this, metaObject()->className(), m_controller, m_sessionKey,
                                     commandId, chosenIndex,
                                     [this]() -> Device * { return m_device; });
    }

    // Send Config's first step: true with a record bound and a CAN ID in the field's
    // text; a wrong CAN ID is told in the "Warning" box.
    bool readCanId(const QString &fieldText, quint16 *canId)
    {
        return m_device && readCanIdField(this, metaObject()->className(), fieldText, canId);
    }

    Record *m_device = nullptr;
};

} // namespace panels
