// A recording process killed outright (SIGKILL, as a crash or the task manager would)
// while the default bench and a flood fill the bus: the file it leaves opens in our
// reader and in python-can, and holds every frame up to a second before the kill.

#include "Bench.h"
#include "BenchBuilder.h"

#include "recording/TraceFile.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr quint16 kPort = 35720;
// The default bench streams about 840 frames/s on its own; a flood on an identifier
// of nobody's makes up the rest of a full 1 Mbit/s bus (about 9,000 frames/s).
constexpr quint32 kFloodId = 0x5A0;
constexpr int kFloodRate = 8000;

// One line of the child's report: when we read it, and how many frames it had
// handed to its recorder by then.
struct Report
{
    qint64 readAtMs;
    qint64 frames;
    qint64 lost;
};

} // namespace

class TestRecordKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedRecordingKeepsAllButTheLastSecond_data();
    void killedRecordingKeepsAllButTheLastSecond();

private:
    sim::Bench m_bench;
};

void TestRecordKill::initTestCase()
{
    for (const QString &d : sim::BenchBuilder::defaultDescriptions()) {
        QString why;
        QVERIFY2(sim::BenchBuilder::addModule(m_bench, d, &why), qPrintable(why));
    }
    QVERIFY(m_bench.addFlood(kFloodId, kFloodRate));
    QString why;
    QVERIFY2(m_bench.start(kPort, QStringLiteral("127.0.0.1"), &why), qPrintable(why));
}

void TestRecordKill::cleanupTestCase()
{
    m_bench.stop();
}

void TestRecordKill::killedRecordingKeepsAllButTheLastSecond_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("candump") << "killed.log";
    QTest::newRow("asc") << "killed.asc";
    QTest::newRow("trc") << "killed.trc";
}

void TestRecordKill::killedRecordingKeepsAllButTheLastSecond()
{
#if !defined(Q_OS_UNIX)
    QSKIP("SIGKILL is a Unix signal");
#else
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(PAVEX_RECORD_CHILD), {QString::number(kPort), path});
    QVERIFY2(child.waitForStarted(5000), qPrintable(child.errorString()));

    QElapsedTimer clock;
    clock.start();
    QVector<Report> reports;
    QByteArray partial;
    const auto readReports = [&] {
        partial += child.readAllStandardOutput();
        int end;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QList<QByteArray> fields = partial.left(end).split(' ');
            partial.remove(0, end + 1);
            if (fields.size() == 3)
                reports.append({clock.elapsed(), fields[1].toLongLong(), fields[2].toLongLong()});
        }
    };
    // Three seconds of the bench's full stream.
    // (The bench runs on this thread's event loop: wait with it running.)
    while (clock.elapsed() < 3000 && child.state() == QProcess::Running) {
        QTest::qWait(10);
        readReports();
    }
    QVERIFY2(child.state() == QProcess::Running, child.readAllStandardError().constData());
    readReports();
    const qint64 killedAtMs = clock.elapsed();
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(!reports.isEmpty());

    // The last count the child reported at least a second before the kill.
    qint64 secondBefore = 0;
    for (const Report &r : qAsConst(reports)) {
        if (r.readAtMs <= killedAtMs - 1000)
            secondBefore = r.frames;
    }
    const qint64 atKill = reports.last().frames;
    const double seconds = (reports.last().readAtMs - reports.first().readAtMs) / 1000.0;
    const double rate = (reports.last().frames - reports.first().frames) / qMax(seconds, 0.001);
    QVERIFY2(rate > kFloodRate / 2, qPrintable(QString::number(rate)));

    const recording::TraceLog log = recording::readTraceFile(path);
    QVERIFY2(log.skipped == 0, qPrintable(log.problems.value(0).what));
    const qint64 inFile = log.frames.size();
    qInfo("%s: %lld frames in the file, %lld tapped a second before the kill, %lld at the last "
          "report (%.0f frames/s, %lld lost); %lld bytes, %.1f MB a minute",
          qPrintable(name), static_cast<long long>(inFile), static_cast<long long>(secondBefore),
          static_cast<long long>(atKill), rate, static_cast<long long>(reports.last().lost),
          static_cast<long long>(QFileInfo(path).size()),
          QFileInfo(path).size() / qMax(killedAtMs / 1000.0, 0.001) * 60 / 1e6);
    QVERIFY2(secondBefore > 0, "no report a second before the kill");
    QCOMPARE(reports.last().lost, qint64(0)); // the disk kept up with a full bus
    QVERIFY2(inFile >= secondBefore, qPrintable(QStringLiteral("%1 < %2").arg(inFile).arg(secondBefore)));
    for (int i = 1; i < log.frames.size(); ++i)
        QVERIFY(log.frames[i].timeUs >= log.frames[i - 1].timeUs);

    // A reader we did not write opens it too, and finds the same frames.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import can, sys\n"
                                 "print(sum(1 for m in can.LogReader(sys.argv[1]) if not m.is_error_frame))"),
                  path});
    QVERIFY(python.waitForFinished(60000));
    const QByteArray said = python.readAllStandardOutput().trimmed();
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QCOMPARE(said.toLongLong(), inFile);
#endif
}

QTEST_GUILESS_MAIN(TestRecordKill)
#include "tst_recordkill.moc"
