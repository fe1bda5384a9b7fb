#include "panels/ReadingsTable.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QIODevice>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace panels {

namespace {

const char *const kContext = "ReadingsCsv";

// Written to the device whenever this much has gathered, and at the end.
constexpr int kChunkBytes = 64 * 1024;

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString cannotWrite(const QString &why)
{
    return QCoreApplication::translate(kContext, "The readings could not be written: %1").arg(why);
}

// What is wrong with the table as a table, or nothing.
QString tableFault(const ReadingsTable &table)
{
    QSet<QString> names{QStringLiteral("time (s)")};
    for (const QString &column : table.columns) {
        if (names.contains(column))
            return QCoreApplication::translate(kContext, "two columns are named \"%1\".")
                .arg(column);
        names.insert(column);
    }
    for (const ReadingsTable::Row &row : table.rows) {
        if (row.values.size() != table.columns.size())
            return QCoreApplication::translate(kContext,
                                               "the row at %1 s has %2 cells for %3 columns.")
                .arg(QLocale::c().toString(row.seconds, 'f', 6))
                .arg(row.values.size())
                .arg(table.columns.size());
    }
    return QString();
}

// Writes the whole buffer and empties it; false, with the device's reason, if it would not.
bool flushChunk(QIODevice *device, QByteArray *chunk, QString *why)
{
    if (chunk->isEmpty())
        return true;
    if (device->write(*chunk) != chunk->size()) {
        *why = device->errorString();
        return false;
    }
    chunk->clear();
    return true;
}

} // namespace

QString columnName(const QString &quantity, const QString &unit)
{
    return QStringLiteral("%1 (%2)").arg(quantity, unit);
}

ReadingsTable mergeReadings(const QVector<ReadingsSeries> &series)
{
    ReadingsTable table;
    QVector<double> times;
    for (const ReadingsSeries &s : series) {
        table.columns.append(s.column);
        const int count = std::min(s.times.size(), s.values.size());
        for (int i = 0; i < count; ++i) {
            if (std::isfinite(s.times.at(i)))
                times.append(s.times.at(i));
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    table.rows.resize(times.size());
    for (int r = 0; r < times.size(); ++r) {
        table.rows[r].seconds = times.at(r);
        table.rows[r].values.resize(series.size());
    }
    for (int c = 0; c < series.size(); ++c) {
        const ReadingsSeries &s = series.at(c);
        const int count = std::min(s.times.size(), s.values.size());
        for (int i = 0; i < count; ++i) {
            const double t = s.times.at(i);
            if (!std::isfinite(t))
                continue;
            const int r = int(std::lower_bound(times.cbegin(), times.cend(), t) - times.cbegin());
            table.rows[r].values[c] = s.values.at(i);
        }
    }
    return table;
}

void UnitHistory::note(double seconds, const QString &unit)
{
    if (m_changes.isEmpty() || m_changes.last().unit != unit)
        m_changes.append({seconds, unit});
}

void UnitHistory::forgetBefore(double seconds)
{
    int drop = 0;
    while (drop + 1 < m_changes.size() && m_changes.at(drop + 1).from <= seconds)
        ++drop;
    m_changes.remove(0, drop);
}

QString UnitHistory::unitAt(double seconds) const
{
    if (m_changes.isEmpty())
        return QString();
    int at = 0;
    while (at + 1 < m_changes.size() && m_changes.at(at + 1).from <= seconds)
        ++at;
    return m_changes.at(at).unit;
}

QString UnitHistory::lastUnit() const
{
    return m_changes.isEmpty() ? QString() : m_changes.last().unit;
}

QVector<ReadingsSeries> UnitHistory::splitByUnit(const QVector<ReadingsSeries> &series,
                                                 const QString &fallbackUnit) const
{
    QStringList units;
    for (const Change &change : m_changes) {
        if (!units.contains(change.unit))
            units.append(change.unit);
    }

    QVector<ReadingsSeries> out;
    bool anySample = false;
    for (const QString &unit : qAsConst(units)) {
        QVector<ReadingsSeries> group;
        bool used = false;
        for (const ReadingsSeries &s : series) {
            ReadingsSeries part;
            part.column = columnName(s.column, unit);
            const int count = std::min(s.times.size(), s.values.size());
            for (int i = 0; i < count; ++i) {
                if (unitAt(s.times.at(i)) != unit)
                    continue;
                part.times.append(s.times.at(i));
                part.values.append(s.values.at(i));
            }
            used = used || !part.times.isEmpty();
            group.append(part);
        }
        if (used)
            out += group;
        anySample = anySample || used;
    }
    if (anySample)
        return out;

    for (const ReadingsSeries &s : series) {
        ReadingsSeries empty;
        empty.column = columnName(s.column, fallbackUnit);
        out.append(empty);
    }
    return out;
}

bool writeReadingsCsv(const ReadingsTable &table, QIODevice *device, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = cannotWrite(why);
        return false;
    };
    if (!device || !device->isOpen() || !device->isWritable())
        return fail(QCoreApplication::translate(kContext, "the file is not open for writing."));
    const QString fault = tableFault(table);
    if (!fault.isEmpty())
        return fail(fault);

    // A device in text mode would turn each LF of the CRLF into CRLF on some systems.
    const bool textMode = device->isTextModeEnabled();
    device->setTextModeEnabled(false);
    struct RestoreTextMode
    {
        QIODevice *device;
        bool on;
        ~RestoreTextMode() { device->setTextModeEnabled(on); }
    } restore{device, textMode};

    const QLocale c = QLocale::c();
    const QByteArray lineEnd("\r\n");
    QString why;

    QStringList header{QStringLiteral("time (s)")};
    for (const QString &column : table.columns)
        header.append(csvField(column));
    QByteArray chunk = header.join(QLatin1Char(',')).toUtf8() + lineEnd;

    for (const ReadingsTable::Row &row : table.rows) {
        chunk += c.toString(row.seconds, 'f', 6).toLatin1();
        for (const std::optional<double> &value : row.values) {
            chunk += ',';
            if (value)
                chunk += c.toString(*value, 'g', QLocale::FloatingPointShortest).toLatin1();
        }
        chunk += lineEnd;
        if (chunk.size() >= kChunkBytes && !flushChunk(device, &chunk, &why))
            return fail(why);
    }
    if (!flushChunk(device, &chunk, &why))
        return fail(why);
    // A file keeps what it was given in its buffer: a full disk only shows when it goes out.
    if (auto *file = qobject_cast<QFileDevice *>(device)) {
        if (!file->flush())
            return fail(file->errorString());
    }
    return true;
}

} // namespace panels
