#pragma once

// A panel's decoded readings as a plain table (a column of seconds, a column per
// quantity, a row per sample set) and that table written as CSV.

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QIODevice;

namespace panels {

struct ReadingsTable
{
    struct Row
    {
        // On the panel's clock (PanelClock), in seconds.
        double seconds = 0.0;
        // One cell per column; empty where that quantity has no sample at this time.
        QVector<std::optional<double>> values;
    };

    // Each unique and naming its unit, e.g. "Port 1 (kPa)"; the time column is not listed.
    QStringList columns;
    // Strictly increasing in time.
    QVector<Row> rows;
};

// The name of a column: the quantity as the panel labels it, then its unit in brackets.
QString columnName(const QString &quantity, const QString &unit);

// One column's samples on their way into a table: its name, and its samples in any order.
struct ReadingsSeries
{
    QString column;
    QVector<double> times;
    QVector<double> values;
};

// The series side by side, a column each in the order given: a row for every time any
// of them has a sample at, increasing. A series with several samples at one time gives
// the last of them; samples at a time that is not a finite number are left out.
ReadingsTable mergeReadings(const QVector<ReadingsSeries> &series);

// The unit each sample of a panel was plotted in, for a panel whose unit follows the
// module's mode (kPa or volts, degrees or millivolts): the panel notes the unit with
// every sample set it plots.
class UnitHistory
{
public:
    // The unit of the samples from `seconds` on.
    void note(double seconds, const QString &unit);
    // Lets go of what no sample from `seconds` on needs (the unit in force then stays).
    void forgetBefore(double seconds);
    // The unit last noted at or before `seconds` (before the first note, the first one);
    // empty when nothing was noted.
    QString unitAt(double seconds) const;
    QString lastUnit() const;

    // Each series, its column named by its quantity, split by unit: for every unit in the
    // order it was first noted, one column per series, named columnName(quantity, unit),
    // with the samples plotted in that unit. A unit none of the samples has is left out;
    // with no samples at all the columns are named with `fallbackUnit`.
    QVector<ReadingsSeries> splitByUnit(const QVector<ReadingsSeries> &series,
                                        const QString &fallbackUnit) const;

private:
    struct Change
    {
        double from;
        QString unit;
    };
    QVector<Change> m_changes;
};

// Writes the table as CSV to an open device: true when all of it was written, else false and why in `error`.
//
// RFC 4180, UTF-8 without a byte order mark, every line ended by CRLF: a header row
// ("time (s)", then the columns, quoted where a name holds a comma, a quote or a line
// break), then a line per row: the seconds with six decimals (microseconds), then each
// value in full precision (the shortest text that reads back as the same double), an
// empty cell for no sample. Numbers always take a '.' decimal point and no grouping,
// whatever the locale. It fails when the device is not open for writing, a write fails
// (a file is flushed at the end, so a full disk shows here), or the table is not one (a
// name twice, or a row whose cells do not match the columns; then nothing is written).
bool writeReadingsCsv(const ReadingsTable &table, QIODevice *device, QString *error);

} // namespace panels
