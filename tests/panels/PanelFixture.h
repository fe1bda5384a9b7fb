#pragma once

// Shared set-up of the measuring panel suites: a controller on a scripted bus that
// reports exactly which frames an action queued, a clock the test moves by hand,
// and short ways to read a panel's plot rows.

#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include "can/CANMessage.h"
#include "panels/PanelSupport.h"
#include "vlp/LinePlot.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotLabel.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"
#include "vlp/VerticalAxisItem.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTabWidget>
#include <QThread>

#include <memory>

namespace paneltest {

// The session key every suite gives its panel; both bytes differ so a swapped
// pair shows.
constexpr quint16 kSessionKey = 0x3A2F;

// A controller running on a scripted bus with the given channels open, that tells
// exactly which frames an action queued.
class PanelBus : public ScriptedController
{
public:
    explicit PanelBus(const QList<int> &channels = {0})
        : ScriptedController(channels)
        , m_channels(channels)
    {
    }

    // Everything queued since the last call, in the order it left, on every channel.
    // A marker frame is queued behind it and awaited, so a frame that was never
    // queued cannot be mistaken for one still on its way.
    QVector<pcan::ScriptedBackend::Written> written()
    {
        CANMessage marker = CANMessage::make(kMarkerId);
        controller.send(-1, marker);
        QDeadlineTimer deadline(5000);
        while (markers() < m_channels.size() && !deadline.hasExpired())
            QThread::msleep(1);
        QVector<pcan::ScriptedBackend::Written> out;
        const auto all = bus->takeWritten();
        for (const auto &w : all) {
            if (w.message.ID != kMarkerId)
                out.append(w);
        }
        return out;
    }

    // The frames on one channel since the last call.
    QVector<pcan::Msg> frames(int channel = 0)
    {
        QVector<pcan::Msg> out;
        const auto all = written();
        for (const auto &w : all) {
            if (w.channel == channel)
                out.append(w.message);
        }
        return out;
    }

private:
    static constexpr quint32 kMarkerId = 0x1ABCDEF;

    int markers() const
    {
        int n = 0;
        const auto all = bus->written();
        for (const auto &w : all)
            n += w.message.ID == kMarkerId ? 1 : 0;
        return n;
    }

    QList<int> m_channels;
};

// The eight data bytes as spaced hex, so a failing comparison shows which byte differs.
inline QByteArray hexOf(const pcan::Msg &m)
{
    return QByteArray(reinterpret_cast<const char *>(m.DATA), 8).toHex(' ');
}

// A millisecond clock that moves only when the test says so.
class ManualClock
{
public:
    explicit ManualClock(qint64 startMs = 1000) : m_ms(std::make_shared<qint64>(startMs)) {}

    panels::PanelClock::Source source() const
    {
        auto ms = m_ms;
        return [ms] { return *ms; };
    }
    void advance(qint64 ms) { *m_ms += ms; }
    qint64 ms() const { return *m_ms; }
    double seconds() const { return double(*m_ms) / 1000.0; }

private:
    std::shared_ptr<qint64> m_ms;
};

// A panel bound to its record on the second tab of a shown tab widget, behind a bus
// tab, so it starts hidden; showPanel() brings it up.
template<typename Panel, typename Record>
struct PanelBehindBusTab
{
    PanelBehindBusTab(Record *record, const ManualClock &clock)
        : panel(new Panel(nullptr, kSessionKey))
    {
        tabs.addTab(new QWidget, QStringLiteral("Bus"));
        tabs.addTab(panel, QStringLiteral("Module"));
        panel->setClockSource(clock.source());
        panel->setDevice(record);
        tabs.show();
    }
    void showPanel() { tabs.setCurrentIndex(1); }
    void hidePanel() { tabs.setCurrentIndex(0); }

    QTabWidget tabs;
    Panel *panel; // owned by the tab widget
};

inline vlp::LinePlot *seriesOf(vlp::PlotView *view, int row)
{
    vlp::PlotItem *item = view->plot(row);
    return item && item->seriesCount() > 0 ? item->surface()->series(0) : nullptr;
}

inline int sampleCount(vlp::PlotView *view, int row)
{
    vlp::LinePlot *s = seriesOf(view, row);
    return s ? s->count() : -1;
}

// Whether a row's surface, painted alone (its value labels, which share the trace's
// colour, left out), shows any pixel of its trace's colour: what the user sees of
// the samples, not what the series holds.
inline bool traceDrawn(vlp::PlotView *view, int row)
{
    vlp::PlotSurface *surface = view->plot(row)->surface();
    QImage image(surface->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    surface->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const QRgb colour = surface->series(0)->color().rgb();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == colour)
                return true;
        }
    }
    return false;
}

// The value range of a row as the series keeps it (sorted) and as its axis shows it.
struct RowRange
{
    double seriesMin;
    double seriesMax;
    double axisMin;
    double axisMax;
};

inline RowRange rangeOf(vlp::PlotView *view, int row)
{
    vlp::PlotItem *item = view->plot(row);
    const auto scale = item->axis()->scale(0);
    return {item->surface()->series(0)->minimum(), item->surface()->series(0)->maximum(),
            scale.min, scale.max};
}

// Checks that each of the first `rows` rows runs from min to max, in its series and
// on its axis. A test with more to check after it asks QTest::currentTestFailed().
inline void compareRowRanges(vlp::PlotView *view, int rows, double min, double max)
{
    for (int row = 0; row < rows; ++row) {
        const RowRange r = rangeOf(view, row);
        QCOMPARE(r.seriesMin, min);
        QCOMPARE(r.seriesMax, max);
        QCOMPARE(r.axisMin, min);
        QCOMPARE(r.axisMax, max);
    }
}

// A panel with its record attached, on a scripted bus that reports what it queued.
template<typename Panel, typename Record>
struct AttachedPanel
{
    explicit AttachedPanel(std::unique_ptr<Record> attached, const QList<int> &channels = {0})
        : bus(channels)
        , record(std::move(attached))
        , panel(&bus.controller, kSessionKey)
    {
        panel.setDevice(record.get());
    }

    PanelBus bus;
    std::unique_ptr<Record> record;
    Panel panel;
};

// A panel with its record attached and no bus, its samples and redraws timed by a
// clock the test moves.
template<typename Panel, typename Record>
struct ClockedPanel
{
    explicit ClockedPanel(std::unique_ptr<Record> attached)
        : record(std::move(attached))
        , panel(nullptr, kSessionKey)
    {
        panel.setClockSource(clock.source());
        panel.setDevice(record.get());
    }

    std::unique_ptr<Record> record;
    ManualClock clock;
    Panel panel;
};

// An answer for a box a panel opened: meanwhile the window, timing the module out,
// detaches the panel and frees its record; then the user presses `button`.
template<typename Panel, typename Record>
ModalAnswerer::Action detachThenPress(Panel &panel, std::unique_ptr<Record> &record,
                                      QMessageBox::StandardButton button)
{
    return [&panel, &record, button](QWidget *box) {
        panel.setDevice(nullptr);
        record.reset();
        ModalAnswerer::press(box, button);
    };
}

} // namespace paneltest

namespace paneltest {

// The text a user reads on a label, button, check box or group box.
inline QString visibleText(QObject *o)
{
    if (auto *label = qobject_cast<QLabel *>(o))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(o))
        return button->text();
    if (auto *box = qobject_cast<QGroupBox *>(o))
        return box->title();
    return QStringLiteral("<no text: %1>").arg(o ? o->metaObject()->className() : "missing");
}

inline QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The columns "objectName" and "text" of a table of the texts a form shows, and a row
// named after each widget.
inline void addFormTextRows(const QList<QPair<const char *, const char *>> &texts)
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");
    for (const auto &t : texts)
        QTest::newRow(t.first) << QString::fromLatin1(t.first) << QString::fromLatin1(t.second);
}

} // namespace paneltest
