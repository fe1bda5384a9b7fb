// Replaying a recorded bus: the three trace formats read against what python-can's
// readers find in files python-can and can-utils wrote, the details of each format,
// bad lines skipped and counted, files that cannot be played, garbage that must not
// crash the reader; then the frames on the bus as a second node hears them (which,
// in order, how fast, looping), and the pavex-sim options that ask for a replay.

#include "Bench.h"
#include "BusPeer.h"
#include "Recording.h"
#include "ReplayModule.h"
#include "support/BusServerProcess.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

// Tests reading recorded CAN traces into a Recording and replaying them onto a bus. initTestCase
// runs a fixture script that writes trace files, each with an ".expected" file of reference lines,
// into m_dir; that folder is shared by every test. The reading tests parse files or byte arrays
// and compare describe() strings, skip counts and reasons, and check that garbage input keeps
// checkSane's invariants. The playing tests get a fresh Bench and BusPeer from init(), add a
// ReplayModule and compare what the peer hears. The program tests start the simulator as a
// QProcess against a BusServerProcess. Registering Recording::Format lets QTest data columns carry
// it.
Q_DECLARE_METATYPE(sim::Recording::Format)

namespace {
// Each program test gets its own port, so every bus it starts is separate from the Bench tests on
// kPort. kRefusedPort is handed to runs that are expected to exit before opening the bus.
constexpr quint16 kPort = 35650;
constexpr quint16 kProgramPort = 35651;
constexpr quint16 kLoopProgramPort = 35652;
constexpr quint16 kRefusedPort = 35653;

using sim::RecordedFrame;
using sim::Recording;

// A frame as the fixture script's .expected files write it: "MICROSECONDS DIR ID[x]
// dDATA|rLENGTH", DIR being R, T or - (the file does not say).
QString describe(const RecordedFrame &f)
{
    // '-' covers frames whose line gives no direction, such as a candump line without a trailing R
    // or T.
    const char dir = f.direction == RecordedFrame::Direction::Received ? 'R'
                     : f.direction == RecordedFrame::Direction::Sent   ? 'T'
                                                                       : '-';
    // A remote frame shows its length and a data frame shows its bytes. For example, remote length
    // 4 gives "r4", data 01 02 gives "d0102", and no data gives a bare "d".
    const QString body = f.remote ? QStringLiteral("r%1").arg(f.length)
                                  : QLatin1Char('d') + QString::fromLatin1(f.payload().toHex().toUpper());
    // The identifier is printed in upper-case hex without leading zeros, so an extended "00000123"
    // becomes "123x". Example: a frame received at 100000 µs with id 0x12345678 (extended) and
    // data 11 22 33 reads "100000 R 12345678x d112233".
    return QStringLiteral("%1 %2 %3%4 %5")
        .arg(f.atUs)
        .arg(QLatin1Char(dir))
        .arg(QString::number(f.id, 16).toUpper(), f.extended ? QStringLiteral("x") : QString(), body);
}

// Keeps the frames' order, so a QCOMPARE of two lists checks both the content and the sequence.
QStringList describe(const QVector<RecordedFrame> &frames)
{
    QStringList out;
    for (const RecordedFrame &f : frames)
        out << describe(f);
    return out;
}

// A frame heard on the bus, as above without time and direction.
QString onBus(const QCanBusFrame &f)
{
    // For remote frames the length is taken from the payload's size, so a heard remote request
    // shows "r3" only if it arrives with three payload bytes.
    const bool remote = f.frameType() == QCanBusFrame::RemoteRequestFrame;
    const QString body = remote ? QStringLiteral("r%1").arg(f.payload().size())
                                : QLatin1Char('d') + QString::fromLatin1(f.payload().toHex().toUpper());
    // The result looks like "7FF r3" or "Ax d". This matches busPart's output, so heard frames
    // compare directly with expected lines.
    return QStringLiteral("%1%2 %3")
        .arg(QString::number(f.frameId(), 16).toUpper(), f.hasExtendedFrameFormat() ? QStringLiteral("x") : QString(),
             body);
}

QStringList heardOnBus(const BusPeer &peer)
{
    QStringList out;
    // The frames are kept in the order the peer heard them.
    for (const HeardFrame &h : peer.heard())
        out << onBus(h.frame);
    return out;
}

// The bus part ("ID dDATA") of expected lines, Tx frames only when `all`.
QStringList busPart(const QStringList &expected, bool all)
{
    QStringList out;
    for (const QString &line : expected) {
        const QStringList f = line.split(QLatin1Char(' '));
        // Only "T" lines are dropped, so "R" and "-" frames are always kept. For example, "400000
        // T 7FF dAABB" gives "7FF dAABB" only when all is true.
        if (all || f.at(1) != QLatin1String("T"))
            out << f.at(2) + QLatin1Char(' ') + f.at(3);
    }
    return out;
}

// What holds for whatever the reader was fed.
void checkSane(const Recording &r)
{
    // A recording with an error must hold no frames at all; the other checks would not apply to
    // it.
    if (!r.error().isEmpty()) {
        QVERIFY(r.frames().isEmpty());
        return;
    }
    // Starting at zero means the first frame's time may not be negative and line numbers count
    // from 1.
    qint64 lastAt = 0;
    qint64 lastLine = 0;
    for (const RecordedFrame &f : r.frames()) {
        // These invariants must hold for any input: at most 8 bytes, an id within 11 or 29 bits,
        // times never falling and never jumping more than kMaxGapUs, and line numbers rising
        // strictly within linesRead().
        QVERIFY2(f.length <= 8, qPrintable(describe(f)));
        QVERIFY2(f.id <= (f.extended ? 0x1FFFFFFFu : 0x7FFu), qPrintable(describe(f)));
        QVERIFY2(f.atUs >= lastAt && f.atUs - lastAt <= Recording::kMaxGapUs, qPrintable(describe(f)));
        QVERIFY2(f.line > lastLine && f.line <= r.linesRead(), qPrintable(describe(f)));
        // Building a QCanBusFrame lets Qt's own isValid() judge the frame as well as the checks
        // above.
        QCanBusFrame frame(f.id, f.payload());
        frame.setExtendedFrameFormat(f.extended);
        if (f.remote)
            frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
        QVERIFY2(frame.isValid(), qPrintable(describe(f)));
        lastAt = f.atUs;
        lastLine = f.line;
    }
    // Times are relative to the first frame kept, so it must sit at 0.
    if (!r.frames().isEmpty())
        QCOMPARE(r.frames().first().atUs, 0);
    // Header, blank and comment lines count as read but are neither kept nor skipped, hence "<=".
    QVERIFY(r.skippedLines() + r.frames().size() <= r.linesRead());
    // When lines were skipped, the first one must be named in range and its reason must appear in
    // the summary; with none skipped, the summary must be empty.
    if (r.skippedLines() > 0) {
        QVERIFY(r.firstSkippedLine() >= 1 && r.firstSkippedLine() <= r.linesRead());
        QVERIFY(!r.firstSkippedReason().isEmpty());
        QVERIFY(r.skippedSummary().contains(r.firstSkippedReason()));
    } else {
        QVERIFY(r.skippedSummary().isEmpty());
    }
}

// A candump log of `frames` (seconds, line body) from T0.
QByteArray candump(const QList<QPair<double, QByteArray>> &frames)
{
    // Adds a fixed base to each offset and prints six decimals, so the lines look like absolute
    // candump stamps. Example: {0.05, "7FF#R3 R"} gives "(…000.050000) can0 7FF#R3 R" with the
    // base's whole seconds in front.
    QByteArray out;
    for (const auto &f : frames)
        out += "(" + QByteArray::number(1700000000.0 + f.first, 'f', 6) + ") can0 " + f.second + "\n";
    return out;
}

// Starts and files, one line each, for the mutation rows.
const char *const kCandumpBase = "(1700000000.000000) can0 123#0102 R\n(1700000000.010000) can0 1ABCDEF0#DEADBEEF T\n"
                                 "(1700000000.250000) can0 321#R4 R\n(1700000000.600000) can0 20000080#\n"
                                 "(1700000001.000000) can0 7FF#1122334455667788\n";
const char *const kAscBase = "date Sun Dec 13 09:48:00.123 am 2026\nbase hex  timestamps absolute\n"
                             "internal events logged\nBegin Triggerblock Sun Dec 13 09:48:00.123 am 2026\n"
                             "   0.000000 Start of measurement\n   0.012345 1  123             Rx   d 8 01 02 03 04 05 06 "
                             "07 08\n   0.020000 1  1ABCDEF0x       Tx   r 4\n   0.030000 1  ErrorFrame\n"
                             "// a comment\nEnd TriggerBlock\n";
const char *const kTrcBase = ";$FILEVERSION=2.1\r\n;$STARTTIME=46003.4083101852\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
                             "      1        12.345 DT 1  0123 Rx -  8    01 02 03 04 05 06 07 08\r\n"
                             "      2        13.000 RR 1  18FEF100 Tx -  4\r\n"
                             "      3        14.000 ER 1  -    Rx -  5    04 00 08 00 00\r\n";

// Applies 1 to 4 edits. Each edit picks a position in the current text and then overwrites a byte,
// inserts a byte, deletes 1 to 8 bytes, inserts a run of one repeated digit, or truncates.
QByteArray mutate(QByteArray text, QRandomGenerator &random)
{
    const int edits = 1 + random.bounded(4);
    // The loop stops on empty text because bounded(text.size()) needs a size above zero.
    for (int e = 0; e < edits && !text.isEmpty(); ++e) {
        const int at = random.bounded(text.size());
        switch (random.bounded(5)) {
        case 0:
            text[at] = char(random.bounded(256));
            break;
        case 1:
            text.insert(at, char(random.bounded(256)));
            break;
        case 2:
            text.remove(at, 1 + random.bounded(8));
            break;
        case 3: // a digit somewhere becomes many
            text.insert(at, QByteArray(1 + random.bounded(30), char('0' + random.bounded(10))));
            break;
        default:
            // Truncating does not end the loop; later edits work on the shorter text.
            text.truncate(at);
            break;
        }
    }
    return text;
}
} // namespace

// The slots fall into three groups: reading files into a Recording, playing a Recording on an
// in-process Bench, and running the simulator program. QTest calls init() and cleanup() around
// every test function and every data row.
class TestSimReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsWhatThirdPartiesWrote_data();
    void readsWhatThirdPartiesWrote();
    void readsEachFormatsDetails_data();
    void readsEachFormatsDetails();
    void skipsAndCountsBadLines_data();
    void skipsAndCountsBadLines();
    void refusesFilesItCannotRead_data();
    void refusesFilesItCannotRead();
    void survivesGarbage_data();
    void survivesGarbage();

    void playsTheRecordedFramesOntoTheBus_data();
    void playsTheRecordedFramesOntoTheBus();
    void keepsTheRecordingsTiming_data();
    void keepsTheRecordingsTiming();
    void loopPlaysTheFileAgain_data();
    void loopPlaysTheFileAgain();

    void programRefusesBadReplays_data();
    void programRefusesBadReplays();
    void programReplaysAFileAndKeepsTheBusUp();
    void programLoopsBesideModules();

private:
    // Fixtures from the script and files written by writeFile() share this one folder.
    QString fixture(const QString &name) const { return m_dir.filePath(name); }
    // Returns the reference lines for a fixture, or an empty list when its ".expected" file cannot
    // be opened.
    QStringList expected(const QString &name) const;
    // Returns an empty path on failure, so callers wrap it in QVERIFY(!…isEmpty()).
    QString writeFile(const QString &name, const QByteArray &content) const;
    bool startBench();

    // m_dir lives as long as the test object, so the fixtures written in initTestCase stay for
    // every test. m_bench and m_peer are rebuilt for each test by init().
    QTemporaryDir m_dir;
    std::unique_ptr<sim::Bench> m_bench;
    std::unique_ptr<BusPeer> m_peer;
};

void TestSimReplay::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The third parties write the fixtures and say what they read in them.
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    // Runs python3 with the script path REPLAY_FIXTURES and the output folder as arguments.
    script.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(REPLAY_FIXTURES), m_dir.path()});
    QVERIFY2(script.waitForFinished(60000), "the fixture script did not finish");
    // With the channels merged, a failing script's whole output becomes the failure message.
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAll().constData());
    // An empty expected list would turn later comparisons against these fixtures into weaker
    // checks, so each list must be present and non-empty here.
    for (const char *name : {"python-can.log", "python-can.asc", "python-can.trc", "log2asc.asc"})
        QVERIFY2(!expected(QLatin1String(name)).isEmpty(), name);
}

void TestSimReplay::init()
{
    m_bench = std::make_unique<sim::Bench>();
    m_bench->setReconnectInterval(-1);
    // The peer uses the same port the Bench starts on in startBench().
    m_peer = std::make_unique<BusPeer>(kPort);
}

void TestSimReplay::cleanup()
{
    // The peer is released first, the reverse of the order in which init() created them.
    m_peer.reset();
    m_bench.reset();
}

QStringList TestSimReplay::expected(const QString &name) const
{
    QFile file(fixture(name + QStringLiteral(".expected")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty entry after the final newline, as well as any blank lines.
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TestSimReplay::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure, the same as a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return path;
}

bool TestSimReplay::startBench()
{
    QString why;
    // The Bench listens on loopback at kPort. If it fails, the reason is logged and the test's
    // QVERIFY fails.
    if (!m_bench->start(kPort, QStringLiteral("127.0.0.1"), &why)) {
        qWarning() << why;
        return false;
    }
    // Both steps must succeed: the peer opens its own connection and is then linked to the Bench.
    return m_peer->open() && m_peer->linkTo(*m_bench);
}

// --- reading -------------------------------------------------------------------------

void TestSimReplay::readsWhatThirdPartiesWrote_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Recording::Format>("format");
    QTest::newRow("candump log by python-can") << "python-can.log" << Recording::Format::CandumpLog;
    QTest::newRow("ASC by python-can") << "python-can.asc" << Recording::Format::VectorAsc;
    // log2asc is the can-utils converter from a candump log to ASC, so this row checks a second
    // ASC writer.
    QTest::newRow("ASC by can-utils log2asc") << "log2asc.asc" << Recording::Format::VectorAsc;
    QTest::newRow("TRC 2.1 by python-can") << "python-can.trc" << Recording::Format::PeakTrc;
}

void TestSimReplay::readsWhatThirdPartiesWrote()
{
    QFETCH(QString, name);
    QFETCH(Recording::Format, format);
    const Recording r = Recording::fromFile(fixture(name));
    QVERIFY2(r.error().isEmpty(), qPrintable(r.error()));
    QCOMPARE(r.format(), format);
    QCOMPARE(describe(r.frames()), expected(name));
    // Files from these writers must be read completely, with no line skipped.
    QVERIFY2(r.skippedLines() == 0, qPrintable(r.skippedSummary()));
    // The content decides, not the name.
    QFile file(fixture(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // "capture.txt" fits none of the formats, so reading the same bytes under that name must
    // detect the format from the content alone.
    const Recording renamed = Recording::fromData(file.readAll(), QStringLiteral("capture.txt"));
    QCOMPARE(renamed.format(), format);
    QCOMPARE(describe(renamed.frames()), expected(name));
}

void TestSimReplay::readsEachFormatsDetails_data()
{
    // The hint is the file name passed to fromData.
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Recording::Format>("format");
    QTest::addColumn<QStringList>("frames");

    // Trace: 0.5 gives 0, and 0.6 gives 100000 with the dots in the data ignored and the 8-digit
    // id taken as extended. The 0.7 line is the error frame named in the row title and yields no
    // frame. "00000123#" gives "300000 - 123x d", and a lower-case "t" gives T. Comment and blank
    // lines are not counted as skipped.
    QTest::newRow("candump: comments, no direction, remote length, dots, error frame, lower case")
        << "bench.log"
        << QByteArray("# recorded on the bench\n\n(0.5) can0 123#R4\n(0.600000) vcan1 12345678#11.22.33\n"
                      "(0.700000) can0 20000004#0000000000000000\n   \n(0.800000) can0 00000123#\n"
                      "(0.9) can0 7ff#aabb t\n")
        << Recording::Format::CandumpLog
        << QStringList{"0 - 123 r4", "100000 - 12345678x d112233", "300000 - 123x d", "400000 T 7FF dAABB"};
    // Relative stamps add up, including those of non-frame events: 0.1 (id 291 decimal = 0x123),
    // 0.2, 0.2, 0.21 (TxRq, not a frame), 0.22, 0.24, 0.34. Measured from the first frame, that
    // gives 0, 100000, 100000 and 240000. Decimal 100000 prints as 186A0, a bare "r" is length 0,
    // and trailing "Length = …" fields are ignored.
    QTest::newRow("ASC: decimal, relative stamps, 24-hour date, events, trailing fields")
        << "bench.asc"
        << QByteArray("date Sun Dec 13 21:48:00.123 2026\nbase dec  timestamps relative\ninternal events logged\n"
                      "// version 13.0.0\nBegin Triggerblock Sun Dec 13 21:48:00.123 2026\n"
                      "   0.000000 Start of measurement\n"
                      "   0.100000 1  291             Rx   d 3 1 2 255  Length = 228000 BitCount = 117 ID = 291\n"
                      "   0.050000 1  Statistic: D 1 R 0 XD 0 XR 0 E 0 O 0 B 0.10%\n"
                      "   0.050000 2  100000x         Tx   d 8 0 1 2 3 4 5 6 7\n"
                      "   0.000000 1  7               Rx   r\n"
                      "   0.010000 1  8               TxRq d 1 9\n"
                      "   0.010000 1  ErrorFrame\n"
                      "   0.020000 CAN 1 Status:chip status error active\n"
                      "   0.100000 1  9               Rx   d 0\n"
                      "End TriggerBlock\n")
        << Recording::Format::VectorAsc
        << QStringList{"0 R 123 d0102FF", "100000 T 186A0x d0001020304050607", "100000 R 7 r0", "240000 R 9 d"};
    // Absolute stamps: 1.0 gives 0 and 1.5 gives 500000. Lower-case hex in ids and data is
    // accepted, and "no internal events logged" is a valid header.
    QTest::newRow("ASC: hex, 12-hour date, lower case, remote length, no internal events")
        << "bench.asc"
        << QByteArray("date Sun Dec 13 09:48:00.123 am 2026\nbase hex  timestamps absolute\n"
                      "no internal events logged\n   1.000000 1  1abcdef0x       Rx   d 2 0a 0B\n"
                      "   1.000000 1  12              Rx   r 3\n   1.500000 1  12              Tx   d 0\n")
        << Recording::Format::VectorAsc << QStringList{"0 R 1ABCDEF0x d0A0B", "0 R 12 r3", "500000 T 12 d"};
    // Offsets are milliseconds: 12345 gives 0, 12845 gives 500000, 13345 gives 1000000 and 20000
    // gives 7655000. The ST, ER and EC lines yield no frame and are not counted as skipped. RR
    // lines are remote requests carrying their length, and the 8-digit id is extended.
    QTest::newRow("TRC 2.1: remote requests, status, error and counter lines, CR LF")
        << "bench.trc"
        << QByteArray(";$FILEVERSION=2.1\r\n;$STARTTIME=46003.4083101852\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n;\r\n"
                      "      1     12345.000 DT 1  0123 Rx -  8    01 02 03 04 05 06 07 08\r\n"
                      "      2     12845.000 RR 1  0456 Rx -  4\r\n"
                      "      3     13000.000 ST 1  -    Rx -  4    00 00 00 0C\r\n"
                      "      4     13100.000 ER 1  -    Rx -  5    04 00 08 00 00\r\n"
                      "      5     13345.000 DT 1  18FEF100 Tx -  3    AA BB CC\r\n"
                      "      6     14345.000 EC 1  -    Rx -  2    00 80\r\n"
                      "      7     20000.000 RR 1  18FEF100 Rx -  0\r\n")
        << Recording::Format::PeakTrc
        << QStringList{"0 R 123 d0102030405060708", "500000 R 456 r4", "1000000 T 18FEF100x dAABBCC",
                       "7655000 R 18FEF100x r0"};
    // Version 2.0 lines have no bus or reserved column. 1059.900 ms gives 0 and 1283.231 ms gives
    // 223331 µs.
    QTest::newRow("TRC 2.0: no bus or reserved column")
        << "old.trc"
        << QByteArray(";$FILEVERSION=2.0\r\n;$STARTTIME=39878.5469282176\r\n"
                      "      1      1059.900 DT     0300 Rx 7  00 00 00 00 04 00 00\r\n"
                      "      2      1283.231 DT     0400 Tx 2  00 01\r\n")
        << Recording::Format::PeakTrc << QStringList{"0 R 300 d00000000040000", "223331 T 400 d0001"};
    // The ;$COLUMNS header sets the field order, here with a lower-case "l" for the byte count.
    // 5.000 and 5.5 ms lie 500 µs apart. The ".log" name does not outweigh the TRC content.
    QTest::newRow("TRC: columns in their own order, byte count column, wrong extension")
        << "named-like-a-candump.log"
        << QByteArray(";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,I,d,l,D\n1 5.000 DT 0123 Rx 2 AA BB\n"
                      "2 5.5 DT 00000123 Rx 0\n")
        << Recording::Format::PeakTrc << QStringList{"0 R 123 dAABB", "500 R 123x d"};
    // With no header and no extension, a single candump line is enough to detect the format.
    QTest::newRow("candump without a header, no extension") << "trace"
                                                            << QByteArray("(12.000001) can0 001#00 R\n")
                                                            << Recording::Format::CandumpLog
                                                            << QStringList{"0 R 1 d00"};
}

void TestSimReplay::readsEachFormatsDetails()
{
    QFETCH(QString, hint);
    QFETCH(QByteArray, content);
    QFETCH(Recording::Format, format);
    QFETCH(QStringList, frames);
    // Unlike the rows above, no row here may skip a line.
    const Recording r = Recording::fromData(content, hint);
    QVERIFY2(r.error().isEmpty(), qPrintable(r.error()));
    QCOMPARE(r.format(), format);
    QCOMPARE(describe(r.frames()), frames);
    QVERIFY2(r.skippedLines() == 0, qPrintable(r.skippedSummary()));
}

void TestSimReplay::skipsAndCountsBadLines_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("firstLine");
    QTest::addColumn<QString>("reason");

    const QByteArray good1 = "(1700000001.000000) can0 100#01 R\n";
    const QByteArray good2 = "(1700000001.100000) can0 200#02 R\n";
    const auto log = [&](const QByteArray &bad) { return good1 + bad + good2; };
    const QStringList both{"0 R 100 d01", "100000 R 200 d02"};
    const auto row = [&](const char *name, const QByteArray &bad, const QString &reason) {
        QTest::newRow(name) << "trace.log" << log(bad) << both << 1 << 2 << reason;
    };
    row("candump: data not hex", "(1700000001.050000) can0 123#G1 R\n", "data byte \"G1\" is not hex");
    row("candump: nine data bytes", "(1700000001.050000) can0 123#112233445566778899\n",
        "\"112233445566778899\" holds more than 8 data bytes");
    row("candump: odd data", "(1700000001.050000) can0 123#123\n", "odd number of hex digits");
    row("candump: standard identifier past 11 bits", "(1700000001.050000) can0 800#00\n",
        "identifier \"800\" is past 11 bits");
    row("candump: extended identifier past 29 bits", "(1700000001.050000) can0 40000000#00\n",
        "identifier \"40000000\" is past 29 bits");
    row("candump: identifier of 4 digits", "(1700000001.050000) can0 1234#00\n",
        "identifier \"1234\" is not 3 (standard) or 8 (extended) hex digits");
    row("candump: remote length 9", "(1700000001.050000) can0 123#R9\n", "remote frame length \"9\" is not 0 to 8");
    QTest::newRow("candump: truncated at the end") << "trace.log" << (good1 + good2 + "(1700000001.200000) can0 12")
                                                   << both << 1 << 3 << "\"12\" has no \"#\"";
    row("candump: garbage time", "(17000000x1.05) can0 123#00\n", "time stamp \"(17000000x1.05)\" is not seconds");
    row("candump: negative time", "(-1.0) can0 123#00\n", "time stamp \"(-1.0)\"");
    row("candump: direction", "(1700000001.050000) can0 123#00 X\n", "direction \"X\" is neither R nor T");
    row("candump: CAN FD", "(1700000001.050000) can0 123##1AABB\n", "CAN FD");
    // The NUL bytes show as "?" in the reason.
    row("candump: NUL bytes", QByteArray("(1700000001.050000) can0 1") + QByteArray(2, '\0') + "#00\n",
        "identifier \"1??\"");
    row("candump: line past the limit", "(1700000001.050000) can0 123#" + QByteArray(5000, '0') + "\n",
        "longer than 4096 characters");
    row("candump: time going back", "(1700000000.500000) can0 123#00\n",
        "time 1700000000.500000 s is out of order with the frames around it");
    // The stamp lies about 9998 s past the good frames, more than the one-hour limit.
    row("candump: one garbled time far ahead", "(1700009999.000000) can0 123#00\n",
        "time 1700009999.000000 s is more than an hour away from the other frames");
    // Of two equally long orders the earlier lines win; one frame more after it decides.
    QTest::newRow("candump: one garbled time a little ahead")
        << "trace.log" << (good1 + "(1700000009.000000) can0 123#00\n" + good2 + "(1700000001.200000) can0 300#03 R\n")
        << (both + QStringList{"200000 R 300 d03"}) << 1 << 2 << "time 1700000009.000000 s is out of order";

    QTest::newRow("candump: a wild first time stamp costs only its own frame")
        << "trace.log" << ("(9999999999.000000) can0 7FF#FF R\n" + good1 + good2) << both << 1 << 1
        << "time 9999999999.000000 s is out of order";
    // The last stamp lies about 6999 s after good2, so only that frame is lost.
    QTest::newRow("candump: a last frame an hour away")
        << "trace.log" << (good1 + good2 + "(1700007000.000000) can0 123#00 R\n") << both << 1 << 3
        << "more than an hour away";
    // Time 0 lies far more than an hour before good1, so the first line is the one skipped.
    QTest::newRow("candump: a first frame at time 0") << "trace.log" << ("(0.000000) can0 123#00 R\n" + good1 + good2)
                                                      << both << 1 << 1 << "time 0.000000 s is more than an hour away";
    QTest::newRow("candump: the first of several bad lines is named, not the first found")
        << "trace.log"
        << (good1 + "(1700000000.900000) can0 300#03 R\n(1700000001.050000) can0 123#0 R\n"
            + "(1700000001.060000) can0 123#00 Q\n" + good2)
        << both << 3 << 2 << "out of order";

    const QByteArray ascHead = "date Sun Dec 13 09:48:00.123 am 2026\nbase hex  timestamps absolute\n"
                               "internal events logged\n   1.000000 1  100             Rx   d 1 01\n";
    const QByteArray ascTail = "   1.100000 1  200             Rx   d 1 02\n";
    const auto asc = [&](const char *name, const QByteArray &bad, const QString &reason) {
        QTest::newRow(name) << "trace.asc" << (ascHead + bad + ascTail) << both << 1 << 5 << reason;
    };
    asc("ASC: fewer bytes than the length", "   1.050000 1  123             Rx   d 8 01 02\n",
        "2 data bytes where the length says 8");
    asc("ASC: length past 8", "   1.050000 1  123             Rx   d 9 01 02 03 04 05 06 07 08 09\n",
        "length 9 is past 8");
    asc("ASC: standard identifier past 11 bits", "   1.050000 1  800             Rx   d 0\n",
        "identifier \"800\" is past 11 bits");
    asc("ASC: extended identifier past 29 bits", "   1.050000 1  20000000x       Rx   d 0\n",
        "identifier \"20000000x\" is past 29 bits");
    asc("ASC: data not hex", "   1.050000 1  123             Rx   d 2 01 0G\n", "data byte \"0G\" is not hex");
    asc("ASC: identifier not hex", "   1.050000 1  12G             Rx   d 0\n",
        "identifier \"12G\" is not a hex number");
    asc("ASC: truncated after the identifier", "   1.050000 1  123\n", "no direction (Rx or Tx) after identifier");
    asc("ASC: frame type", "   1.050000 1  123             Rx   q 1 01\n", "frame type \"q\" is neither d");
    asc("ASC: garbage line", "hello world\n", "\"hello\" starts neither a header line nor an event");
    asc("ASC: garbage time", "   1.05.0 1  123             Rx   d 0\n", "time stamp \"1.05.0\" is not a number");
    asc("ASC: CAN FD", "   1.050000 CANFD   1 Rx        123                                   1 0 8  8 00 00 00 00 "
                       "00 00 00 00\n",
        "CAN FD");
    // The skipped stamp does not move the clock: good2 lands at 1.0 + 0.1 s, 100000 µs after
    // good1, as in "both".
    QTest::newRow("ASC: relative stamp of more than an hour")
        << "trace.asc"
        << QByteArray("base hex  timestamps relative\n   1.000000 1  100             Rx   d 1 01\n"
                      "   4000.000000 1  123             Rx   d 1 03\n   0.100000 1  200             Rx   d 1 02\n")
        << both << 1 << 3 << "relative time stamp \"4000.000000\" is more than an hour";

    const QByteArray trcHead = ";$FILEVERSION=2.1\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
                               "      1      1000.000 DT 1  0100 Rx -  1    01\r\n";
    const QByteArray trcTail = "      3      1100.000 DT 1  0200 Rx -  1    02\r\n";
    const auto trc = [&](const char *name, const QByteArray &bad, const QString &reason) {
        QTest::newRow(name) << "trace.trc" << (trcHead + bad + trcTail) << both << 1 << 4 << reason;
    };
    trc("TRC: fewer bytes than the length", "      2      1050.000 DT 1  0123 Rx -  8    01 02\r\n",
        "2 data bytes where the length says 8");
    trc("TRC: more bytes than the length", "      2      1050.000 DT 1  0123 Rx -  1    01 02\r\n",
        "2 data bytes where the length says 1");
    trc("TRC: length past 8", "      2      1050.000 DT 1  0123 Rx -  9    01 02 03 04 05 06 07 08 09\r\n",
        "length 9 is past 8");
    trc("TRC: message type", "      2      1050.000 XX 1  0123 Rx -  1    01\r\n", "message type \"XX\"");
    trc("TRC: time offset", "      2      1050,000 DT 1  0123 Rx -  1    01\r\n",
        "time offset \"1050,000\" is not milliseconds");
    trc("TRC: standard identifier past 11 bits", "      2      1050.000 DT 1  0800 Rx -  0\r\n",
        "identifier \"0800\" is past 11 bits");
    trc("TRC: extended identifier past 29 bits", "      2      1050.000 DT 1  20000000 Rx -  0\r\n",
        "identifier \"20000000\" is past 29 bits");
    trc("TRC: truncated", "      2      1050.000 DT\r\n", "3 columns where ;$COLUMNS names 8");
    trc("TRC: direction", "      2      1050.000 DT 1  0123 Up -  0\r\n", "direction \"Up\" is neither Rx nor Tx");
    trc("TRC: CAN FD", "      2      1050.000 FD 1  0123 Rx -  1    01\r\n", "CAN FD");
}

void TestSimReplay::skipsAndCountsBadLines()
{
    QFETCH(QString, hint);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, frames);
    QFETCH(int, skipped);
    QFETCH(int, firstLine);
    QFETCH(QString, reason);

    const Recording r = Recording::fromData(content, hint);
    QVERIFY2(r.error().isEmpty(), qPrintable(r.error()));
    QCOMPARE(describe(r.frames()), frames);
    QCOMPARE(r.skippedLines(), qint64(skipped));
    QCOMPARE(r.firstSkippedLine(), qint64(firstLine));
    QVERIFY2(r.firstSkippedReason().contains(reason), qPrintable(r.firstSkippedReason()));
    const QString summary = r.skippedSummary();
    // The summary's plural follows the count: "skipped 1 line " but "skipped 3 lines ".
    QVERIFY2(summary.startsWith(QStringLiteral("skipped %1 line%2 ").arg(skipped).arg(skipped == 1 ? "" : "s")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral(" of a %1 (first: line %2: ")
                                  .arg(Recording::formatName(r.format()))
                                  .arg(firstLine)),
             qPrintable(summary));
    // Every row must also satisfy the invariants that hold for any input.
    checkSane(r);
}

void TestSimReplay::refusesFilesItCannotRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no such file
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("skipped");

    // 4096 bytes of a fixed pattern, varied enough to be no text format.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919) & 0xFF));
    // A null QByteArray marks "no such file". The "empty" row uses QByteArray(""), which is empty
    // but not null, so that file is written.
    QTest::newRow("no such file") << "missing.log" << QByteArray() << "cannot open it" << QString();
    QTest::newRow("empty") << "empty.log" << QByteArray("") << "the file is empty" << QString();
    QTest::newRow("binary, no telling extension")
        << "capture.blf" << binary << "neither a candump log nor a Vector ASC or PEAK TRC file" << QString();
    QTest::newRow("text of no format")
        << "notes.txt" << QByteArray("hello\nworld\n") << "neither a candump log" << QString();
    QTest::newRow("TRC version 1.1")
        << "old.trc" << QByteArray(";$FILEVERSION=1.1\r\n;$STARTTIME=1.0\r\n     1)      1.0  Rx   0123  1  00\r\n")
        << "version \"1.1\"; only versions 2.0 and 2.1 are read" << QString();
    QTest::newRow("TRC columns without an identifier")
        << "odd.trc" << QByteArray(";$FILEVERSION=2.1\r\n;$COLUMNS=N,O,T,L,D\r\n") << "does not name time (O)"
        << QString();
    // Read, but nothing in it to play.
    QTest::newRow("candump of garbage only")
        << "garbage.log" << QByteArray("just\nsome words\n") << QString()
        << "skipped 2 lines that are not frames of a candump log (first: line 1: not \"(TIME) INTERFACE ID#DATA\")";
    // Headers with no events give no error, no frame and nothing skipped.
    QTest::newRow("headers only") << "empty.asc"
                                  << QByteArray("date Sun Dec 13 09:48:00.123 am 2026\nbase hex  timestamps absolute\n"
                                                "Begin Triggerblock\nEnd TriggerBlock\n")
                                  << QString() << QString();
}

void TestSimReplay::refusesFilesItCannotRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(QString, skipped);
    // For the null row the path points into a folder that does not exist, so opening it fails.
    const QString path = content.isNull() ? m_dir.filePath(QStringLiteral("nowhere/") + name) : writeFile(name, content);
    QVERIFY(!path.isEmpty());
    const Recording r = Recording::fromFile(path);
    QVERIFY(r.frames().isEmpty());
    if (error.isEmpty())
        QVERIFY2(r.error().isEmpty(), qPrintable(r.error()));
    else
        QVERIFY2(r.error().contains(error), qPrintable(r.error()));
    // The summary is compared exactly; it is an empty string when nothing was skipped.
    QCOMPARE(r.skippedSummary(), skipped);
}

void TestSimReplay::survivesGarbage_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<int>("mutations"); // 0: the base as it is

    // A fixed seed makes the noise and the token soup the same on every run.
    QRandomGenerator random(20261213);
    QByteArray noise(256 * 1024, '\0');
    for (char &c : noise)
        c = char(random.bounded(256));
    // The same bytes go in under three names, one per format's extension.
    QTest::newRow("random bytes as a candump log") << "noise.log" << noise << 0;
    QTest::newRow("random bytes as ASC") << "noise.asc" << noise << 0;
    QTest::newRow("random bytes as TRC") << "noise.trc" << noise << 0;

    // Token soup: the formats' own words in random order.
    const QList<QByteArray> words{"(1.5)", "can0", "123#", "#", "R", "T", "Rx", "Tx", "d", "r", "8", "x", "DT",
                                  "RR", "ER", "1", "0123", "1ABCDEF0x", "FF", ";$COLUMNS=N,O,T,I,d,L,D", "base",
                                  "dec", "relative", "99999999999999999999", "-1", "0.000001", ".", "\t", "\r"};
    QByteArray soup;
    // 20000 lines of 0 to 11 words. A space follows a word three times in four, so words sometimes
    // run together into new tokens.
    for (int line = 0; line < 20000; ++line) {
        const int n = random.bounded(12);
        for (int w = 0; w < n; ++w)
            soup += words.at(random.bounded(words.size())) + (random.bounded(4) ? " " : "");
        soup += '\n';
    }
    QTest::newRow("token soup as a candump log") << "soup.log" << soup << 0;
    QTest::newRow("token soup as ASC") << "soup.asc" << soup << 0;
    QTest::newRow("token soup as TRC") << "soup.trc" << soup << 0;

    // Each base is mutated 600 times, and every result is parsed and checked separately.
    QTest::newRow("mutated candump logs") << "m.log" << QByteArray(kCandumpBase) << 600;
    QTest::newRow("mutated ASC files") << "m.asc" << QByteArray(kAscBase) << 600;
    QTest::newRow("mutated TRC files") << "m.trc" << QByteArray(kTrcBase) << 600;

    // Every frame before the one above it: the worst case of keeping the time order.
    QByteArray falling;
    // 200000 lines whose stamps fall by 1 s each, from 200000.5 down to 1.5.
    for (int i = 200000; i > 0; --i)
        falling += "(" + QByteArray::number(i) + ".5) can0 123#00\n";
    QTest::newRow("200000 falling time stamps") << "falling.log" << falling << 0;
    // One line of 3 MB, far past the 4096-character line limit.
    QTest::newRow("3 MB without a line end") << "long.log" << QByteArray(3 * 1024 * 1024, '1') << 0;
    // 200000 CRs followed by 200000 LFs, so the lines are all empty.
    QTest::newRow("CRs and empty lines") << "blank.asc" << QByteArray(200000, '\r').append(QByteArray(200000, '\n'))
                                         << 0;
    // Stamps, ids, lengths and bytes that overflow common integer and double ranges, plus a
    // relative stamp just over an hour.
    QTest::newRow("numbers past every limit")
        << "big.asc"
        << QByteArray("base dec timestamps relative\n99999999999999999999999.9999999999999 1 99999999999x Rx d "
                      "99999999999 999 999\n3600.000001 1 1 Rx d 1 256\n0.1 1 4294967296x Rx r 99999\n")
        << 0;
}

void TestSimReplay::survivesGarbage()
{
    QFETCH(QString, hint);
    QFETCH(QByteArray, base);
    QFETCH(int, mutations);
    // The clock measures how long parsing takes, including checkSane().
    QElapsedTimer clock;
    clock.start();
    // Rows with no mutations parse their input once, as it is.
    if (mutations == 0) {
        const Recording r = Recording::fromData(base, hint);
        checkSane(r);
        // Time grows with the size, not its square: seconds at most, even sanitized.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        return;
    }
    // The seed comes from the hint, so the three mutation rows get different edit sequences.
    QRandomGenerator random(quint32(qHash(hint)));
    for (int i = 0; i < mutations; ++i) {
        const QByteArray text = mutate(base, random);
        const Recording r = Recording::fromData(text, hint);
        checkSane(r);
        // Stops at the first failing mutation and prints it percent-encoded, leaving spaces,
        // newlines and the formats' punctuation readable.
        if (QTest::currentTestFailed()) {
            qWarning() << "mutation" << i << text.toPercentEncoding(" \n#();$=,.");
            return;
        }
    }
}

// --- playing -------------------------------------------------------------------------

void TestSimReplay::playsTheRecordedFramesOntoTheBus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("all");
    // Each fixture is played twice: once with Tx frames left out and once with all frames.
    for (const char *name : {"python-can.log", "python-can.asc", "log2asc.asc", "python-can.trc"}) {
        QTest::addRow("%s, received frames", name) << name << false;
        QTest::addRow("%s, all frames", name) << name << true;
    }
}

void TestSimReplay::playsTheRecordedFramesOntoTheBus()
{
    QFETCH(QString, name);
    QFETCH(bool, all);
    const Recording recording = Recording::fromFile(fixture(name));
    QVERIFY2(recording.error().isEmpty(), qPrintable(recording.error()));
    const QStringList want = busPart(expected(name), all);
    // At least five frames, so the ordering comparison below checks something real.
    QVERIFY(want.size() >= 5);

    QVERIFY(startBench());
    sim::ReplayModule::Options options;
    options.all = all;
    // Four times as fast shortens the run; the timing itself is tested in
    // keepsTheRecordingsTiming.
    options.speed = 4;
    auto *replay = m_bench->addReplay(new sim::ReplayModule(recording, options, name));
    QSignalSpy ended(replay, &sim::ReplayModule::passEnded);
    QCOMPARE(replay->frameCount(), want.size());
    // With all false, the frames left out are the Tx lines; with all true, none are.
    QCOMPARE(replay->framesLeftOut(), expected(name).size() - want.size());
    QVERIFY(ended.wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->heard().size(), want.size(), 3000);
    // The extra 100 ms lets any unwanted extra frame arrive before the comparison.
    QTest::qWait(100);
    QCOMPARE(heardOnBus(*m_peer), want);
    QCOMPARE(replay->framesPlayed(), quint64(want.size()));
    QCOMPARE(replay->framesLost(), quint64(0));
    QCOMPARE(ended.size(), 1);
    // passEnded's first argument is the pass number, so 1 here.
    QCOMPARE(ended.at(0).at(0).toInt(), 1);
    QVERIFY(replay->isFinished());
}

void TestSimReplay::keepsTheRecordingsTiming_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("speed 1") << 1.0;
    QTest::newRow("twice as fast") << 2.0;
    QTest::newRow("half speed") << 0.5;
}

void TestSimReplay::keepsTheRecordingsTiming()
{
    QFETCH(double, speed);
    // A frame every 2 ms for a second, numbered, and a burst of 100 frames half way.
    QList<QPair<double, QByteArray>> lines;
    // Frames 100#0000 to 100#01F4 every 2 ms from 0 to 1.0 s make 501. At i == 250 (0.5 s), 100
    // frames 200#00 to 200#63 follow with the same stamp. That gives 601 frames over a 1000000 µs
    // span.
    for (int i = 0; i <= 500; ++i) {
        // Four upper-case hex digits, e.g. i = 250 gives "00FA".
        const QByteArray n = QByteArray::number(i, 16).rightJustified(4, '0').toUpper();
        lines.append({i * 0.002, "100#" + n + " R"});
        if (i == 250) {
            for (int b = 0; b < 100; ++b)
                lines.append({i * 0.002, "200#" + QByteArray::number(b, 16).rightJustified(2, '0') + " R"});
        }
    }
    const Recording recording = Recording::fromData(candump(lines), QStringLiteral("timing.log"));
    QCOMPARE(recording.frames().size(), 601);
    QCOMPARE(recording.spanUs(), qint64(1000000));

    QVERIFY(startBench());
    sim::ReplayModule::Options options;
    options.speed = speed;
    auto *replay = m_bench->addReplay(new sim::ReplayModule(recording, options));
    QSignalSpy ended(replay, &sim::ReplayModule::passEnded);
    // The timeout grows as the speed falls: 5000 ms at speed 1 and 10000 ms at half speed.
    QVERIFY(ended.wait(int(5000 / speed)));
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->heard().size(), 601, 3000);

    const QVector<HeardFrame> steady = m_peer->on(0x100);
    QCOMPARE(steady.size(), 501);
    // Example: at speed 2 the 1000 ms span is due in 500 ms, so 450 to 700 ms passes.
    const double wantSpanMs = 1000.0 / speed;
    const qint64 span = steady.last().atMs - steady.first().atMs;
    QVERIFY2(span >= 0.9 * wantSpanMs && span <= wantSpanMs + 200,
             qPrintable(QStringLiteral("%1 ms where %2 ms were due").arg(span).arg(wantSpanMs)));
    // Every frame near its own time: late ticks do not add up.
    qint64 worst = 0;
    for (int i = 0; i < steady.size(); ++i) {
        // Frame i must carry its own number, so the order on the bus matches the file.
        QCOMPARE(steady[i].data(), QByteArray::fromHex(QByteArray::number(i, 16).rightJustified(4, '0')));
        // Frame i is due i × 2 / speed ms after the first; e.g. frame 10 at speed 0.5 is due at 40
        // ms.
        const double due = i * 2.0 / speed;
        worst = qMax(worst, qAbs(qint64(steady[i].atMs - steady.first().atMs - due)));
    }
    QVERIFY2(worst <= 150, qPrintable(QStringLiteral("a frame %1 ms off its time").arg(worst)));
    // The burst goes out as one, right after frame 250 and before frame 251.
    const QVector<HeardFrame> burst = m_peer->on(0x200);
    QCOMPARE(burst.size(), 100);
    QVERIFY2(burst.last().atMs - burst.first().atMs <= 60,
             qPrintable(QStringLiteral("the burst took %1 ms").arg(burst.last().atMs - burst.first().atMs)));
    const QStringList order = heardOnBus(*m_peer);
    // The steady frames 0 to 250 take indices 0 to 250, the burst takes 251 to 350, and 100#00FB
    // (frame 251) follows at 351. So frames with the same stamp keep their file order.
    QCOMPARE(order.indexOf(QStringLiteral("200 d00")), 251);
    QCOMPARE(order.indexOf(QStringLiteral("200 d63")), 350);
    QCOMPARE(order.indexOf(QStringLiteral("100 d00FB")), 351);
}

void TestSimReplay::loopPlaysTheFileAgain_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("once") << false;
    QTest::newRow("looping") << true;
}

void TestSimReplay::loopPlaysTheFileAgain()
{
    QFETCH(bool, loop);
    // 002 is Tx and is left out by default, and 003 has no direction and is played. Each pass
    // therefore sends three frames, the last one extended.
    const Recording recording = Recording::fromData(
        candump({{0.0, "001#01 R"}, {0.1, "002#02 T"}, {0.1, "003#03"}, {0.2, "12345678#04 R"}}),
        QStringLiteral("loop.log"));
    QCOMPARE(recording.frames().size(), 4);
    QVERIFY(startBench());
    sim::ReplayModule::Options options;
    options.loop = loop;
    auto *replay = m_bench->addReplay(new sim::ReplayModule(recording, options));
    QSignalSpy ended(replay, &sim::ReplayModule::passEnded);
    const QStringList pass{"1 d01", "3 d03", "12345678x d04"};

    if (!loop) {
        QVERIFY(ended.wait(3000));
        // 600 ms is well past the file's 200 ms, so a second pass would show up as extra frames.
        QTest::qWait(600);
        QCOMPARE(heardOnBus(*m_peer), pass);
        QCOMPARE(ended.size(), 1);
        QVERIFY(replay->isFinished());
        return;
    }
    // At least three passes are needed so that three full copies of the pass can be compared.
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() >= 3, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->heard().size() >= 9, 1000);
    QCOMPARE(heardOnBus(*m_peer).mid(0, 9), pass + pass + pass);
    // The second argument is the number of frames sent in that pass, 3 every time.
    for (const QList<QVariant> &e : qAsConst(ended))
        QCOMPARE(e.at(1).toULongLong(), quint64(3));
    QCOMPARE(ended.at(2).at(0).toInt(), 3);
    QVERIFY(!replay->isFinished());
    // Each pass takes the file's 200 ms again: the clock starts over, it does not run on.
    const QVector<HeardFrame> starts = m_peer->on(0x001);
    QVERIFY(starts.size() >= 3);
    const qint64 twoPasses = starts[2].atMs - starts[0].atMs;
    // Two passes of 200 ms give about 400 ms; 380 to 700 ms allows for scheduling.
    QVERIFY2(twoPasses >= 380 && twoPasses <= 700, qPrintable(QString::number(twoPasses)));
}

// --- the program ----------------------------------------------------------------------

void TestSimReplay::programRefusesBadReplays_data()
{
    QTest::addColumn<QStringList>("args"); // %dir% is the fixtures' folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("complaint");

    // Usage errors exit with status 2, and files that cannot be played exit with status 1, as the
    // rows' statuses show.
    const QString speedComplaint = QStringLiteral(
        "pavex-sim: --replay-speed takes a positive factor, like 2 (twice as fast) or 0.5 (half speed)");
    const QStringList replay{"--replay", "%dir%/python-can.log"};
    QTest::newRow("speed 0") << (replay + QStringList{"--replay-speed", "0"}) << 2 << speedComplaint;
    QTest::newRow("negative speed") << (replay + QStringList{"--replay-speed", "-1"}) << 2 << speedComplaint;
    QTest::newRow("speed not a number") << (replay + QStringList{"--replay-speed", "fast"}) << 2 << speedComplaint;
    QTest::newRow("speed not finite") << (replay + QStringList{"--replay-speed", "inf"}) << 2 << speedComplaint;
    QTest::newRow("empty speed") << (replay + QStringList{"--replay-speed", ""}) << 2 << speedComplaint;
    QTest::newRow("loop without a file")
        << QStringList{"--replay-loop"} << 2
        << "pavex-sim: --replay-speed, --replay-loop and --replay-all go with --replay FILE";
    QTest::newRow("missing file") << QStringList{"--replay", "%dir%/no-such.log"} << 1
                                  << "pavex-sim: cannot replay %dir%/no-such.log: cannot open it: No such file or "
                                     "directory";
    QTest::newRow("empty file") << QStringList{"--replay", "%dir%/empty.log"} << 1
                                << "pavex-sim: cannot replay %dir%/empty.log: the file is empty";
    QTest::newRow("unknown format") << QStringList{"--replay", "%dir%/notes.txt"} << 1
                                    << "pavex-sim: cannot replay %dir%/notes.txt: it is neither a candump log nor a "
                                       "Vector ASC or PEAK TRC file";
    QTest::newRow("nothing but bad lines")
        << QStringList{"--replay", "%dir%/bad.log"} << 1
        << "pavex-sim: no frame to play in %dir%/bad.log; skipped 2 lines that are not frames of a candump log "
           "(first: line 1: data byte \"ZZ\" is not hex)";
    // With every frame Tx and --replay-all absent, nothing would be played, so the run is refused
    // with a hint.
    QTest::newRow("only the recording program's own frames")
        << QStringList{"--replay", "%dir%/sent.log"} << 1
        << "pavex-sim: every frame in %dir%/sent.log was sent by the recording program (Tx); --replay-all plays "
           "them";
}

void TestSimReplay::programRefusesBadReplays()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, complaint);
    // QTest runs this function once per row, so the files are rewritten each time; writing them is
    // cheap.
    QVERIFY(!writeFile(QStringLiteral("empty.log"), QByteArray()).isEmpty());
    QVERIFY(!writeFile(QStringLiteral("notes.txt"), "hello\nworld\n").isEmpty());
    QVERIFY(!writeFile(QStringLiteral("bad.log"), "(1.0) can0 123#ZZ R\n(1.1) can0 123#0 R\n").isEmpty());
    QVERIFY(!writeFile(QStringLiteral("sent.log"), "(1.0) can0 123#00 T\n(1.1) can0 124#00 T\n").isEmpty());
    // %dir% is replaced in both the arguments and the expected complaint, so the paths in the
    // message match exactly.
    for (QString &a : args)
        a.replace(QLatin1String("%dir%"), m_dir.path());
    complaint.replace(QLatin1String("%dir%"), m_dir.path());

    QProcess sim;
    sim.start(QStringLiteral(PAVEX_SIM), QStringList{"--port", QString::number(kRefusedPort)} + args);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), status);
    const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
    // One line, and the bus never opened.
    QCOMPARE(err, complaint + QLatin1Char('\n'));
    // Nothing may appear on standard output, since the program never got as far as the bus.
    QVERIFY(sim.readAllStandardOutput().isEmpty());
}

void TestSimReplay::programReplaysAFileAndKeepsTheBusUp()
{
    // The bus is up before the program joins it, so the peer hears the whole replay.
    BusServerProcess bus(kProgramPort);
    QVERIFY(bus.start());
    BusPeer peer(kProgramPort);
    QVERIFY(peer.open());
    const QString file = writeFile(QStringLiteral("bench.log"),
                                   candump({{0.0, "123#0102 R"},
                                            {0.05, "7FF#R3 R"},
                                            {0.06, "456#ZZ R"},
                                            {0.1, "1ABCDEF0#AA T"},
                                            {0.2, "0000000A#"},
                                            {0.3, "000#00 R"}}));
    QVERIFY(!file.isEmpty());

    QProcess sim;
    // With the channels merged, readAll() returns both standard output and standard error.
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(PAVEX_SIM), {"--port", QString::number(kProgramPort), "--replay", file});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray printed;
    // readAll() drains the buffer, so each poll appends to printed instead of reading afresh.
    QTRY_VERIFY_WITH_TIMEOUT((printed += sim.readAll()).contains("replay ended"), 10000);
    QVERIFY2(printed.contains("(joined the bus)\n"
                              "  replay of bench.log (candump log): 4 frames over 0.300 s, 1 sent by the recording "
                              "program (Tx) left out, at speed 1, once\n"
                              "  skipped 1 line that is not a frame of a candump log (first: line 3: data byte "
                              "\"ZZ\" is not hex)\n"),
             printed.constData());
    QVERIFY2(printed.contains("replay ended (4 frames); 4 frames played, 1 line of the file skipped; the bus stays "
                              "up until pavex-sim is stopped\n"),
             printed.constData());
    QTRY_COMPARE(peer.heard().size(), 4);
    // "Ax d" is the extended "0000000A#" with no data, printed without leading zeros.
    QCOMPARE(heardOnBus(peer), (QStringList{"123 d0102", "7FF r3", "Ax d", "0 d00"}));

    // Without modules nothing more comes, but the program stays on the bus.
    QTest::qWait(500);
    QCOMPARE(peer.heard().size(), 4);
    QCOMPARE(sim.state(), QProcess::Running);
    // terminate() asks the program to stop normally, so it can print its "replay stopped" line and
    // exit with status 0.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    printed += sim.readAll();
    QVERIFY2(printed.endsWith("replay stopped: 4 frames played, 1 line of the file skipped\n"), printed.constData());
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSimReplay::programLoopsBesideModules()
{
    BusServerProcess bus(kLoopProgramPort);
    QVERIFY(bus.start());
    BusPeer peer(kLoopProgramPort);
    QVERIFY(peer.open());
    // The ASC file has no Begin Triggerblock line. With --replay-all its Tx line is played as
    // well, so each pass sends three frames, at twice the recorded speed.
    const QString file = writeFile(QStringLiteral("loop.asc"),
                                   "date Sun Dec 13 21:48:00 2026\nbase hex  timestamps absolute\n"
                                   "   0.000000 1  321             Rx   d 1 01\n"
                                   "   0.100000 1  18FF0000x       Tx   d 1 02\n"
                                   "   0.200000 1  322             Rx   d 1 03\n");
    QVERIFY(!file.isEmpty());

    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(PAVEX_SIM),
              {"--port", QString::number(kLoopProgramPort), "--replay", file, "--replay-loop", "--replay-all",
               "--replay-speed", "2", "--module", "leader,serial=42"});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray printed;
    QTRY_VERIFY_WITH_TIMEOUT((printed += sim.readAll()).contains("replay: pass 3 ended"), 10000);
    // The module prints its own announcement, so it is running alongside the replay.
    QVERIFY2(printed.contains("announces KOL on 0x101054"), printed.constData());
    QVERIFY2(printed.contains("  replay of loop.asc (Vector ASC file): 3 frames over 0.200 s, at speed 2, looping\n"),
             printed.constData());
    QVERIFY2(printed.contains("replay: pass 2 ended (3 frames); 6 frames played, 0 lines of the file skipped\n"),
             printed.constData());

    // The module runs beside the replay, and the passes follow each other in order.
    QVERIFY(peer.waitForId(0x101054, 5000));
    QStringList replayed;
    // Only the replayed ids are kept, so the module's frames do not break the pass comparison.
    for (const HeardFrame &h : peer.heard()) {
        if (h.id() == 0x321 || h.id() == 0x18FF0000 || h.id() == 0x322)
            replayed << onBus(h.frame);
    }
    QVERIFY2(replayed.size() >= 9, qPrintable(replayed.join(QLatin1String(", "))));
    const QStringList pass{"321 d01", "18FF0000x d02", "322 d03"};
    QCOMPARE(replayed.mid(0, 9), pass + pass + pass);
    // kill() stops the program at once; its final output is not checked here.
    sim.kill();
    sim.waitForFinished(5000);
}

PAVEX_TEST_MAIN(TestSimReplay)
#include "tst_simreplay.moc"
