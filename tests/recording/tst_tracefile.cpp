// Recording files: what each writer puts down its reader gets back, a file cut at any
// byte reads up to its last whole line, bad lines are skipped and counted with their
// line number, and the files open in the tools other people use (python-can's
// LogReader, can-utils' log2asc and asc2log).

#include "recording/TraceFile.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>

using recording::TraceFormat;
using can::TraceFrame;

// Registers TraceFormat with QMetaType so that QTest::addColumn<TraceFormat> and QFETCH can carry
// it in the data-driven rows below; without it those slots would not compile.
Q_DECLARE_METATYPE(recording::TraceFormat)

namespace {

// One fixed interpreter path serves two purposes: pythonCanReads checks that it exists, and run()
// launches the check script with it.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Builds a data frame whose length is the byte count of data, copying at most the first 8 bytes
// into the frame. frame(999, 0x123, false, "A5") gives length 1 and data[0] = 0xA5.
TraceFrame frame(qint64 timeUs, quint32 id, bool extended, const QByteArray &data,
                 bool transmitted = false)
{
    // Fields not set here, remote among them, keep TraceFrame's defaults; sameFrames compares
    // whole frames, so the reader must produce the same defaults.
    TraceFrame f;
    f.timeUs = timeUs;
    f.id = id;
    f.extended = extended;
    f.length = quint8(data.size());
    // The i < 8 bound keeps the copy inside the eight-byte data array whatever length the input
    // has.
    for (int i = 0; i < data.size() && i < 8; ++i)
        f.data[i] = quint8(data[i]);
    f.transmitted = transmitted;
    return f;
}

// A remote frame carries a requested length but no bytes. It starts from an empty data frame, and
// length is set after frame() has put it to 0 from the empty array.
TraceFrame remote(qint64 timeUs, quint32 id, bool extended, quint8 length, bool transmitted)
{
    TraceFrame f = frame(timeUs, id, extended, QByteArray(), transmitted);
    f.remote = true;
    f.length = length;
    return f;
}

// Standard and extended, every length 0-8, remote frames, both directions, times
// with microseconds up to a day on.
QVector<TraceFrame> sampleFrames()
{
    // Times rise through the list, since readers are compared against it in order. 3723456789 µs
    // is 1 h 2 min 3.456789 s, and 86400000123 µs is one day plus 123 µs, so the time fields must
    // hold hours and days.
    return {
        frame(0, 0x000, false, QByteArray()),
        frame(1, 0x7FF, false, QByteArray::fromHex("00112233445566FF"), true),
        frame(999, 0x123, false, QByteArray::fromHex("A5")),
        frame(1000, 0x1ABCDEF0, true, QByteArray::fromHex("0A0B0C")),
        frame(1001, 0x1FFFFFFF, true, QByteArray::fromHex("FFFFFFFFFFFFFFFF"), true),
        frame(123456, 0x00000001, true, QByteArray::fromHex("8001")),
        remote(1000000, 0x100, false, 0, false),
        remote(1000001, 0x18FF0012, true, 4, true),
        frame(59999999, 0x456, false, QByteArray::fromHex("DEADBEEF")),
        frame(3723456789, 0x7E8, false, QByteArray::fromHex("0102030405"), true),
        frame(3723456790, 0x12345, true, QByteArray::fromHex("C0FFEE000001")),
        remote(3723456791, 0x7DF, false, 8, false),
        frame(86400000123, 0x321, false, QByteArray::fromHex("10203040506070"), true),
    };
}

// Sunday 13 December 2026, 08:45:54.123456 UTC.
const qint64 kStartUs =
    QDateTime(QDate(2026, 12, 13), QTime(8, 45, 54, 123), Qt::UTC).toMSecsSinceEpoch() * 1000 + 456;

// Formats one frame for failure messages: time, hex id with an "x" for extended, direction,
// length, then the bytes. frame(999, 0x123, false, "A5") prints "999us 123 Rx len 1 a5".
QString describe(const TraceFrame &f)
{
    QString s = QStringLiteral("%1us %2%3 %4 len %5 ")
                    .arg(f.timeUs)
                    .arg(f.id, 0, 16)
                    .arg(f.extended ? "x" : "")
                    .arg(f.transmitted ? "Tx" : "Rx")
                    .arg(f.length);
    // Remote frames have no bytes, so "remote" stands in place of the data dump.
    if (f.remote)
        return s + QStringLiteral("remote");
    // qMin keeps the dump inside the eight-byte array even when a frame's length field claims
    // more.
    return s
           + QString::fromLatin1(
               QByteArray(reinterpret_cast<const char *>(f.data), qMin<int>(f.length, 8)).toHex());
}

// Joins the reader's problems as "line N: what" separated by "; ", for QVERIFY2 messages; an empty
// list gives an empty string.
QString describe(const QVector<recording::TraceProblem> &problems)
{
    QStringList lines;
    for (const auto &p : problems)
        lines << QStringLiteral("line %1: %2").arg(p.line).arg(p.what);
    return lines.join(QStringLiteral("; "));
}

// Frames as read, compared one by one so a failure names the frame.
bool sameFrames(const QVector<TraceFrame> &read, const QVector<TraceFrame> &written, QString *why,
                qint64 toleranceUs = 0)
{
    // A count mismatch is reported before any frame is looked at, so the message shows both sizes
    // instead of an index.
    if (read.size() != written.size()) {
        *why = QStringLiteral("read %1 frames, wrote %2").arg(read.size()).arg(written.size());
        return false;
    }
    // r is a copy, so the tolerance snap below never changes the frames being described in the
    // message.
    for (int i = 0; i < read.size(); ++i) {
        TraceFrame r = read[i];
        // Times within the tolerance count as equal. With toleranceUs 1, a frame read at 999 µs
        // against one written at 1000 µs passes, while 998 µs fails on the whole-frame comparison.
        if (qAbs(r.timeUs - written[i].timeUs) <= toleranceUs)
            r.timeUs = written[i].timeUs;
        // The message numbers frames from 1 and describes read[i] as read, so it shows the time
        // that was actually read back.
        if (r != written[i]) {
            *why = QStringLiteral("frame %1: read %2, wrote %3")
                       .arg(i + 1)
                       .arg(describe(read[i]), describe(written[i]));
            return false;
        }
    }
    return true;
}

// Holds the bytes a writer produced; frameEnds[k] is the buffer length just after frame k's line,
// including its line end, so cutAnywhere can tell which lines a cut leaves whole.
struct Written
{
    QByteArray bytes;
    QVector<qint64> frameEnds; // file length after each frame's line
};

// Writes the frames through TraceWriter into memory: begin with the start, each frame, then
// finish. Failures only warn, so a test still gets the bytes and fails later on its own
// comparison. finish may add a footer after the last frame; for ASC, writtenLines shows "End
// TriggerBlock".
Written writeAll(TraceFormat format, const QVector<TraceFrame> &frames, qint64 startUs = kStartUs)
{
    Written out;
    QBuffer buffer(&out.bytes);
    buffer.open(QIODevice::WriteOnly);
    recording::TraceWriter writer(format, &buffer);
    if (!writer.begin(startUs))
        qWarning() << "begin:" << writer.errorString();
    for (const TraceFrame &f : frames) {
        if (!writer.writeFrame(f))
            qWarning() << "writeFrame:" << writer.errorString();
        // The position is taken after each write, so frameEnds is only right if a frame's line has
        // reached the buffer when writeFrame returns; cutAnywhere depends on that.
        out.frameEnds.append(buffer.pos());
    }
    // A finish failure is warned about, not fatal, for the same reason as the writes above.
    if (!writer.finish())
        qWarning() << "finish:" << writer.errorString();
    return out;
}

// Reads bytes as a file. The copy gives QBuffer a non-const array, so callers can pass const data
// and temporaries. The hint only applies where the content shows no format, as
// formatFromContentAndName checks.
recording::TraceLog readBytes(const QByteArray &bytes, TraceFormat hint = TraceFormat::Unknown)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return recording::readTrace(&buffer, hint);
}

// A candump log keeps absolute stamps and no start: the reader counts from its first
// frame. Put the times back on the writer's start to compare.
QVector<TraceFrame> onWriterStart(const recording::TraceLog &log, qint64 startUs)
{
    // Candump readers count times from the first frame and report that frame's absolute stamp as
    // startUs. Adding log.startUs - startUs restores the writer's times. For example, with start
    // 1700000000000000 and a first frame at 1234567 µs, the reader's start is 1700000001234567,
    // its first time is 0, and the shift adds 1234567 back.
    QVector<TraceFrame> frames = log.frames;
    // ASC and TRC carry a start of their own, so their times are left as read.
    if (log.format == TraceFormat::Candump) {
        for (TraceFrame &f : frames)
            f.timeUs += log.startUs - startUs;
    }
    return frames;
}

// The extension for files handed to python-can, whose LogReader picks its parser by extension.
// Unknown falls through to ".txt".
QString fileSuffix(TraceFormat format)
{
    switch (format) {
    case TraceFormat::Candump:
        return QStringLiteral(".log");
    case TraceFormat::VectorAsc:
        return QStringLiteral(".asc");
    case TraceFormat::PeakTrc:
        return QStringLiteral(".trc");
    // Every enumerator is listed with no default, so a new format makes the compiler warn about
    // this switch.
    case TraceFormat::Unknown:
        break;
    }
    return QStringLiteral(".txt");
}

// True only if the file opens and every byte is written. The QFile closes when it goes out of
// scope, before the caller uses the path.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs a program to its end; its standard output, or why it did not run.
bool run(const QString &program, const QStringList &args, QByteArray *out, QString *why,
         int *exitCode = nullptr)
{
    // The process is started here and waited on below, so nothing outlives this call.
    QProcess p;
    p.start(program, args);
    // Gives up after 10 s to start or 60 s to finish, and reports QProcess's error string in why.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        *why = QStringLiteral("%1 did not run: %2").arg(program, p.errorString());
        return false;
    }
    *out = p.readAllStandardOutput();
    // Standard error is logged rather than treated as failure, since the tools may write notes
    // there and still succeed.
    const QByteArray err = p.readAllStandardError();
    if (!err.isEmpty())
        qInfo().noquote() << program << "said on stderr:" << err.trimmed();
    if (exitCode)
        *exitCode = p.exitCode();
    *why = QString::fromLocal8Bit(*out + err);
    // A non-zero exit code still returns true; callers check exitCode themselves, while a crash
    // returns false. why holds the tool's output either way, so later QVERIFY2 messages can show
    // it.
    return p.exitStatus() == QProcess::NormalExit;
}

const char *const kAscHeader = "date Sun Dec 13 08:45:54.123 am 2026\n"
                               "base hex  timestamps absolute\n"
                               "internal events logged\n"
                               "Begin Triggerblock Sun Dec 13 08:45:54.123 am 2026\n";

const char *const kTrcHeader =
    ";$FILEVERSION=2.1\r\n"
    ";$STARTTIME=46369.3652097222\r\n"
    ";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
    ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n";

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name, and QtTest runs that
// slot once per row.
class TestTraceFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void cutAnywhere_data();
    void cutAnywhere();
    void notes_data();
    void notes();
    void badLines_data();
    void badLines();
    void emptyFile_data();
    void emptyFile();
    void formatFromContentAndName();
    void ascRelativeStamps();
    void writtenLines();
    void headerInEnglishWhateverTheLocale();
    void writerRefuses();

    // These last three run outside programs and fail, not skip, when python-can or can-utils is
    // missing.
    void pythonCanReads_data();
    void pythonCanReads();
    void canUtilsConvert();
};

// startResolutionUs is how far the read start may be from the written one.
void TestTraceFile::roundTrip_data()
{
    QTest::addColumn<TraceFormat>("format");
    QTest::addColumn<qint64>("startResolutionUs");
    QTest::newRow("candump") << TraceFormat::Candump << qint64(0);
    // The ASC date has milliseconds; the TRC start is a day count with 10 decimals.
    QTest::newRow("asc") << TraceFormat::VectorAsc << qint64(1000);
    // One ten-billionth of a day is 8.64 µs, so 10 µs covers the last decimal of the TRC start.
    QTest::newRow("trc") << TraceFormat::PeakTrc << qint64(10);
}

void TestTraceFile::roundTrip()
{
    QFETCH(TraceFormat, format);
    QFETCH(qint64, startResolutionUs);

    const QVector<TraceFrame> frames = sampleFrames();
    const Written written = writeAll(format, frames);
    const recording::TraceLog log = readBytes(written.bytes);

    QCOMPARE(log.format, format);
    QVERIFY2(log.skipped == 0 && log.problems.isEmpty(), qPrintable(describe(log.problems)));
    // Each of the three formats yields a start; for candump it is the first frame's stamp, which
    // is kStartUs because the first sample frame is at 0 µs.
    QVERIFY(log.hasStart);
    QVERIFY2(qAbs(kStartUs - log.startUs) <= startResolutionUs,
             qPrintable(QStringLiteral("start %1, written %2").arg(log.startUs).arg(kStartUs)));
    QString why;
    // Candump times are shifted back onto kStartUs first; ASC and TRC times already count from the
    // start.
    QVERIFY2(sameFrames(onWriterStart(log, kStartUs), frames, &why), qPrintable(why));
    // No notes were written, so any comment read back would be invented by the reader.
    QVERIFY(log.comments.isEmpty());
}

void TestTraceFile::cutAnywhere_data()
{
    roundTrip_data();
}

// A recording stops where the program stopped: every cut reads exactly the frames
// whose lines were whole, and at most the one cut line is skipped.
void TestTraceFile::cutAnywhere()
{
    QFETCH(TraceFormat, format);
    // Only six frames, because every cut re-reads the whole prefix and the cost grows with the
    // square of the file size.
    const QVector<TraceFrame> frames = sampleFrames().mid(0, 6);
    const Written written = writeAll(format, frames);

    // cut runs from 0 (an empty file) up to and including the full length, so both ends are read.
    for (int cut = 0; cut <= written.bytes.size(); ++cut) {
        // The hint is passed because a short prefix may not show its format; at cut 0 there is
        // nothing to detect.
        const recording::TraceLog log = readBytes(written.bytes.left(cut), format);
        // whole counts the lines that end, line end included, at or before the cut. A cut one byte
        // short of frameEnds[k] leaves frame k out, so a line missing only its "\n" (or "\r\n")
        // must yield no frame.
        int whole = 0;
        while (whole < written.frameEnds.size() && written.frameEnds[whole] <= cut)
            ++whole;
        QString why;
        // With no whole frames, the candump shift touches nothing, and both lists are empty.
        QVERIFY2(sameFrames(onWriterStart(log, kStartUs), frames.mid(0, whole), &why),
                 qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(why)));
        // A cut inside the header or inside one frame line may cost that one line, never more.
        QVERIFY2(log.skipped <= 1,
                 qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(describe(log.problems))));
    }
}

void TestTraceFile::notes_data()
{
    QTest::addColumn<TraceFormat>("format");
    QTest::newRow("asc") << TraceFormat::VectorAsc;
    QTest::newRow("trc") << TraceFormat::PeakTrc;
    QTest::newRow("candump") << TraceFormat::Candump;
}

// A note goes between the frames and comes back at the time of the frame before it;
// candump logs have no comment lines, and writing one leaves the file as it was.
void TestTraceFile::notes()
{
    QFETCH(TraceFormat, format);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    recording::TraceWriter writer(format, &buffer);
    QVERIFY(writer.begin(kStartUs));
    const bool comments = writer.supportsComments();
    QCOMPARE(comments, format != TraceFormat::Candump);

    // Position before the first note: an accepted note adds bytes, while a refused one returns
    // false and adds nothing.
    const qint64 before = buffer.pos();
    QCOMPARE(writer.writeComment(QStringLiteral("Prüfstand: cold start")), comments);
    QCOMPARE(buffer.pos() > before, comments);
    QVERIFY(writer.writeFrame(frame(2500, 0x101, false, QByteArray::fromHex("01"))));
    QCOMPARE(writer.writeComment(QStringLiteral("$ throttle\nopened")), comments);
    // An empty note is still written and read back as an empty string, making it the third of
    // three.
    QCOMPARE(writer.writeComment(QString()), comments);
    QVERIFY(writer.writeFrame(frame(7000, 0x102, false, QByteArray::fromHex("02"))));
    QVERIFY(writer.finish());

    const recording::TraceLog log = readBytes(bytes);
    QCOMPARE(log.frames.size(), 2);
    QVERIFY2(log.skipped == 0, qPrintable(describe(log.problems)));
    if (!comments) {
        QVERIFY(log.comments.isEmpty());
        return;
    }
    QCOMPARE(log.comments.size(), 3);
    QCOMPARE(log.comments[0].text, QStringLiteral("Prüfstand: cold start"));
    QCOMPARE(log.comments[0].timeUs, qint64(0));
    QCOMPARE(log.comments[1].text, QStringLiteral("$ throttle opened"));
    QCOMPARE(log.comments[1].timeUs, qint64(2500));
    QCOMPARE(log.comments[2].text, QString());

    // In file order, between the frames.
    QByteArray copy = bytes;
    // A second buffer on a separate copy leaves the write-mode buffer on bytes untouched.
    QBuffer in(&copy);
    in.open(QIODevice::ReadOnly);
    recording::TraceReader reader(&in);
    QList<recording::TraceReader::Item> order;
    // next() returns one item kind per call until End. That gives the file order, which the
    // separate frames and comments lists of TraceLog cannot show.
    for (auto item = reader.next(); item != recording::TraceReader::End; item = reader.next())
        order << item;
    using R = recording::TraceReader;
    // The empty note, too, sits between the two frames.
    QCOMPARE(order, (QList<R::Item>{R::Comment, R::Frame, R::Comment, R::Comment, R::Frame}));
}

// firstProblemLine is the 1-based line of the first problem, or 0 for rows with none.
void TestTraceFile::badLines_data()
{
    QTest::addColumn<TraceFormat>("hint");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("firstProblemLine");

    const auto log = [](const char *name, const char *text, int frames, int skipped, int line) {
        QTest::newRow(name) << TraceFormat::Candump << QByteArray(text) << frames << skipped
                            << line;
    };
    // A valid line: id 0x123, two bytes, direction R for received.
    const QByteArray good = "(1.000000) can0 123#0102 R\n";
    log("log: bad hex", "(1.000000) can0 123#0G\n", 0, 1, 1);
    log("log: odd hex digits", "(1.000000) can0 123#012\n", 0, 1, 1);
    log("log: nine bytes", "(1.000000) can0 123#001122334455667788\n", 0, 1, 1);
    log("log: remote length 9", "(1.000000) can0 123#R9\n", 0, 1, 1);
    // Standard ids take exactly three hex digits and extended ones eight; four digits are neither.
    log("log: 4-digit identifier", "(1.000000) can0 1234#00\n", 0, 1, 1);
    // 0x800 is one past 0x7FF, the largest 11-bit id.
    log("log: standard id past 11 bits", "(1.000000) can0 800#00\n", 0, 1, 1);
    // 0x40000000 is above 0x1FFFFFFF, the largest 29-bit id.
    log("log: extended id past 29 bits", "(1.000000) can0 40000000#00\n", 0, 1, 1);
    log("log: garbled stamp", "(1.0x0) can0 123#00\n", 0, 1, 1);
    log("log: no '#'", "(1.000000) can0 12300\n", 0, 1, 1);
    log("log: bad direction", "(1.000000) can0 123#00 X\n", 0, 1, 1);
    log("log: CAN FD", "(1.000000) can0 123##1AABB\n", 0, 1, 1);
    // The name marks this line as an error frame; it yields no frame and is not counted as
    // skipped.
    log("log: error frame is no frame but no fault", "(1.000000) can0 20000080#0000000000000000\n",
        0, 0, 0);
    log("log: bad between good", (good + "(2.000000) can0 12G#00\n" + good).constData(), 2, 1, 2);
    log("log: last line cut", (good + "(1.000001) can0 124#01").constData(), 1, 1, 2);
    // A stamp this far after the first line's is refused, and the first line stays read.
    log("log: stamp 31 years after the first", (good + "(999999999999.000000) can0 123#00\n").constData(),
        1, 1, 2);
    // CRLF endings are accepted, and so is a stamp with one decimal, "(1.5)".
    log("log: CR LF line ends", "(1.000000) can0 123#0102 R\r\n(1.5) can0 124#01\r\n", 2, 0, 0);

    const auto asc = [](const char *name, const char *lines, int frames, int skipped, int line) {
        QTest::newRow(name) << TraceFormat::VectorAsc
                            << QByteArray(kAscHeader) + lines + "End TriggerBlock\n"
                            << frames << skipped << line;
    };
    // A valid received two-byte frame on channel 1 at 1 ms.
    const QByteArray ascGood = "   0.001000 1  123             Rx   d 2 01 02\n";
    asc("asc: bad hex", "   0.001000 1  123             Rx   d 2 01 0G\n", 0, 1, 5);
    asc("asc: length 9", "   0.001000 1  123             Rx   d 9 01 02 03 04 05 06 07 08\n", 0, 1,
        5);
    asc("asc: fewer bytes than length", "   0.001000 1  123             Rx   d 4 01 02\n", 0, 1, 5);
    asc("asc: more bytes than length", "   0.001000 1  123             Rx   d 2 01 02 03\n", 0, 1,
        5);
    asc("asc: standard id past 11 bits", "   0.001000 1  800             Rx   d 0\n", 0, 1, 5);
    asc("asc: bad identifier", "   0.001000 1  12G             Rx   d 0\n", 0, 1, 5);
    // A control byte in the line is skipped like any other unreadable line.
    asc("asc: garbled", "   0.0010\x01zz\n", 0, 1, 5);
    asc("asc: text line", "hello there\n", 0, 1, 5);
    asc("asc: time past 31 years", "   999999999999.000000 1  123             Rx   d 0\n", 0, 1, 5);
    asc("asc: no direction", "   0.001000 1  123\n", 0, 1, 5);
    asc("asc: neither d nor r", "   0.001000 1  123             Rx   q 1 00\n", 0, 1, 5);
    asc("asc: CAN FD",
        "   0.001000 CANFD   1 Rx 123 1 0 8 8 11 22 33 44 55 66 77 88 0 0 1000 0 0 0 0 0\n", 0, 1,
        5);
    // Measurement-start, error-frame and statistic events are neither frames nor problems.
    asc("asc: events are no faults",
        "   0.000000 Start of measurement\n   0.001000 1  ErrorFrame\n"
        "   0.002000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n",
        0, 0, 0);
    // Fields after the data bytes are ignored, so the frame still reads.
    asc("asc: Vector's extras after the bytes",
        "   0.001000 1  123             Rx   d 2 01 02  Length = 228000 BitCount = 59 ID = 291\n",
        1, 0, 0);
    asc("asc: bad between good",
        (ascGood + "   0.001500 1  123  Rx d 1 XYZ\n" + ascGood).constData(), 2, 1, 6);

    const auto trc = [](const char *name, const char *lines, int frames, int skipped, int line) {
        QTest::newRow(name) << TraceFormat::PeakTrc << QByteArray(kTrcHeader) + lines << frames
                            << skipped << line;
    };
    // A valid received frame at 1.000 ms, with the standard id written as four hex digits.
    const QByteArray trcGood = "      1         1.000 DT 1      0123 Rx -  2    01 02\r\n";
    trc("trc: bad hex", "      1         1.000 DT 1      0123 Rx -  2    01 0G\r\n", 0, 1, 5);
    trc("trc: length 9",
        "      1         1.000 DT 1      0123 Rx -  9    01 02 03 04 05 06 07 08 09\r\n", 0, 1, 5);
    trc("trc: fewer bytes than length", "      1         1.000 DT 1      0123 Rx -  4    01 02\r\n",
        0, 1, 5);
    trc("trc: more bytes than length", "      1         1.000 DT 1      0123 Rx -  1    01 02\r\n",
        0, 1, 5);
    trc("trc: bad identifier", "      1         1.000 DT 1      01G3 Rx -  0\r\n", 0, 1, 5);
    trc("trc: standard id past 11 bits", "      1         1.000 DT 1      0800 Rx -  0\r\n", 0, 1,
        5);
    trc("trc: bad direction", "      1         1.000 DT 1      0123 Xx -  0\r\n", 0, 1, 5);
    trc("trc: bad offset", "      1       1.0.0 DT 1      0123 Rx -  0\r\n", 0, 1, 5);
    trc("trc: cut columns", "      1         1.000 DT 1\r\n", 0, 1, 5);
    trc("trc: CAN FD",
        "      1         1.000 FD 1      0123 Rx -  8    01 02 03 04 05 06 07 08\r\n", 0, 1, 5);
    // ST status lines are neither frames nor problems.
    trc("trc: status lines are no faults",
        "      1         1.000 ST 1         - Rx -  4    00 00 00 08\r\n", 0, 0, 0);
    trc("trc: bad between good", (trcGood + "garbage\r\n" + trcGood).constData(), 2, 1, 6);
    trc("trc: unknown message type", "      1         1.000 XY 1      0123 Rx -  0\r\n", 0, 1, 5);
    QTest::newRow("trc: no version line is 1.0, not read")
        << TraceFormat::PeakTrc
        << QByteArray(";##########\r\n;   old file\r\n     1)      1059.9  0300 2  00 01\r\n") << 0
        << 1 << 3;
    QTest::newRow("trc: version 1.1 is not read")
        << TraceFormat::PeakTrc
        << QByteArray(";$FILEVERSION=1.1\r\n;\r\n     1)      1.0  Rx     0123 1  00\r\n") << 0 << 2
        << 1;

    // With no hint and no recognisable content, each of the three non-empty lines is skipped, and
    // the blank line is not counted.
    QTest::newRow("unknown format")
        << TraceFormat::Unknown << QByteArray("hello\nworld\n\nagain\n") << 0 << 3 << 1;
}

void TestTraceFile::badLines()
{
    QFETCH(TraceFormat, hint);
    QFETCH(QByteArray, text);
    QFETCH(int, frames);
    QFETCH(int, skipped);
    QFETCH(int, firstProblemLine);

    const recording::TraceLog log = readBytes(text, hint);
    QCOMPARE(log.frames.size(), frames);
    QVERIFY2(log.skipped == skipped, qPrintable(describe(log.problems)));
    // One problem entry per skipped line.
    QCOMPARE(log.problems.size(), skipped);
    if (skipped > 0) {
        // Only the first problem's line and text are checked.
        QCOMPARE(log.problems.first().line, firstProblemLine);
        QVERIFY(!log.problems.first().what.isEmpty());
    }
    // Whatever a row lets through must still be a legal classic frame: at most 8 bytes and an id
    // within its width.
    for (const TraceFrame &f : log.frames)
        QVERIFY2(f.length <= 8 && f.id <= (f.extended ? 0x1FFFFFFFu : 0x7FFu),
                 qPrintable(describe(f)));
}

void TestTraceFile::emptyFile_data()
{
    QTest::addColumn<TraceFormat>("hint");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("nothing, no hint") << TraceFormat::Unknown << QByteArray();
    QTest::newRow("nothing as candump") << TraceFormat::Candump << QByteArray();
    QTest::newRow("nothing as asc") << TraceFormat::VectorAsc << QByteArray();
    QTest::newRow("nothing as trc") << TraceFormat::PeakTrc << QByteArray();
    // Lines that are empty, CRLF-only or spaces are neither frames nor problems.
    QTest::newRow("blank lines") << TraceFormat::Unknown << QByteArray("\n\r\n  \n");
    // Header-only files come from the writers themselves, with no frames written.
    QTest::newRow("asc header only")
        << TraceFormat::Unknown << writeAll(TraceFormat::VectorAsc, {}).bytes;
    QTest::newRow("trc header only")
        << TraceFormat::Unknown << writeAll(TraceFormat::PeakTrc, {}).bytes;
}

// Empty input is not an error: no frames, comments or problems, whatever the hint.
void TestTraceFile::emptyFile()
{
    QFETCH(TraceFormat, hint);
    QFETCH(QByteArray, text);
    const recording::TraceLog log = readBytes(text, hint);
    QVERIFY(log.frames.isEmpty());
    QVERIFY(log.comments.isEmpty());
    QCOMPARE(log.skipped, 0);
    QVERIFY(log.problems.isEmpty());
}

void TestTraceFile::formatFromContentAndName()
{
    // The extension is matched without regard to case, and the directories in the path do not
    // matter.
    QCOMPARE(recording::traceFormatForFileName(QStringLiteral("/x/run.LOG")), TraceFormat::Candump);
    QCOMPARE(recording::traceFormatForFileName(QStringLiteral("run.asc")), TraceFormat::VectorAsc);
    QCOMPARE(recording::traceFormatForFileName(QStringLiteral("run.Trc")), TraceFormat::PeakTrc);
    QCOMPARE(recording::traceFormatForFileName(QStringLiteral("run.csv")), TraceFormat::Unknown);

    // The content wins over a wrong name, and a first line gone bad does not hide it.
    const QByteArray trc = writeAll(TraceFormat::PeakTrc, sampleFrames()).bytes;
    // The TRC content is found even though the hint says candump.
    const recording::TraceLog asTrc = readBytes(trc, TraceFormat::Candump);
    QCOMPARE(asTrc.format, TraceFormat::PeakTrc);
    QCOMPARE(asTrc.frames.size(), sampleFrames().size());

    // The garbage first line is skipped, yet the later candump line still sets the format,
    // overriding the ASC hint.
    const recording::TraceLog candump =
        readBytes("garbage\n(5.000000) can0 123#01 T\n", TraceFormat::VectorAsc);
    QCOMPARE(candump.format, TraceFormat::Candump);
    QCOMPARE(candump.frames.size(), 1);
    QCOMPARE(candump.skipped, 1);

    // Lines that show no format are read as the name says.
    const recording::TraceLog hinted =
        readBytes("   0.500000 1  7FF             Tx   d 1 AA\n", TraceFormat::VectorAsc);
    // A lone ASC frame line with no header shows no format, so the hint decides. Its 0.5 s becomes
    // 500000 µs, and Tx marks the frame transmitted.
    QCOMPARE(hinted.frames.size(), 1);
    QCOMPARE(hinted.frames[0], frame(500000, 0x7FF, false, QByteArray::fromHex("AA"), true));

    // And a file by name.
    QTemporaryDir dir;
    // readTraceFile reads from a path, here a file named .trc holding TRC content.
    const QString path = dir.filePath(QStringLiteral("bench.trc"));
    QVERIFY(writeFile(path, trc));
    QCOMPARE(recording::readTraceFile(path).frames.size(), sampleFrames().size());
    const recording::TraceLog missing = recording::readTraceFile(dir.filePath(QStringLiteral("none.log")));
    QCOMPARE(missing.problems.size(), 1);
    QCOMPARE(missing.problems[0].line, 0);
}

// "timestamps relative": every stamp counts from the line before, events included.
void TestTraceFile::ascRelativeStamps()
{
    // 0.5 s gives the first frame 500000 µs; the event adds 0.25 s, and 0.000001 s more gives the
    // second frame 750001 µs. "1FFx" is extended id 0x1FF, and the "no internal events logged"
    // header is accepted too.
    const recording::TraceLog log = readBytes("date Sun Dec 13 20:45:54 2026\n"
                                        "base hex  timestamps relative\n"
                                        "no internal events logged\n"
                                        "Begin Triggerblock Sun Dec 13 20:45:54 2026\n"
                                        "   0.500000 1  100             Rx   d 1 01\n"
                                        "   0.250000 Start of measurement\n"
                                        "   0.000001 1  1FFx            Tx   d 0\n"
                                        "End TriggerBlock\n");
    QCOMPARE(log.skipped, 0);
    QCOMPARE(log.frames.size(), 2);
    QCOMPARE(log.frames[0].timeUs, qint64(500000));
    QCOMPARE(log.frames[1].timeUs, qint64(750001));
    // A 24-hour date without milliseconds, as German tools and log2asc write it.
    QCOMPARE(log.startUs,
             QDateTime(QDate(2026, 12, 13), QTime(20, 45, 54), Qt::LocalTime).toMSecsSinceEpoch()
                 * 1000);
}

// The lines other tools parse by column, as they stand.
void TestTraceFile::writtenLines()
{
    // Three frames that exercise bytes, an empty extended frame and a remote request.
    const QVector<TraceFrame> frames = {
        frame(1234567, 0x123, false, QByteArray::fromHex("010AFF")),
        frame(2000000, 0x1ABCDEF0, true, QByteArray(), true),
        remote(3000001, 0x7FF, false, 4, false),
    };
    // With start 1700000000000000 µs, the frame at 1234567 µs stamps 1700000001.234567. An empty
    // frame ends at "#", a remote one reads "#R4", and the final "" shows the file ends with a
    // newline.
    const QList<QByteArray> log =
        writeAll(TraceFormat::Candump, frames, 1700000000000000).bytes.split('\n');
    QCOMPARE(log, (QList<QByteArray>{"(1700000001.234567) can0 123#010AFF R",
                                     "(1700000002.000000) can0 1ABCDEF0# T",
                                     "(1700000003.000001) can0 7FF#R4 R", ""}));

    // ASC lines end in CRLF, so splitting on '\n' leaves each '\r' in place.
    const QList<QByteArray> asc = writeAll(TraceFormat::VectorAsc, frames).bytes.split('\n');
    QVERIFY(asc.contains("   1.234567 1  123             Rx   d 3 01 0A FF\r"));
    QVERIFY(asc.contains("   2.000000 1  1ABCDEF0x       Tx   d 0\r"));
    QVERIFY(asc.contains("   3.000001 1  7FF             Rx   r 4\r"));
    // "End TriggerBlock" is the last line; the empty string after it comes from the final line
    // end.
    QCOMPARE(asc[asc.size() - 2], QByteArray("End TriggerBlock\r"));

    // TRC offsets are milliseconds with three decimals: 1234567 µs is 1234.567. Message numbers
    // start at 1, standard ids take four hex digits, and remote frames are typed RR.
    const QList<QByteArray> trc = writeAll(TraceFormat::PeakTrc, frames).bytes.split('\n');
    QCOMPARE(trc[0], QByteArray(";$FILEVERSION=2.1\r"));
    QVERIFY(trc[1].startsWith(";$STARTTIME="));
    QCOMPARE(trc[2], QByteArray(";$COLUMNS=N,O,T,B,I,d,R,L,D\r"));
    QVERIFY(trc.contains("      1      1234.567 DT 1      0123 Rx -  3    01 0A FF\r"));
    QVERIFY(trc.contains("      2      2000.000 DT 1  1ABCDEF0 Tx -  0\r"));
    QVERIFY(trc.contains("      3      3000.001 RR 1      07FF Rx -  4\r"));
}

// Vector's tools and python-can read English names and am/pm; a German desktop must
// not turn "Sun Dec" into "So. Dez.".
void TestTraceFile::headerInEnglishWhateverTheLocale()
{
    const QLocale previous;
    // The default is restored before any check runs, so a failing check cannot leave later tests
    // writing in German.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray asc = writeAll(TraceFormat::VectorAsc, sampleFrames()).bytes;
    const QByteArray trc = writeAll(TraceFormat::PeakTrc, sampleFrames()).bytes;
    const recording::TraceLog ascRead = readBytes(asc);
    const recording::TraceLog trcRead = readBytes(trc);
    QLocale::setDefault(previous);

    // The date line built here from English names, in the machine's time zone as
    // Vector's tools write it.
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Names are spelt out here rather than taken from QLocale, so the expected line cannot follow
    // the locale it tests.
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The header is written in the machine's time zone, so the expected date uses local time too.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(kStartUs / 1000, Qt::LocalTime);
    const QTime t = local.time();
    const auto two = [](int v) { return QByteArray::number(v).rightJustified(2, '0'); };
    // 12-hour clock: hour 0 prints 12 am, 8 prints 08 am, and 20 prints 08 pm.
    const QByteArray date =
        QByteArray(days[local.date().dayOfWeek() - 1]) + ' ' + months[local.date().month() - 1]
        + ' ' + two(local.date().day()) + ' ' + two(t.hour() % 12 == 0 ? 12 : t.hour() % 12) + ':'
        + two(t.minute()) + ':' + two(t.second()) + '.'
        + QByteArray::number(t.msec()).rightJustified(3, '0') + (t.hour() < 12 ? " am " : " pm ")
        + QByteArray::number(local.date().year());
    // The date line must open the file and end in CRLF.
    QVERIFY2(asc.startsWith("date " + date + "\r\n"), asc.left(40).constData());
    QVERIFY(asc.contains("\r\nBegin Triggerblock " + date + "\r\n"));
    QVERIFY(asc.contains("\r\nbase hex  timestamps absolute\r\n"));
    // The start as a day count with a decimal point, never a comma.
    const int at = trc.indexOf(";$STARTTIME=") + 12;
    const QByteArray start = trc.mid(at, trc.indexOf('\r', at) - at);
    // The whole part is the count of days from 1899-12-30 to the local date.
    QCOMPARE(start.left(start.indexOf('.')),
             QByteArray::number(QDate(1899, 12, 30).daysTo(local.date())));
    // Exactly ten decimals follow the point: the size equals the point's index plus 11.
    QVERIFY2(start.size() == start.indexOf('.') + 11 && !start.contains(','), start.constData());

    QString why;
    // ASC and TRC times count from the start, so they compare with no shift.
    QVERIFY2(sameFrames(ascRead.frames, sampleFrames(), &why), qPrintable(why));
    QVERIFY2(sameFrames(trcRead.frames, sampleFrames(), &why), qPrintable(why));
    // The header keeps milliseconds, so the read start may fall short by up to the 456 µs that
    // kStartUs carries below the millisecond, but never lie after kStartUs.
    QVERIFY(kStartUs - ascRead.startUs >= 0 && kStartUs - ascRead.startUs < 1000);
}

void TestTraceFile::writerRefuses()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    recording::TraceWriter writer(TraceFormat::PeakTrc, &buffer);
    // Writing a frame before begin is refused.
    QVERIFY(!writer.writeFrame(frame(0, 0x100, false, QByteArray())));
    QVERIFY(writer.begin(kStartUs));
    // The header length, which every refused frame below must leave unchanged.
    const qint64 header = buffer.pos();

    // length is forced to 9 after frame() fills 8 zero bytes, which keeps the copy inside the
    // array.
    TraceFrame nine = frame(0, 0x100, false, QByteArray(8, '\0'));
    nine.length = 9;
    QVERIFY(!writer.writeFrame(nine));
    QVERIFY(writer.errorString().contains(QStringLiteral("past 8")));
    // A standard id past 0x7FF, an extended id past 29 bits, a negative time and the largest
    // qint64 time are each refused.
    QVERIFY(!writer.writeFrame(frame(0, 0x800, false, QByteArray())));
    QVERIFY(!writer.writeFrame(frame(0, 0x20000000, true, QByteArray())));
    QVERIFY(!writer.writeFrame(frame(-1, 0x100, false, QByteArray())));
    QVERIFY(
        !writer.writeFrame(frame(std::numeric_limits<qint64>::max(), 0x100, false, QByteArray())));
    // Refused frames add no bytes and no count.
    QCOMPARE(buffer.pos(), header);
    QCOMPARE(writer.framesWritten(), 0);

    // The message numbers count only what was written.
    QVERIFY(writer.writeFrame(frame(5, 0x100, false, QByteArray())));
    QVERIFY(writer.finish());
    QVERIFY(!writer.writeFrame(frame(6, 0x100, false, QByteArray())));
    QVERIFY(bytes.endsWith("      1         0.005 DT 1      0100 Rx -  0\r\n"));

    // begin fails on a device opened read-only.
    QBuffer readOnly(&bytes);
    readOnly.open(QIODevice::ReadOnly);
    recording::TraceWriter cannot(TraceFormat::Candump, &readOnly);
    QVERIFY(!cannot.begin(kStartUs));
}

void TestTraceFile::pythonCanReads_data()
{
    roundTrip_data();
}

// python-can's LogReader picks its reader by the file's extension, as ours does.
void TestTraceFile::pythonCanReads()
{
    QFETCH(TraceFormat, format);
    // A missing interpreter fails the test rather than skipping it.
    if (!QFile::exists(kPython))
        QFAIL("python3 is missing at /usr/bin/python3: install the Debian package python3-can");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("recording") + fileSuffix(format));
    QVERIFY(writeFile(path, writeAll(format, sampleFrames()).bytes));

    // python-can gives candump stamps as they stand (seconds since the epoch), ASC and
    // TRC times from the start.
    QByteArray expected;
    for (const TraceFrame &f : sampleFrames()) {
        // Candump stamps are absolute, so kStartUs is added; ASC and TRC times stay relative.
        // Frame 999 µs, id 0x123, byte A5 in ASC gives "0.000999 123 0 0 1 a5 Rx".
        const qint64 us = f.timeUs + (format == TraceFormat::Candump ? kStartUs : 0);
        expected += QByteArray::number(us / 1000000) + '.'
                    + QByteArray::number(us % 1000000).rightJustified(6, '0') + ' '
                    + QByteArray::number(f.id, 16) + ' ' + (f.extended ? "1 " : "0 ")
                    + (f.remote ? "1 " : "0 ") + QByteArray::number(f.length) + ' '
                    + (f.remote || f.length == 0
                           ? QByteArray("-")
                           : QByteArray(reinterpret_cast<const char *>(f.data), f.length).toHex())
                    + (f.transmitted ? " Tx\n" : " Rx\n");
    }
    const QString expectedPath = dir.filePath(QStringLiteral("expected.txt"));
    QVERIFY(writeFile(expectedPath, expected));

    // The check script reads the recording and compares it line by line with expected.txt.
    QStringList args{QStringLiteral(PAVEX_TRACECHECK_PY), path, expectedPath};
    if (format == TraceFormat::PeakTrc)
        args << QStringLiteral("--remote-optional");
    QByteArray out;
    QString why;
    int exitCode = -1;
    QVERIFY2(run(kPython, args, &out, &why, &exitCode), qPrintable(why));
    qInfo().noquote() << out.trimmed();
    // An exit code of 3 from the script is taken to mean python-can is missing.
    if (exitCode == 3)
        QFAIL(qPrintable(QStringLiteral("the Debian package python3-can is missing: ") + why));
    QVERIFY2(exitCode == 0, qPrintable(why));
}

// can-utils converts between candump logs and ASC: log2asc on our candump log, asc2log
// on our ASC file, and what they write must hold our frames. Both count from the
// first frame (asc2log adds the header's date where it can read it).
void TestTraceFile::canUtilsConvert()
{
    // Both tools are looked up on PATH.
    const QString log2asc = QStandardPaths::findExecutable(QStringLiteral("log2asc"));
    const QString asc2log = QStandardPaths::findExecutable(QStringLiteral("asc2log"));
    if (log2asc.isEmpty() || asc2log.isEmpty())
        QFAIL("the Debian package can-utils is missing (log2asc or asc2log not on PATH)");

    // With the first sample at 0 µs the times stay as they are; a later first frame would be moved
    // to 0.
    QVector<TraceFrame> fromFirst = sampleFrames();
    for (TraceFrame &f : fromFirst)
        f.timeUs -= sampleFrames().first().timeUs;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("recording.log"));
    const QString ascPath = dir.filePath(QStringLiteral("recording.asc"));
    // Both files are written from the same sample frames, one per converter.
    QVERIFY(writeFile(logPath, writeAll(TraceFormat::Candump, sampleFrames()).bytes));
    QVERIFY(writeFile(ascPath, writeAll(TraceFormat::VectorAsc, sampleFrames()).bytes));

    QByteArray out;
    QString why;
    int exitCode = -1;
    // log2asc's output arrives on standard output, which is read from memory as ASC.
    QVERIFY2(run(log2asc, {QStringLiteral("-I"), logPath, QStringLiteral("can0")}, &out, &why,
                 &exitCode),
             qPrintable(why));
    QCOMPARE(exitCode, 0);
    // The ASC hint covers output whose content does not show its format.
    const recording::TraceLog converted = readBytes(out, TraceFormat::VectorAsc);
    QVERIFY2(converted.skipped == 0, qPrintable(describe(converted.problems)));
    // log2asc goes through floating point and may land a microsecond short.
    QVERIFY2(sameFrames(converted.frames, fromFirst, &why, 1), qPrintable(why));
    // Reached only when every frame matched within 1 µs.
    qInfo("log2asc turned our candump log into %d frames of ASC, all matching",
          int(converted.frames.size()));

    // asc2log turns our ASC file back into a candump log, read with the candump hint.
    QVERIFY2(run(asc2log, {QStringLiteral("-I"), ascPath}, &out, &why, &exitCode), qPrintable(why));
    QCOMPARE(exitCode, 0);
    const recording::TraceLog back = readBytes(out, TraceFormat::Candump);
    QVERIFY2(back.skipped == 0, qPrintable(describe(back.problems)));
    // Here no tolerance is given: the frames must match exactly.
    QVERIFY2(sameFrames(back.frames, fromFirst, &why), qPrintable(why));
    qInfo("asc2log turned our ASC file into %d candump frames, all matching",
          int(back.frames.size()));
}

PAVEX_TEST_MAIN(TestTraceFile)
#include "tst_tracefile.moc"
