// The recorder on its own: frames handed in from another thread, as the bus worker
// does, reach the file in order and whole; files split; a full or stuck disk stops
// the recording or costs counted frames, never a stall; the last seconds are saved.

#include "recording/Recorder.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using can::TraceFrame;
using recording::Recorder;
using recording::RecordingOptions;
using recording::TraceFormat;

Q_DECLARE_METATYPE(recording::TraceFormat)

namespace {

// The tapped frames' clock, moved by the test.
struct TestClock
{
    std::atomic<qint64> nowUs{1000000};
    std::function<qint64()> function()
    {
        return [this] { return nowUs.load(); };
    }
};

TraceFrame frameAt(qint64 timeUs, int n)
{
    TraceFrame f;
    f.timeUs = timeUs;
    f.extended = n % 3 == 0;
    f.id = f.extended ? quint32(0x18FF0000 + n % 4096) : quint32(0x100 + n % 0x600);
    f.length = quint8(n % 9);
    for (int i = 0; i < f.length; ++i)
        f.data[i] = quint8(n * 7 + i);
    f.transmitted = n % 5 == 0;
    return f;
}

// Taps `count` frames from a thread of its own, `stepUs` apart from `firstUs`.
void tapFrom(Recorder &recorder, int count, qint64 firstUs, qint64 stepUs, int firstN = 0)
{
    std::thread worker([&] {
        for (int i = 0; i < count; ++i)
            recorder.tap(frameAt(firstUs + i * stepUs, firstN + i));
    });
    worker.join();
}

bool stopAndWait(Recorder &recorder)
{
    QSignalSpy stopped(&recorder, &Recorder::stopped);
    recorder.stop();
    // Emitted on the writer's thread: it may come before a wait() would start.
    QElapsedTimer waited;
    waited.start();
    while (stopped.isEmpty() && waited.elapsed() < 10000)
        QTest::qWait(10);
    return !stopped.isEmpty();
}

// The frames as the file gives them back: times from the file's start.
QVector<TraceFrame> relativeTo(qint64 startUs, QVector<TraceFrame> frames)
{
    for (TraceFrame &f : frames)
        f.timeUs -= startUs;
    return frames;
}

QString firstDifference(const QVector<TraceFrame> &read, const QVector<TraceFrame> &expected)
{
    if (read.size() != expected.size())
        return QStringLiteral("%1 frames read, %2 expected").arg(read.size()).arg(expected.size());
    for (int i = 0; i < read.size(); ++i) {
        if (read[i] != expected[i])
            return QStringLiteral("frame %1 differs (time %2 against %3, id %4 against %5)")
                .arg(i)
                .arg(read[i].timeUs)
                .arg(expected[i].timeUs)
                .arg(read[i].id, 0, 16)
                .arg(expected[i].id, 0, 16);
    }
    return QString();
}

} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void recordsEveryFrameInOrder_data();
    void recordsEveryFrameInOrder();
    void linesReachTheFileWithinASecond();
    void refusesWhatItCannotRecord();
    void fullDiskStopsTheRecordingAndKeepsTheFile();
    void stuckDiskCostsCountedFramesNotAStall();
    void splitsIntoDatedParts_data();
    void splitsIntoDatedParts();
    void savesTheLastSeconds_data();
    void savesTheLastSeconds();
};

void TestRecorder::recordsEveryFrameInOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<TraceFormat>("format");
    QTest::newRow("candump") << "bus.log" << TraceFormat::Candump;
    QTest::newRow("asc") << "bus.asc" << TraceFormat::VectorAsc;
    QTest::newRow("trc") << "bus.trc" << TraceFormat::PeakTrc;
}

// 20,000 frames from another thread with notes between them: every frame comes back
// in order with its time from the start, and the notes sit where they were made.
void TestRecorder::recordsEveryFrameInOrder()
{
    QFETCH(QString, name);
    QFETCH(TraceFormat, format);
    QTemporaryDir dir;
    TestClock clock;
    Recorder recorder(clock.function());
    const qint64 startUs = clock.nowUs;
    RecordingOptions options;
    options.path = dir.filePath(name);
    QString why;
    QVERIFY2(recorder.start(options, &why), qPrintable(why));
    QVERIFY(recorder.isRecording());
    QCOMPARE(recorder.acceptsMarkers(), format != TraceFormat::Candump);

    QVector<TraceFrame> sent;
    for (int part = 0; part < 4; ++part) {
        const qint64 first = startUs + 500 + part * 5000 * 111;
        tapFrom(recorder, 5000, first, 111, part * 5000);
        for (int i = 0; i < 5000; ++i)
            sent.append(frameAt(first + i * 111, part * 5000 + i));
        QCOMPARE(recorder.addMarker(QStringLiteral("note %1, after %2 frames").arg(part).arg(sent.size())),
                 format != TraceFormat::Candump);
    }
    QVERIFY(stopAndWait(recorder));
    QVERIFY(!recorder.isRecording());

    const recording::RecorderStatus status = recorder.status();
    QCOMPARE(status.frames, qint64(sent.size()));
    QCOMPARE(status.lost, qint64(0));
    QCOMPARE(status.files, 1);
    QCOMPARE(status.bytes, QFileInfo(options.path).size());

    const recording::TraceLog log = recording::readTraceFile(options.path);
    QCOMPARE(log.format, format);
    QCOMPARE(log.skipped, 0);
    // A candump log's stamps are absolute: its reader counts from the first frame.
    const qint64 zeroUs = format == TraceFormat::Candump ? sent.first().timeUs : startUs;
    const QString difference = firstDifference(log.frames, relativeTo(zeroUs, sent));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const qint64 wallUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    QVERIFY(qAbs(log.startUs - wallUs) < 60 * 1000000);
    if (format == TraceFormat::Candump) {
        QVERIFY(log.comments.isEmpty());
    } else {
        QCOMPARE(log.comments.size(), 4);
        for (int part = 0; part < 4; ++part) {
            QCOMPARE(log.comments[part].text,
                     QStringLiteral("note %1, after %2 frames").arg(part).arg((part + 1) * 5000));
            QCOMPARE(log.comments[part].timeUs, sent[(part + 1) * 5000 - 1].timeUs - startUs);
        }
    }
}

// A recording still running: what was tapped a second ago is in the file already.
void TestRecorder::linesReachTheFileWithinASecond()
{
    QTemporaryDir dir;
    TestClock clock;
    Recorder recorder(clock.function());
    RecordingOptions options;
    options.path = dir.filePath(QStringLiteral("live.trc"));
    QString why;
    QVERIFY2(recorder.start(options, &why), qPrintable(why));
    tapFrom(recorder, 3000, clock.nowUs + 10, 100);
    QTest::qWait(Recorder::kSyncMs);
    QCOMPARE(recording::readTraceFile(options.path).frames.size(), 3000);
    QCOMPARE(recorder.status().frames, qint64(3000));
    QVERIFY(recorder.isRecording());
}

void TestRecorder::refusesWhatItCannotRecord()
{
    QTemporaryDir dir;
    TestClock clock;
    Recorder recorder(clock.function());
    QString why;

    RecordingOptions unknown;
    unknown.path = dir.filePath(QStringLiteral("bus.txt"));
    QVERIFY(!recorder.start(unknown, &why));
    QVERIFY2(why.contains(QLatin1String(".log")) && why.contains(QLatin1String(".trc")), qPrintable(why));
    QVERIFY(!QFile::exists(unknown.path));

    RecordingOptions nowhere;
    nowhere.path = dir.filePath(QStringLiteral("no/such/folder/bus.log"));
    QVERIFY(!recorder.start(nowhere, &why));
    QVERIFY2(why.startsWith(QLatin1String("Cannot write")) && why.contains(QLatin1String("bus.log")),
             qPrintable(why));
    QVERIFY(!recorder.isRecording());

    RecordingOptions fine;
    fine.path = dir.filePath(QStringLiteral("bus.log"));
    QVERIFY(recorder.start(fine, &why));
    QVERIFY(!recorder.start(fine, &why));
    QCOMPARE(why, QStringLiteral("A recording is running already."));
    QVERIFY(!recorder.addMarker(QStringLiteral("a candump log has no place for this")));

    // Nothing held yet, or not keeping at all.
    QVERIFY(!recorder.saveKept(dir.filePath(QStringLiteral("kept.asc")), TraceFormat::Unknown, &why));
    QCOMPARE(why, QStringLiteral("The last seconds are not being kept."));
    recorder.keepLast(5);
    QVERIFY(!recorder.saveKept(dir.filePath(QStringLiteral("kept.asc")), TraceFormat::Unknown, &why));
    QCOMPARE(why, QStringLiteral("No frames have been seen yet."));
}

// A disk that fills up: the recording ends with the system's reason, the window is
// told, and frames tapped afterwards go nowhere (and nothing hangs).
void TestRecorder::fullDiskStopsTheRecordingAndKeepsTheFile()
{
#if !defined(Q_OS_LINUX)
    QSKIP("needs /dev/full");
#else
    TestClock clock;
    Recorder recorder(clock.function());
    QSignalSpy failed(&recorder, &Recorder::failed);
    QSignalSpy stopped(&recorder, &Recorder::stopped);
    RecordingOptions options;
    options.path = QStringLiteral("/dev/full");
    options.format = TraceFormat::VectorAsc;
    QString why;
    QVERIFY2(recorder.start(options, &why), qPrintable(why));
    tapFrom(recorder, 2000, clock.nowUs + 10, 100);
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 5000);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.startsWith(QLatin1String("Cannot write /dev/full: ")) && message.contains(QLatin1String("space")),
             qPrintable(message));
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY(!recorder.isRecording());
    tapFrom(recorder, 100, clock.nowUs + 1000000, 100);
    recorder.stop(); // nothing to stop
    QTest::qWait(2 * Recorder::kDrainMs);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(stopped.count(), 1);
#endif
}

// A file nobody empties (a pipe that is never read): the worker's taps still return
// at once, the frames past the buffer are counted as lost, and once the pipe is read
// everything buffered arrives.
void TestRecorder::stuckDiskCostsCountedFramesNotAStall()
{
#if !defined(Q_OS_UNIX)
    QSKIP("needs a named pipe");
#else
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("stuck.log")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Our end, opened first so that the recorder's open does not wait for a reader.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    TestClock clock;
    Recorder recorder(clock.function());
    RecordingOptions options;
    options.path = dir.filePath(QStringLiteral("stuck.log"));
    QString why;
    QVERIFY2(recorder.start(options, &why), qPrintable(why));

    const int extra = 5000;
    const int total = Recorder::kBufferLimit * 2 + extra;
    std::atomic<bool> tapped{false};
    std::thread worker([&] {
        for (int i = 0; i < total; ++i)
            recorder.tap(frameAt(clock.nowUs + 10 + i, i));
        tapped = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(tapped.load(), 10000);
    worker.join();
    const recording::RecorderStatus status = recorder.status();
    // The writer took one batch before the pipe stuck it, the buffer holds another;
    // everything past those is lost.
    QVERIFY2(status.lost >= extra, qPrintable(QString::number(status.lost)));
    QVERIFY(status.lost < total);

    // Read it all: the recording ends with every frame that was not counted as lost.
    std::atomic<bool> done{false};
    QByteArray bytes;
    std::thread drain([&] {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(reader, chunk, sizeof(chunk));
            if (n > 0)
                bytes.append(chunk, int(n));
            else if (n == 0 && done)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QVERIFY(stopAndWait(recorder));
    done = true;
    drain.join();
    ::close(reader);
    QCOMPARE(bytes.count('\n'), int(total - recorder.status().lost));
    QCOMPARE(recorder.status().frames + recorder.status().lost, qint64(total));
#endif
}

void TestRecorder::splitsIntoDatedParts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("splitBytes");
    QTest::addColumn<qint64>("splitSeconds");
    QTest::addColumn<int>("parts");
    // 3000 frames 1 ms apart: 3 s of bus.
    QTest::newRow("by size, candump") << "bus.log" << qint64(16384) << qint64(0) << -1;
    QTest::newRow("by size, trc") << "bus.trc" << qint64(40000) << qint64(0) << -1;
    QTest::newRow("by time, asc") << "bus_2026-01-02_03-04-05.asc" << qint64(0) << qint64(1) << 3;
}

// Every part is a whole file of its format, starting at its own time, named with the
// date and time it starts; together they hold every frame once, in order.
void TestRecorder::splitsIntoDatedParts()
{
    QFETCH(QString, name);
    QFETCH(qint64, splitBytes);
    QFETCH(qint64, splitSeconds);
    QFETCH(int, parts);
    QTemporaryDir dir;
    TestClock clock;
    Recorder recorder(clock.function());
    QSignalSpy started(&recorder, &Recorder::fileStarted);
    const qint64 startUs = clock.nowUs;
    RecordingOptions options;
    options.path = dir.filePath(name);
    options.splitBytes = splitBytes;
    options.splitSeconds = splitSeconds;
    QString why;
    QVERIFY2(recorder.start(options, &why), qPrintable(why));
    tapFrom(recorder, 3000, startUs, 1000);
    QVERIFY(stopAndWait(recorder));

    QStringList files;
    for (const QList<QVariant> &args : qAsConst(started))
        files << args.first().toString();
    QVERIFY2(files.size() > 1, qPrintable(files.join(QLatin1Char(' '))));
    if (parts > 0)
        QCOMPARE(files.size(), parts);
    QCOMPARE(recorder.status().files, files.size());
    QCOMPARE(files.first(), options.path);
    const QRegularExpression dated(QStringLiteral("^bus_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(_\\d+)?\\.")
                                   + QFileInfo(name).suffix() + QLatin1Char('$'));
    qint64 bytes = 0;
    QVector<TraceFrame> all;
    for (const QString &file : qAsConst(files)) {
        if (file != files.first())
            QVERIFY2(dated.match(QFileInfo(file).fileName()).hasMatch(), qPrintable(file));
        bytes += QFileInfo(file).size();
        if (splitBytes > 0 && file != files.last())
            QVERIFY(QFileInfo(file).size() <= splitBytes + 100);
        const recording::TraceLog log = recording::readTraceFile(file);
        QCOMPARE(log.skipped, 0);
        QVERIFY(!log.frames.isEmpty());
        if (log.format != TraceFormat::Candump)
            QCOMPARE(log.frames.first().timeUs, qint64(0));
        if (splitSeconds > 0)
            QVERIFY(log.frames.last().timeUs < splitSeconds * 1000000);
        all += log.frames;
    }
    QCOMPARE(bytes, recorder.status().bytes);
    QCOMPARE(all.size(), 3000);
    for (int i = 0; i < all.size(); ++i) {
        TraceFrame expected = frameAt(startUs + i * 1000, i);
        all[i].timeUs = expected.timeUs = 0; // each part has its own start
        QVERIFY2(all[i] == expected, qPrintable(QString::number(i)));
    }
}

void TestRecorder::savesTheLastSeconds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("frames"); // over 10 s
    QTest::newRow("2 s of a busy bus, trc") << "kept.trc" << 2 << 50000;
    QTest::newRow("3 s of a quiet bus, asc") << "kept.asc" << 3 << 200;
    QTest::newRow("60 s, more than was seen, candump") << "kept.log" << 60 << 1000;
}

// Kept frames are written on demand: exactly those of the last N seconds before the
// newest, with the notes made among them, while the bus goes on.
void TestRecorder::savesTheLastSeconds()
{
    QFETCH(QString, name);
    QFETCH(int, seconds);
    QFETCH(int, frames);
    QTemporaryDir dir;
    TestClock clock;
    Recorder recorder(clock.function());
    recorder.keepLast(seconds);
    QCOMPARE(recorder.keepSeconds(), seconds);
    const qint64 startUs = clock.nowUs;
    const qint64 stepUs = 10000000 / frames;
    // A note late in the run (inside every span) and one early (outside the short ones).
    const int early = frames / 10, late = frames * 95 / 100;
    tapFrom(recorder, early, startUs, stepUs);
    clock.nowUs = startUs + early * stepUs;
    QVERIFY(recorder.addMarker(QStringLiteral("early")));
    tapFrom(recorder, late - early, startUs + early * stepUs, stepUs, early);
    clock.nowUs = startUs + late * stepUs;
    QVERIFY(recorder.addMarker(QStringLiteral("late")));
    tapFrom(recorder, frames - late, startUs + late * stepUs, stepUs, late);

    QSignalSpy saved(&recorder, &Recorder::saved);
    const QString path = dir.filePath(name);
    QString why;
    QVERIFY2(recorder.saveKept(path, TraceFormat::Unknown, &why), qPrintable(why));
    tapFrom(recorder, 100, startUs + 20000000, 1000); // the bus goes on meanwhile
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 10000);

    const qint64 newestUs = startUs + (frames - 1) * stepUs;
    const qint64 firstUs = qMax(startUs, newestUs - seconds * qint64(1000000));
    QVector<TraceFrame> expected;
    for (int i = 0; i < frames; ++i) {
        if (startUs + i * stepUs >= firstUs)
            expected.append(frameAt(startUs + i * stepUs, i));
    }
    QCOMPARE(saved.first().at(1).toLongLong(), qint64(expected.size()));
    const recording::TraceLog log = recording::readTraceFile(path);
    QCOMPARE(log.skipped, 0);
    if (log.format == TraceFormat::Candump) {
        QCOMPARE(log.frames.size(), expected.size());
        QCOMPARE(log.frames.first().id, expected.first().id);
    } else {
        const QString difference = firstDifference(log.frames, relativeTo(firstUs, expected));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QStringList notes;
        for (const recording::TraceComment &c : log.comments)
            notes << c.text;
        const bool earlyInside = startUs + early * stepUs >= firstUs;
        QCOMPARE(notes.join(QLatin1Char(',')), QLatin1String(earlyInside ? "early,late" : "late"));
    }
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
