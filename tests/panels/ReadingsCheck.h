#pragma once

// Has readingscheck.py read a readings table written as CSV with Python's csv module and
// compare it with the header and rows a test expects.

#include "panels/ReadingsTable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

namespace readingstest {

const QString kPython = QStringLiteral("/usr/bin/python3");

struct ExpectedRow
{
    double seconds = 0.0;
    QVector<std::optional<double>> values;
};

// The table's own rows, for a test whose expectation is the table itself.
inline QVector<ExpectedRow> rowsOf(const panels::ReadingsTable &table)
{
    QVector<ExpectedRow> rows;
    for (const panels::ReadingsTable::Row &row : table.rows)
        rows.append({row.seconds, row.values});
    return rows;
}

// Writes `table` to a CSV file with writeReadingsCsv and runs readingscheck.py on it:
// empty when the file reads back as `header` and `rows`, otherwise what went wrong.
inline QString checkWithPython(const panels::ReadingsTable &table, const QStringList &header,
                               const QVector<ExpectedRow> &rows)
{
    if (!QFile::exists(kPython))
        return QStringLiteral("python3 is missing at /usr/bin/python3");
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no temporary directory");

    const QString csvPath = dir.filePath(QStringLiteral("readings.csv"));
    QFile csv(csvPath);
    if (!csv.open(QIODevice::WriteOnly))
        return csv.errorString();
    QString error;
    if (!panels::writeReadingsCsv(table, &csv, &error))
        return QStringLiteral("writeReadingsCsv failed: ") + error;
    csv.close();

    QJsonArray jsonRows;
    for (const ExpectedRow &row : rows) {
        QJsonArray cells{row.seconds};
        for (const std::optional<double> &value : row.values)
            cells.append(value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
        jsonRows.append(cells);
    }
    const QJsonObject expected{{QStringLiteral("header"), QJsonArray::fromStringList(header)},
                               {QStringLiteral("rows"), jsonRows}};
    const QString expectedPath = dir.filePath(QStringLiteral("expected.json"));
    QFile json(expectedPath);
    if (!json.open(QIODevice::WriteOnly) || json.write(QJsonDocument(expected).toJson()) < 0)
        return json.errorString();
    json.close();

    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(kPython, {QStringLiteral(PAVEX_READINGSCHECK_PY), csvPath, expectedPath});
    if (!python.waitForStarted(10000) || !python.waitForFinished(60000))
        return QStringLiteral("readingscheck.py did not run: ") + python.errorString();
    const QString said = QString::fromUtf8(python.readAll()).trimmed();
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("readingscheck.py (exit %1): %2").arg(python.exitCode()).arg(said);
    return QString();
}

} // namespace readingstest
