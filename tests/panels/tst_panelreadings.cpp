// Each module tab's readings table, asked for as the window asks (DevicePanel): the
// panel is fed known readings through its usual entry points for longer than its plot
// window, and its table must hold exactly what its plots hold (or show), a row per set,
// with units in the column names; written as CSV it must read back in Python's csv
// module. Runs under a German default locale.

#include "PanelFixture.h"
#include "ReadingsCheck.h"

#include "can/CANMessage.h"
#include "devices/Baro.h"
#include "devices/CurrentBoard.h"
#include "devices/IMU.h"
#include "devices/KV8.h"
#include "panels/BaroWidget.h"
#include "panels/CurrentBoardWidget.h"
#include "panels/IMUTabWidget.h"
#include "panels/KV8TabWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QLocale>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

using namespace paneltest;
using panels::ReadingsSpan;
using panels::ReadingsTable;
using readingstest::ExpectedRow;

namespace {

enum class Scenario {
    BaroPressure,
    BaroPressureThenVolts,        // both units still held
    BaroVoltsLongAfterPressure,   // the pressures have left the plots
    KV8Celsius,
    KV8CelsiusThenMillivolts,
    Imu,
    CurrentBoard,
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

namespace {

// Milliseconds between the sets the tests feed: past every panel's sample and redraw
// limits, and never a divisor of a window, so the set kept left of the window lies
// outside it.
constexpr qint64 kStepMs = 70;

// One value fed to a panel: the plot row it goes to, the column it belongs in, when.
struct Fed
{
    int row;
    QString column;
    double seconds;
    double value;
};

QStringList numbered(const QString &quantity, int count, const QString &unit)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("%1 %2 (%3)").arg(quantity).arg(i).arg(unit);
    return names;
}

// A panel bound to its record on a clock the test moves, the readings fed to it and the
// columns its table must have before and after.
class FedPanel
{
public:
    virtual ~FedPanel() = default;
    virtual panels::ModulePanel &panel() = 0;
    virtual void feed() = 0;

    ManualClock clock;
    QStringList unfedColumns;
    QStringList columns;
    QVector<Fed> fed;

protected:
    void note(int row, const QString &column, double value)
    {
        fed.append({row, column, clock.seconds(), value});
    }
};

class BaroFed : public FedPanel
{
public:
    // Pressures, then (if any) voltages; `pressuresLeft` when the voltages go on long
    // enough for the last pressure set to leave the plots.
    BaroFed(int pressureSets, int voltSets, bool pressuresLeft = false)
        : m_pressureSets(pressureSets)
        , m_voltSets(voltSets)
    {
        record->canId = 0x430;
        record->canMode = Baro::PressureMode;
        widget.setClockSource(clock.source());
        widget.setDevice(record.get());
        const QStringList kpa = numbered(QStringLiteral("Port"), 8, QStringLiteral("kPa"));
        const QStringList volts = numbered(QStringLiteral("Port"), 8, QStringLiteral("V"));
        unfedColumns = kpa;
        columns = (pressuresLeft ? QStringList() : kpa) + (voltSets > 0 ? volts : QStringList());
    }
    panels::ModulePanel &panel() override { return widget; }

    void feed() override
    {
        const QStringList kpa = numbered(QStringLiteral("Port"), 8, QStringLiteral("kPa"));
        const QStringList volts = numbered(QStringLiteral("Port"), 8, QStringLiteral("V"));
        for (int i = 0; i < m_pressureSets; ++i) {
            clock.advance(kStepMs);
            for (int port = 0; port < 8; ++port) {
                record->pressure[port] = -50.0 + 0.137 * i + 1.001 * port;
                record->voltage[port] = 99.0; // not plotted in this mode
                note(port, kpa[port], record->pressure[port]);
            }
            widget.updateReadings();
        }
        if (m_voltSets == 0)
            return;
        // The technician switches the module to voltage mode.
        widget.findChild<QComboBox *>(QStringLiteral("_cmbCanMode"))
            ->setCurrentIndex(Baro::VoltageMode);
        widget.findChild<QPushButton *>(QStringLiteral("_pbSendConfig"))->click();
        for (int i = 0; i < m_voltSets; ++i) {
            clock.advance(kStepMs);
            for (int port = 0; port < 8; ++port) {
                record->voltage[port] = 0.25 + 0.0031 * i + 0.5 * port;
                record->pressure[port] = -99.0;
                note(port, volts[port], record->voltage[port]);
            }
            widget.updateReadings();
        }
    }

private:
    int m_pressureSets;
    int m_voltSets;
    std::unique_ptr<Baro> record = std::make_unique<Baro>();
    BaroWidget widget{nullptr, kSessionKey};
};

class KV8Fed : public FedPanel
{
public:
    KV8Fed(int celsiusSets, int millivoltSets)
        : m_celsiusSets(celsiusSets)
        , m_millivoltSets(millivoltSets)
    {
        record->canId = 0x500;
        record->outputMode = KV8::StandardCelsius;
        widget.setClockSource(clock.source());
        widget.setDevice(record.get());
        unfedColumns = numbered(QStringLiteral("Port"), 8, QStringLiteral("\u00B0C"));
        columns = unfedColumns
            + (millivoltSets > 0 ? numbered(QStringLiteral("Port"), 8, QStringLiteral("mV"))
                                 : QStringList());
    }
    panels::ModulePanel &panel() override { return widget; }

    void feed() override
    {
        for (int i = 0; i < m_celsiusSets; ++i) {
            clock.advance(kStepMs);
            for (int channel = 0; channel < 8; ++channel) {
                record->channels[channel] = 20.0 + 0.1 * i + channel;
                note(channel, unfedColumns[channel], record->channels[channel]);
            }
            widget.updateReadings();
        }
        if (m_millivoltSets == 0)
            return;
        widget.findChild<QRadioButton *>(QStringLiteral("_rbMode5"))->click();
        widget.findChild<QPushButton *>(QStringLiteral("_pbSendConfig"))->click();
        QCOMPARE(record->outputMode, quint8(KV8::StandardMillivolts));
        for (int i = 0; i < m_millivoltSets; ++i) {
            clock.advance(kStepMs);
            for (int channel = 0; channel < 8; ++channel) {
                record->channels[channel] = 1000.0 + 3.5 * i + 10.0 * channel;
                note(channel, columns[8 + channel], record->channels[channel]);
            }
            widget.updateReadings();
        }
    }

private:
    int m_celsiusSets;
    int m_millivoltSets;
    std::unique_ptr<KV8> record = std::make_unique<KV8>();
    KV8TabWidget widget{nullptr, kSessionKey};
};

// Accelerations, then 5 ms later the rates: two frames, two rows.
class ImuFed : public FedPanel
{
public:
    ImuFed()
    {
        record->canId = 0x470;
        record->configReceived = true;
        widget.setClockSource(clock.source());
        widget.setDevice(record.get());
        const QString g = QStringLiteral("g");
        const QString rate = QStringLiteral("\u00B0/s");
        unfedColumns = columns = QStringList{
            columnOf("Lateral", g), columnOf("Longitude", g), columnOf("Vertical", g),
            columnOf("Yaw", rate),  columnOf("Pitch", rate),  columnOf("Roll", rate)};
    }
    panels::ModulePanel &panel() override { return widget; }

    void feed() override
    {
        for (int i = 0; i < 170; ++i) {
            clock.advance(kStepMs - 5);
            const double a[3] = {0.001 * i - 0.5, 0.25 + 0.002 * i, 1.0 - 0.003 * i};
            widget.accelerationsReceived(a[0], a[1], a[2]);
            for (int row = 0; row < 3; ++row)
                note(row, columns[row], a[row]);
            clock.advance(5);
            const double r[3] = {10.0 + 0.7 * i, -3.5 * i, 1.0 / (i + 1)};
            widget.ratesReceived(r[0], r[1], r[2]);
            for (int row = 0; row < 3; ++row)
                note(3 + row, columns[3 + row], r[row]);
        }
    }

private:
    static QString columnOf(const char *quantity, const QString &unit)
    {
        return panels::columnName(QString::fromLatin1(quantity), unit);
    }

    std::unique_ptr<IMU> record = std::make_unique<IMU>();
    IMUTabWidget widget{nullptr, kSessionKey};
};

// Channels 1-4 on the board's CAN ID, then 5, 6 and the CPU load on the next one;
// every other set both arrive in the same millisecond and share a row.
class CurrentBoardFed : public FedPanel
{
public:
    CurrentBoardFed()
    {
        record->serialNumber = 4711;
        record->canId = kCanId;
        record->adapter = CurrentBoard::StandardBoard;
        widget.setClockSource(clock.source());
        widget.setDevice(record.get());
        unfedColumns = columns = numbered(QStringLiteral("Channel"), 6, QStringLiteral("A"))
            + QStringList{QStringLiteral("CPU Load (%)")};
    }
    panels::ModulePanel &panel() override { return widget; }

    void feed() override
    {
        for (int i = 0; i < 170; ++i) {
            clock.advance(i % 2 ? kStepMs - 3 : kStepMs);
            // CPU load in 1/100 %, in steps of 0.25 % (exact in the record's float).
            const int load = 25 * (i % 400);
            widget.handleMessage(frame(kCanId + 4, {0, 0x0258, 0, quint16(load)}));
            const quint16 raw[6] = {quint16(i * 37), quint16(5000 + i), quint16(10000 - i * 3),
                                    quint16(65535 - i), quint16(4999), quint16(i * 211)};
            widget.handleMessage(frame(kCanId, {raw[0], raw[1], raw[2], raw[3]}));
            for (int ch = 0; ch < 4; ++ch)
                note(ch, columns[ch], amperes(raw[ch]));
            if (i % 2)
                clock.advance(3);
            widget.handleMessage(frame(kCanId + 1, {raw[4], raw[5], 0, 0}));
            note(4, columns[4], amperes(raw[4]));
            note(5, columns[5], amperes(raw[5]));
            note(6, columns[6], load / 100.0);
        }
    }

private:
    static constexpr quint16 kCanId = 0x520;

    // The board's scaling: 5000 counts a zero, one ampere a 5000 counts.
    static double amperes(quint16 raw) { return raw / 5000.0 - 1.0; }

    // Four big-endian words: a data frame's channels, or a status frame's temperature
    // (second word) and CPU load (fourth).
    static CANMessage frame(quint32 id, std::initializer_list<quint16> words)
    {
        quint8 bytes[8] = {};
        int at = 0;
        for (quint16 w : words) {
            bytes[at++] = quint8(w >> 8);
            bytes[at++] = quint8(w & 0xFF);
        }
        CANMessage msg = CANMessage::make(id);
        msg.setData(bytes, 8);
        return msg;
    }

    std::unique_ptr<CurrentBoard> record = std::make_unique<CurrentBoard>();
    CurrentBoardWidget widget{nullptr, kSessionKey};
};

std::unique_ptr<FedPanel> makeFed(Scenario scenario)
{
    switch (scenario) {
    // 330 sets of 70 ms outlast the pressure module's 20 s window.
    case Scenario::BaroPressure: return std::make_unique<BaroFed>(330, 0);
    case Scenario::BaroPressureThenVolts: return std::make_unique<BaroFed>(150, 200);
    case Scenario::BaroVoltsLongAfterPressure: return std::make_unique<BaroFed>(40, 330, true);
    // The temperature module keeps 30 s.
    case Scenario::KV8Celsius: return std::make_unique<KV8Fed>(470, 0);
    case Scenario::KV8CelsiusThenMillivolts: return std::make_unique<KV8Fed>(250, 250);
    // The IMU and the current board keep 10 s: 170 sets are 11.9 s.
    case Scenario::Imu: return std::make_unique<ImuFed>();
    case Scenario::CurrentBoard: return std::make_unique<CurrentBoardFed>();
    }
    return nullptr;
}

void addScenarioRows()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::newRow("pressure module") << Scenario::BaroPressure;
    QTest::newRow("pressure module, kPa then V") << Scenario::BaroPressureThenVolts;
    QTest::newRow("pressure module, V long after kPa") << Scenario::BaroVoltsLongAfterPressure;
    QTest::newRow("temperature module") << Scenario::KV8Celsius;
    QTest::newRow("temperature module, degrees then mV") << Scenario::KV8CelsiusThenMillivolts;
    QTest::newRow("IMU") << Scenario::Imu;
    QTest::newRow("current board") << Scenario::CurrentBoard;
}

// What the table must hold: the fed values the plots still hold (AllHeld) or show
// (ShownWindow, each row's own window), a row per time, a cell per column. Empty with
// `why` set when a value kept belongs to no expected column.
QVector<ExpectedRow> expectedRows(FedPanel &f, ReadingsSpan span, QString *why)
{
    vlp::PlotView *view = f.panel().plotView();
    QMap<double, QVector<std::optional<double>>> rows;
    for (const Fed &s : qAsConst(f.fed)) {
        const vlp::PlotSurface *surface = view->plot(s.row)->surface();
        const vlp::LinePlot *series = surface->series(0);
        const bool kept = span == ReadingsSpan::AllHeld
            ? series->count() > 0 && s.seconds >= series->times().first()
            : s.seconds >= surface->viewMin() && s.seconds <= surface->viewMax();
        if (!kept)
            continue;
        const int column = f.columns.indexOf(s.column);
        if (column < 0) {
            *why = QStringLiteral("%1 at %2 s is still plotted").arg(s.column).arg(s.seconds);
            return {};
        }
        auto &cells = rows[s.seconds];
        cells.resize(f.columns.size());
        cells[column] = s.value;
    }
    QVector<ExpectedRow> out;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        out.append({it.key(), it.value()});
    return out;
}

int distinctTimes(const QVector<Fed> &fed)
{
    QVector<double> times;
    for (const Fed &s : fed)
        times.append(s.seconds);
    std::sort(times.begin(), times.end());
    return int(std::unique(times.begin(), times.end()) - times.begin());
}

bool sameRows(const ReadingsTable::Row &a, const ReadingsTable::Row &b)
{
    return a.seconds == b.seconds && a.values == b.values;
}

// The rows of `table` whose time lies in [from, to].
QVector<ReadingsTable::Row> rowsWithin(const ReadingsTable &table, double from, double to)
{
    QVector<ReadingsTable::Row> rows;
    for (const ReadingsTable::Row &row : table.rows) {
        if (row.seconds >= from && row.seconds <= to)
            rows.append(row);
    }
    return rows;
}

void compareRows(const QVector<ReadingsTable::Row> &got, const QVector<ReadingsTable::Row> &want)
{
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(sameRows(got[i], want[i]), qPrintable(QStringLiteral("row %1 at %2 s")
                                                          .arg(i)
                                                          .arg(got[i].seconds, 0, 'f', 6)));
}

} // namespace

class TestPanelReadings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void csvReadsBackInPython_data();
    void csvReadsBackInPython();
    void shownWindowFollowsThePlots_data();
    void shownWindowFollowsThePlots();
};

void TestPanelReadings::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestPanelReadings::csvReadsBackInPython_data()
{
    addScenarioRows();
}

// The header names every column with its unit before anything is plotted; once fed,
// the table (asked through the window's interface) holds every value the plots hold,
// or show, each in its set's row and its unit's column, and Python reads it back.
void TestPanelReadings::csvReadsBackInPython()
{
    QFETCH(Scenario, scenario);
    const std::unique_ptr<FedPanel> f = makeFed(scenario);
    panels::DevicePanel &panel = f->panel();

    for (ReadingsSpan span : {ReadingsSpan::AllHeld, ReadingsSpan::ShownWindow}) {
        const ReadingsTable unfed = panel.readings(span);
        QCOMPARE(unfed.columns, f->unfedColumns);
        QVERIFY(unfed.rows.isEmpty());
    }

    f->feed();
    if (QTest::currentTestFailed())
        return;
    QString why;
    const QVector<ExpectedRow> held = expectedRows(*f, ReadingsSpan::AllHeld, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QVector<ExpectedRow> shown = expectedRows(*f, ReadingsSpan::ShownWindow, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The scenario outlasted the window: the plots let some sets go, and keep one left
    // of the window that the window does not show.
    QVERIFY2(held.size() < distinctTimes(f->fed), "nothing was trimmed: feed longer");
    QVERIFY2(!shown.isEmpty() && shown.size() < held.size(), "the window shows every held set");

    const QStringList header = QStringList{QStringLiteral("time (s)")} + f->columns;
    for (ReadingsSpan span : {ReadingsSpan::AllHeld, ReadingsSpan::ShownWindow}) {
        const ReadingsTable table = panel.readings(span);
        QCOMPARE(table.columns, f->columns);
        const QString fault = readingstest::checkWithPython(
            table, header, span == ReadingsSpan::AllHeld ? held : shown);
        QVERIFY2(fault.isEmpty(),
                 qPrintable((span == ReadingsSpan::AllHeld ? QStringLiteral("all held: ")
                                                           : QStringLiteral("shown window: "))
                            + fault));
    }
}

void TestPanelReadings::shownWindowFollowsThePlots_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::newRow("pressure module, kPa then V") << Scenario::BaroPressureThenVolts;
    QTest::newRow("temperature module") << Scenario::KV8Celsius;
    QTest::newRow("IMU") << Scenario::Imu;
    QTest::newRow("current board") << Scenario::CurrentBoard;
}

// The shown window's rows are the held rows inside the window the plots show, also once
// the technician has zoomed in; what they hold stays the same, and stays once the
// module is gone and the panel detached.
void TestPanelReadings::shownWindowFollowsThePlots()
{
    QFETCH(Scenario, scenario);
    const std::unique_ptr<FedPanel> f = makeFed(scenario);
    f->feed();
    if (QTest::currentTestFailed())
        return;
    panels::DevicePanel &panel = f->panel();
    vlp::PlotView *view = f->panel().plotView();
    const ReadingsTable held = panel.readings(ReadingsSpan::AllHeld);

    const double from = view->plot(0)->surface()->viewMin();
    const double to = view->plot(0)->surface()->viewMax();
    QVERIFY(from < to);
    ReadingsTable shown = panel.readings(ReadingsSpan::ShownWindow);
    QCOMPARE(shown.columns, held.columns);
    QVERIFY(shown.rows.size() < held.rows.size());
    compareRows(shown.rows, rowsWithin(held, from, to));
    if (QTest::currentTestFailed())
        return;

    // A zoom on one row shows on every row; the table follows it.
    const double zoomFrom = from + 0.3 * (to - from);
    const double zoomTo = from + 0.6 * (to - from);
    vlp::PlotSurface *first = view->plot(0)->surface();
    first->onZoom(zoomFrom, zoomTo);
    emit first->zoom(zoomFrom, zoomTo);
    shown = panel.readings(ReadingsSpan::ShownWindow);
    QVERIFY(!shown.rows.isEmpty());
    QVERIFY(shown.rows.first().seconds >= zoomFrom && shown.rows.last().seconds <= zoomTo);
    compareRows(shown.rows, rowsWithin(held, zoomFrom, zoomTo));
    if (QTest::currentTestFailed())
        return;
    compareRows(panel.readings(ReadingsSpan::AllHeld).rows, held.rows);
    if (QTest::currentTestFailed())
        return;

    panel.detach();
    const ReadingsTable detached = panel.readings(ReadingsSpan::AllHeld);
    QCOMPARE(detached.columns, held.columns);
    compareRows(detached.rows, held.rows);
}

PAVEX_TEST_MAIN(TestPanelReadings)
#include "tst_panelreadings.moc"
