// Readings tables: rows merged from series by time, the units a mode-following panel
// plotted in, and the CSV written from a table, byte for byte, as Python's csv module
// reads it, and when it cannot be written. Runs under a German default locale, whose
// decimal comma must not reach the file.

#include "ReadingsCheck.h"
#include "support/TestSupport.h"

#include "panels/ReadingsTable.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLocale>

#include <cmath>
#include <limits>

using panels::ReadingsSeries;
using panels::ReadingsTable;
using Cells = QVector<std::optional<double>>;

Q_DECLARE_METATYPE(ReadingsTable)

namespace {

const std::optional<double> kEmpty;

ReadingsTable table(const QStringList &columns, const QVector<ReadingsTable::Row> &rows)
{
    ReadingsTable t;
    t.columns = columns;
    t.rows = rows;
    return t;
}

// Names that need quoting, a unit outside ASCII, and values whose shortest text is
// long, tiny, grouped in German or one digit past what %g would print.
ReadingsTable awkwardTable()
{
    return table({QStringLiteral("plain"), QStringLiteral("a,b"), QStringLiteral("say \"hi\""),
                  QStringLiteral("two\nlines"), QStringLiteral("T3 (\u00B0C)")},
                 {{1.5, {1.0, kEmpty, -0.25, 1e-7, 1234567.25}},
                  {604800.000001, {1.0 / 3.0, 0.1 + 0.2, kEmpty, kEmpty, -40.0}},
                  {604800.000002, {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}}});
}

QString readBuffer(const ReadingsTable &t, bool *ok, QString *error)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    *ok = panels::writeReadingsCsv(t, &buffer, error);
    return QString::fromUtf8(buffer.data());
}

const QString kCannotWrite = QStringLiteral("The readings could not be written: ");

} // namespace

class TestReadingsTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void mergeMakesOneRowPerTime();
    void unitHistorySplitsColumnsByUnit();

    void csvBytes_data();
    void csvBytes();
    void pythonReadsTheCsv_data();
    void pythonReadsTheCsv();
    void failingDeviceReportsWhy_data();
    void failingDeviceReportsWhy();
    void brokenTableWritesNothing_data();
    void brokenTableWritesNothing();
};

void TestReadingsTable::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(QLocale().decimalPoint(), QChar(','));
}

// Series are merged by equal time stamps, whatever order their samples came in; a
// series with two samples at one time gives the later, and a sample at no real time
// is dropped rather than sorted somewhere.
void TestReadingsTable::mergeMakesOneRowPerTime()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVector<ReadingsSeries> series{
        {QStringLiteral("A (V)"), {2.0, 1.0, 3.0}, {20.0, 10.0, 30.0}},
        {QStringLiteral("B (V)"), {2.0, 2.0, 4.0, nan}, {21.0, 22.0, 40.0, 99.0}},
        {QStringLiteral("C (V)"), {}, {}},
        {QStringLiteral("D (V)"), {3.0}, {nan}},
    };
    const ReadingsTable t = panels::mergeReadings(series);

    QCOMPARE(t.columns, QStringList({"A (V)", "B (V)", "C (V)", "D (V)"}));
    QCOMPARE(t.rows.size(), 4);
    const double times[] = {1.0, 2.0, 3.0, 4.0};
    const Cells cells[] = {
        {10.0, kEmpty, kEmpty, kEmpty},
        {20.0, 22.0, kEmpty, kEmpty},
        {30.0, kEmpty, kEmpty, nan},
        {kEmpty, 40.0, kEmpty, kEmpty},
    };
    for (int r = 0; r < 4; ++r) {
        QCOMPARE(t.rows[r].seconds, times[r]);
        QCOMPARE(t.rows[r].values.size(), 4);
        for (int c = 0; c < 4; ++c) {
            const std::optional<double> &got = t.rows[r].values[c];
            const std::optional<double> &want = cells[r][c];
            QVERIFY2(got.has_value() == want.has_value(),
                     qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
            if (want && std::isnan(*want))
                QVERIFY(std::isnan(*got));
            else if (want)
                QCOMPARE(*got, *want);
        }
    }
}

// A sample takes the unit noted last at or before its time; forgetting keeps the unit
// the oldest remaining sample was plotted in, and units are grouped in the order first
// noted, leaving out any no sample has.
void TestReadingsTable::unitHistorySplitsColumnsByUnit()
{
    panels::UnitHistory units;
    QCOMPARE(units.unitAt(1.0), QString());
    units.note(1.0, QStringLiteral("kPa"));
    units.note(1.5, QStringLiteral("kPa"));
    units.note(2.0, QStringLiteral("V"));
    units.note(3.0, QStringLiteral("kPa"));
    QCOMPARE(units.unitAt(0.5), QStringLiteral("kPa"));
    QCOMPARE(units.unitAt(1.9), QStringLiteral("kPa"));
    QCOMPARE(units.unitAt(2.0), QStringLiteral("V"));
    QCOMPARE(units.unitAt(2.9), QStringLiteral("V"));
    QCOMPARE(units.unitAt(3.5), QStringLiteral("kPa"));
    QCOMPARE(units.lastUnit(), QStringLiteral("kPa"));

    const QVector<ReadingsSeries> ports{
        {QStringLiteral("Port 1"), {1.2, 2.2, 3.2}, {1.0, 2.0, 3.0}},
        {QStringLiteral("Port 2"), {2.4}, {4.0}},
    };
    QVector<ReadingsSeries> split = units.splitByUnit(ports, QStringLiteral("bar"));
    QCOMPARE(split.size(), 4);
    QCOMPARE(split[0].column, QStringLiteral("Port 1 (kPa)"));
    QCOMPARE(split[0].times, QVector<double>({1.2, 3.2}));
    QCOMPARE(split[0].values, QVector<double>({1.0, 3.0}));
    QCOMPARE(split[1].column, QStringLiteral("Port 2 (kPa)"));
    QVERIFY(split[1].times.isEmpty());
    QCOMPARE(split[2].column, QStringLiteral("Port 1 (V)"));
    QCOMPARE(split[2].values, QVector<double>({2.0}));
    QCOMPARE(split[3].column, QStringLiteral("Port 2 (V)"));
    QCOMPARE(split[3].values, QVector<double>({4.0}));

    // The oldest sample left is from 2.5 s: the volts in force then stay.
    units.forgetBefore(2.5);
    QCOMPARE(units.unitAt(2.5), QStringLiteral("V"));
    split = units.splitByUnit({{QStringLiteral("Port 1"), {3.2}, {3.0}}}, QStringLiteral("bar"));
    QCOMPARE(split.size(), 1);
    QCOMPARE(split[0].column, QStringLiteral("Port 1 (kPa)"));

    // No samples at all: the columns still say what they would hold.
    split = units.splitByUnit({{QStringLiteral("Port 1"), {}, {}}}, QStringLiteral("bar"));
    QCOMPARE(split.size(), 1);
    QCOMPARE(split[0].column, QStringLiteral("Port 1 (bar)"));
}

void TestReadingsTable::csvBytes_data()
{
    QTest::addColumn<ReadingsTable>("input");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("no columns, no rows") << table({}, {}) << QByteArray("time (s)\r\n");
    QTest::newRow("header only") << table({QStringLiteral("P1 (kPa)")}, {})
                                 << QByteArray("time (s),P1 (kPa)\r\n");
    QTest::newRow("quoting, empty cells, precision")
        << awkwardTable()
        << QByteArray("time (s),plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",T3 (\xc2\xb0"
                      "C)\r\n"
                      "1.500000,1,,-0.25,1e-07,1234567.25\r\n"
                      "604800.000001,0.3333333333333333,0.30000000000000004,,,-40\r\n"
                      "604800.000002,,,,,\r\n");
    // Milliseconds on the panel clock, as the panels' times are, and a negative time.
    QTest::newRow("times")
        << table({QStringLiteral("x")}, {{-0.5, {0.0}}, {0.017, {kEmpty}}, {1000.1, {-1.0}}})
        << QByteArray("time (s),x\r\n-0.500000,0\r\n0.017000,\r\n1000.100000,-1\r\n");
}

void TestReadingsTable::csvBytes()
{
    QFETCH(ReadingsTable, input);
    QFETCH(QByteArray, bytes);
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QString error;
    QVERIFY2(panels::writeReadingsCsv(input, &buffer, &error), qPrintable(error));
    QCOMPARE(buffer.data(), bytes);
}

void TestReadingsTable::pythonReadsTheCsv_data()
{
    QTest::addColumn<ReadingsTable>("input");
    QTest::newRow("awkward names and values") << awkwardTable();
    QTest::newRow("header only") << table({QStringLiteral("a"), QStringLiteral("b,c")}, {});

    // Past the 64 KiB the writer gathers before it writes.
    ReadingsTable many = table({QStringLiteral("Channel 1 (A)"), QStringLiteral("CPU Load (%)")},
                               {});
    for (int i = 0; i < 5000; ++i)
        many.rows.append({1.0 + i * 0.016,
                          {i * 0.0002 - 1.0, i % 3 ? std::optional<double>(i * 0.25) : kEmpty}});
    QTest::newRow("5000 rows") << many;
}

void TestReadingsTable::pythonReadsTheCsv()
{
    QFETCH(ReadingsTable, input);
    const QStringList header = QStringList{QStringLiteral("time (s)")} + input.columns;
    const QString fault = readingstest::checkWithPython(input, header, readingstest::rowsOf(input));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestReadingsTable::failingDeviceReportsWhy_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rows");
    // The part after kCannotWrite, or empty for the system's reason.
    QTest::addColumn<QString>("reason");

    const QString notOpen = QStringLiteral("the file is not open for writing.");
    QTest::newRow("no device") << "none" << 1 << notOpen;
    QTest::newRow("closed buffer") << "closed" << 1 << notOpen;
    QTest::newRow("buffer open for reading") << "read-only" << 1 << notOpen;
    // A full disk: a short file fails only when flushed, a long one while it is written.
    QTest::newRow("/dev/full, one row") << "/dev/full" << 1 << QString();
    QTest::newRow("/dev/full, 20000 rows") << "/dev/full" << 20000 << QString();
}

void TestReadingsTable::failingDeviceReportsWhy()
{
    QFETCH(QString, device);
    QFETCH(int, rows);
    QFETCH(QString, reason);

    ReadingsTable t = table({QStringLiteral("P1 (kPa)")}, {});
    for (int i = 0; i < rows; ++i)
        t.rows.append(ReadingsTable::Row{i * 0.02, {101.325 + i}});

    QBuffer buffer;
    QFile full(QStringLiteral("/dev/full"));
    QIODevice *target = nullptr;
    if (device == QLatin1String("closed")) {
        target = &buffer;
    } else if (device == QLatin1String("read-only")) {
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        target = &buffer;
    } else if (device == QLatin1String("/dev/full")) {
        if (!full.open(QIODevice::WriteOnly))
            QSKIP("/dev/full cannot be opened here");
        target = &full;
    }

    QString error;
    QVERIFY(!panels::writeReadingsCsv(t, target, &error));
    QVERIFY2(error.startsWith(kCannotWrite), qPrintable(error));
    const QString why = error.mid(kCannotWrite.size());
    if (!reason.isEmpty()) {
        QCOMPARE(why, reason);
    } else {
        // The system's reason for the full disk, not the text for a closed device.
        QVERIFY2(!why.isEmpty() && why != QStringLiteral("the file is not open for writing."),
                 qPrintable(error));
        QCOMPARE(why, full.errorString());
    }
    // A caller that passes no error text still gets the false.
    if (device != QLatin1String("/dev/full"))
        QVERIFY(!panels::writeReadingsCsv(t, target, nullptr));
}

void TestReadingsTable::brokenTableWritesNothing_data()
{
    QTest::addColumn<ReadingsTable>("input");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a name twice")
        << table({QStringLiteral("Port 1 (kPa)"), QStringLiteral("Port 2 (kPa)"),
                  QStringLiteral("Port 1 (kPa)")},
                 {})
        << QStringLiteral("two columns are named \"Port 1 (kPa)\".");
    QTest::newRow("a column named like the time column")
        << table({QStringLiteral("time (s)")}, {})
        << QStringLiteral("two columns are named \"time (s)\".");
    QTest::newRow("a row short of cells")
        << table({QStringLiteral("A"), QStringLiteral("B")}, {{0.5, {1.0, 2.0}}, {1.25, {3.0}}})
        << QStringLiteral("the row at 1.250000 s has 1 cells for 2 columns.");
}

void TestReadingsTable::brokenTableWritesNothing()
{
    QFETCH(ReadingsTable, input);
    QFETCH(QString, reason);
    bool ok = true;
    QString error;
    const QString written = readBuffer(input, &ok, &error);
    QVERIFY(!ok);
    QCOMPARE(error, kCannotWrite + reason);
    QCOMPARE(written, QString());
}

PAVEX_TEST_MAIN(TestReadingsTable)
#include "tst_readingstable.moc"
