#pragma once

// What the measuring panels have in common: the CAN ID field, the bit-rate change with
// its confirmation, frames to the bus, the trace palette, plot building and throttling.

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

class CANControl;
class CANMessage;
class Device;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace vlp {
class PlotItem;
class PlotView;
} // namespace vlp

namespace panels {

// The eight trace colours, in the order the ports and channels take them.
const QVector<QColor> &tracePalette();

// The mask of every CAN ID field: up to three hexadecimal digits, no prefix.
inline QString canIdInputMask() { return QStringLiteral("HHH"); }

// A CAN ID as the field shows it: lower-case hex without prefix or leading zeros.
QString canIdFieldText(quint16 canId);

// The field's text read as a signed 16-bit hexadecimal number. With the field's
// mask every accepted value lies in 0x000 to 0xFFF.
bool parseCanId(const QString &text, quint16 *canId);

// Parses the field's text; on failure tells the user with the "Warning" box and
// returns false. `context` is the panel's class name, the translation context.
bool readCanIdField(QWidget *panel, const char *context, const QString &text, quint16 *canId);

// Runs a modal box parented to `panel`. The box lives on the heap under a guard:
// frames and timers keep running while it is open, and if the panel is deleted
// meanwhile the box dies with it instead of being freed twice. NoButton then, or
// when the box closed without a button.
QMessageBox::StandardButton runBox(QWidget *panel, QMessageBox::Icon icon,
                                   const QString &title, const QString &text,
                                   QMessageBox::StandardButtons buttons);

// The "Baud Rate Change" question; true only on Yes.
bool confirmBitRateChange(QWidget *panel, const char *context);

// What pressing Set does in every measuring panel. Nothing happens without a record
// or when the chosen rate is the module's rate already; otherwise the user is asked,
// and on Yes the command goes out and the record takes the new index. `record` is
// asked again after the box: the module may have been removed while it was open.
// True when the command was sent.
bool changeBitRate(QWidget *panel, const char *context, CANControl *controller,
                   quint16 sessionKey, quint32 identifier, int chosenIndex,
                   const std::function<Device *()> &record);

// Readings change many times a second. A label whose size followed its text would
// have the whole window laid out and repainted each time; this one keeps the size the
// widest text it will show needs (at least the size it has now).
void holdLabelSize(QLabel *label, const QString &widestText);

// Queues a panel frame on every open channel.
void sendToBus(CANControl *controller, const CANMessage &frame);

// A combo box shows no item for a value the module reported but the form does not
// list (index -1). The value sent then is the record's own, cut to the field's width.
inline int comboValueOr(int comboIndex, int recordValue, int fieldMask)
{
    return (comboIndex >= 0 ? comboIndex : recordValue) & fieldMask;
}

// Puts a new plot view alone into the live-data group box.
QVBoxLayout *installPlotView(QGroupBox *liveData, vlp::PlotView *view);

struct TraceStyle
{
    QString label;
    QColor color;
    int decimals = 0;
    bool hasRange = false;
    double min = 0.0;
    double max = 0.0;
};

// Adds one row with one series to the view, styled like every measuring trace.
void addTrace(vlp::PlotView *view, const TraceStyle &style);
// Done once all rows exist.
void finishTraces(vlp::PlotView *view);
// The eight-port modules' plots: one trace per port in the palette's order, labelled
// `label` with %1 the port number (1 to 8), then finished. Ranges are left to the
// first rescale.
void addPortTraces(vlp::PlotView *view, const QString &label, int decimals);
void rescaleTrace(vlp::PlotItem *row, double min, double max);

// The time base of one panel: milliseconds on a monotonic clock since the panel was
// made. A wall clock would stall every throttle when the system time is set back.
class PanelClock
{
public:
    using Source = std::function<qint64()>;

    PanelClock();

    // Another millisecond source (a shared time base, a replay). Null restores the
    // panel's own monotonic clock.
    void setSource(Source source);

    qint64 elapsedMs() const;

private:
    Source m_source;
};

inline double toSeconds(qint64 ms)
{
    return double(ms) / 1000.0;
}

// When something was last done, so that it is done again only after a limit. Kept in
// whole milliseconds: a set arriving exactly at the limit is refused, with no rounding
// noise from subtracting seconds.
class ThrottleStamp
{
public:
    explicit ThrottleStamp(qint64 ms = 0) : m_ms(ms) {}

    bool hasPassed(qint64 nowMs, qint64 limitMs) const { return nowMs - m_ms > limitMs; }
    void set(qint64 nowMs) { m_ms = nowMs; }
    qint64 ms() const { return m_ms; }
    double seconds() const { return toSeconds(m_ms); }

private:
    qint64 m_ms;
};

} // namespace panels
