#pragma once

// What every module panel has: the bus it sends on and its session key, its plots and
// the clock they and its throttles run on, a fresh drawing when the tab comes up, the
// configuration box its plots' double clicks fold away, and the promise to let go of
// its record.

#include "can/CANMessage.h"
#include "panels/ConfigConfirmation.h"
#include "panels/ConfigFile.h"
#include "panels/DevicePanel.h"
#include "panels/PanelSupport.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <initializer_list>

class CANControl;
class Device;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;

namespace vlp {
class PlotView;
}

namespace panels {

// What a panel learns from the window about the rest of the bus, to warn before a
// configuration that would clash with it. Either may be left empty.
struct BusNeighbours
{
    // The name of another known module ("IMU 2301") sending on any identifier from
    // firstId to lastId, `self` not counted; empty when there is none.
    std::function<QString(quint32 firstId, quint32 lastId, const Device *self)> identifierOwner;
    // The bus's own bit-rate index as the modules count them (0 = 125K .. 3 = 1M).
    std::function<int()> busBitRate;
};

class ModulePanel : public QWidget, public DevicePanel
{
    Q_OBJECT

public:
    ~ModulePanel() override;

    vlp::PlotView *plotView() const { return m_plotView; }
    // Replaces the panel's time base; every throttle restarts at the new time.
    void setClockSource(PanelClock::Source source);

    // Set by the window: from then on Send Config asks before taking identifiers
    // another module uses, and Set warns that the module leaves the bus.
    void setBusNeighbours(BusNeighbours neighbours) { m_neighbours = std::move(neighbours); }

    // A reply of this panel's module (its discovery reply, its configuration reply),
    // as the window receives it: what tells whether a configuration sent was taken.
    void moduleReplied(const CANMessage &frame);
    // The line under the controls that says whether the last configuration was taken;
    // null in a panel that sends none.
    ConfigConfirmation *confirmation() const { return m_confirmation; }

    // Save and load: the fields of the form that Send Config sends, as a file keeps
    // them. configuration() is empty without a record or without such fields.
    QJsonObject configuration() const;
    // What applying the file would change in the form; refused without a record.
    ConfigDiff compare(const QJsonObject &file) const;
    // Puts the file's values into the form and sends them the way Send Config does
    // (its questions, its frames, the confirmation line). False, with nothing sent,
    // when the file is refused. A file of another module is applied too: asking
    // first is the caller's part.
    bool applyConfiguration(const QJsonObject &file);

    // The bit-rate names the measuring modules count by index: "125K" .. "1M".
    static QString bitRateName(int index);

signals:
    // The technician has agreed to put the module into its bootloader; the request goes
    // out as soon as this returns (the window keeps the configuration first).
    void firmwareUpdateStarting();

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

    // Puts the confirmation line into `controls`, under the panel's send buttons: at
    // position `at` of a box layout (-1: at its end), on a row of its own at the
    // bottom of a grid.
    void installConfirmation(QLayout *controls, int at = -1);

    // Before a configuration puts the module on firstId..lastId: when another module
    // already sends on one of them, asks whether to send anyway. True to go on; false
    // on No, and when the panel went while the box was open (touch nothing then).
    bool identifiersFreeOrAccepted(quint32 firstId, quint32 lastId, const Device *self);
    // Before a bit-rate change to `toIndex`: says that the module will leave this bus
    // unless the bus changes too. True to go on (OK, or no bus known to warn about);
    // false on Cancel, and when the panel went meanwhile.
    bool acceptsLeavingBus(int toIndex);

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

    // The panel's record, for the file's kind, serial number and firmware version;
    // null in a panel without one, or that saves no configuration.
    virtual const Device *boundRecord() const { return nullptr; }
    // The form's fields that Send Config sends, in the order a file is applied.
    virtual QVector<ConfigField> configurationFields() const { return {}; }
    // What Send Config does.
    virtual void sendFormConfiguration() {}

    // The confirmation line, if installed, says a new bit rate went out.
    void noteBitRateSent(int index);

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
    BusNeighbours m_neighbours;
    ConfigConfirmation *m_confirmation = nullptr;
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

    // What Set does (panels::changeBitRate), for this panel's record, after the
    // warning that the module leaves the bus; the confirmation line says it went.
    bool changeBitRate(quint32 commandId, int chosenIndex)
    {
        if (m_device && chosenIndex >= 0 && chosenIndex != m_device->bitRateIndex
            && !acceptsLeavingBus(chosenIndex))
            return false;
        const bool sent = panels::changeBitRate(this, metaObject()->className(), m_controller,
                                                m_sessionKey, commandId, chosenIndex,
                                                [this]() -> Device * { return m_device; });
        if (sent)
            noteBitRateSent(chosenIndex);
        return sent;
    }

    // Send Config's first step: true with a record bound and a CAN ID in the field's
    // text; a wrong CAN ID is told in the "Warning" box.
    bool readCanId(const QString &fieldText, quint16 *canId)
    {
        return m_device && readCanIdField(this, metaObject()->className(), fieldText, canId);
    }

    // Send Config's question before the module goes onto firstId..lastId
    // (identifiersFreeOrAccepted): true to go on, the record still bound after it.
    bool identifiersCleared(quint32 firstId, quint32 lastId)
    {
        return identifiersFreeOrAccepted(firstId, lastId, m_device) && m_device;
    }

    // After a configuration went out: the confirmation line watches the module's
    // discovery replies for one whose record `taken` accepts, the module then being on
    // `canId` (in `mode`, when given). See ConfigConfirmation::await.
    void awaitDiscoveryReply(quint16 canId, const QString &mode,
                             std::function<bool(const Record &reply)> taken, bool onlyUnreported = false)
    {
        if (!confirmation())
            return;
        confirmation()->await(
            canId, mode,
            [taken](const CANMessage &frame) {
                if (frame.id != Record::kDiscoveryReplyId)
                    return false;
                Record reply;
                reply.takeReply(Record::readReply(frame));
                return taken(reply);
            },
            onlyUnreported);
    }

    Record *m_device = nullptr;
};

} // namespace panels
