// The flash engine without a panel: a whole unattended run on a scripted bus, the
// one result every programming run ends with (how it succeeded or failed, and what
// it says about the module and the package), the step limits of unattended runs,
// the package checks and which serial number they pick, the one-line results and
// a batch report.

#include "firmware/FlashBatch.h"
#include "firmware/FlashEngine.h"
#include "firmware/FlashResult.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"
#include "PackageWriter.h"
#include "ScriptedBootloader.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr quint32 kA = 0x0ABC0010;
constexpr quint32 kCurb = 0x43555242;
constexpr quint32 kS550 = 0x53353530;
constexpr quint32 kModuleSerial = 5602;
const QString kCurbName = QStringLiteral("Pavex 6 Channel Current Sensing Device");

// Hellos of a current board: its device code "CURB" least significant byte first,
// then the state word.
constexpr const char *kHelloOldd = "BRUCOLDD";
constexpr const char *kHelloNewd = "BRUCNEWD";
constexpr const char *kHelloFail = "BRUCFAIL";

// 4201 bytes: 35 whole blocks and one byte in a 36th, padded block.
constexpr int kImageSize = 4201;
constexpr int kBlocks = 36;

// How far a run has come: asked to program, told the size, erasing, block n sent
// (1 to kBlocks), every block acknowledged and FLSHDONE sent.
constexpr int kRequested = -2;
constexpr int kSizeSent = -1;
constexpr int kErasing = 0;
constexpr int kDoneSent = kBlocks + 1;

// A frame the engine wrote, by its offset from the hello's identifier.
struct Sent
{
    qint64 offset = 0;
    QByteArray data;
};

QStringList words(const QVector<Sent> &frames)
{
    QStringList out;
    for (const Sent &f : frames)
        out << (f.offset == -1 ? QString::fromLatin1(f.data.constData(), f.data.size())
                                : QStringLiteral("+%1").arg(f.offset));
    return out;
}

void receive(FlashEngine &engine, std::initializer_list<const char *> replies)
{
    for (const char *word : replies)
        engine.handleMessage(busFrame(kA, word));
}

// Answers a run that was just asked to program up to `reach` (see kRequested).
void advance(FlashEngine &engine, int reach)
{
    if (reach >= kSizeSent)
        receive(engine, {"FLSHSIZE"});
    if (reach >= kErasing)
        receive(engine, {"CMDACKOK"});
    if (reach >= 1)
        receive(engine, {"CMDACKOK", "FLSHDATA"});
    for (int block = 1; block < reach; ++block)
        receive(engine, {"FLSHACKM"});
}

// What a run of the current board (serial kModuleSerial, running 1.10) with a
// package of version 1.20 made of `image` ends with; the duration is not compared.
FlashResult boardResult(FlashResult::Outcome outcome, const QString &detail, int resent, const QByteArray &image)
{
    FlashResult r;
    r.module = kCurbName;
    r.serial = kModuleSerial;
    r.oldVersion = 110;
    r.newVersion = outcome == FlashResult::Updated ? 120 : 110;
    r.packageVersion = 120;
    // The package's digest: of the image as it came, before the serial went in.
    r.packageSha1 = QCryptographicHash::hash(image, QCryptographicHash::Sha1);
    r.blocksResent = resent;
    r.outcome = outcome;
    r.detail = detail;
    return r;
}

void compareResults(const FlashResult &actual, const FlashResult &expected)
{
    QCOMPARE(FlashResult::outcomeWord(actual.outcome), FlashResult::outcomeWord(expected.outcome));
    QCOMPARE(actual.detail, expected.detail);
    QCOMPARE(actual.module, expected.module);
    QCOMPARE(actual.serial, expected.serial);
    QCOMPARE(actual.oldVersion, expected.oldVersion);
    QCOMPARE(actual.newVersion, expected.newVersion);
    QCOMPARE(actual.packageVersion, expected.packageVersion);
    QCOMPARE(actual.packageSha1.toHex(), expected.packageSha1.toHex());
    QCOMPARE(actual.blocksResent, expected.blocksResent);
}

} // namespace

class TestFlashEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void runs_data();
    void runs();
    void failures_data();
    void failures();
    void sameHelloIsNoRestart_data();
    void sameHelloIsNoRestart();
    void stepLimitsCountEachStep();
    void resultVersions_data();
    void resultVersions();
    void verdicts_data();
    void verdicts();

    void resultLine_data();
    void resultLine();
    void batchReport();

private:
    // A package file; its image is the pattern with the version tag unless told otherwise.
    FirmwareBundle bundle(PackageWriter p);
    FirmwareBundle taggedBundle(int versionTimes100 = 120);
    // A programmed current board on the scripted bus that has told its serial
    // number, version 1.10 and chip, its identification taken off the bus.
    std::unique_ptr<FlashEngine> boardOnBus();
    // Everything the engine wrote since the last call, in order. A keep-alive sent
    // here marks the end.
    QVector<Sent> sent(FlashEngine &engine);
    // One block as the engine sent it: fifteen data frames on A + 15 to A + 29, then
    // the CRC frame on A + 30 with the CRC-32 of bytes 0 to 63 and of 64 to 119.
    QByteArray takeBlock(FlashEngine &engine);

    std::unique_ptr<ScriptedController> m_bench;
    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestFlashEngine::init()
{
    m_bench = std::make_unique<ScriptedController>(QList<int>{0});
    QVERIFY(m_bench->opened && m_bench->polling);
}

void TestFlashEngine::cleanup()
{
    m_bench.reset();
}

FirmwareBundle TestFlashEngine::bundle(PackageWriter p)
{
    const QString path = m_dir.filePath(QStringLiteral("fw%1.pxfw").arg(++m_files));
    FirmwareBundle b;
    if (!p.write(path) || !b.load(path))
        qWarning("could not write or read %s: %s", qPrintable(path), qPrintable(b.errorText()));
    return b;
}

FirmwareBundle TestFlashEngine::taggedBundle(int versionTimes100)
{
    PackageWriter p;
    p.image = withVersionTag(patternImage(kImageSize), quint16(versionTimes100));
    return bundle(p);
}

std::unique_ptr<FlashEngine> TestFlashEngine::boardOnBus()
{
    auto engine = std::make_unique<FlashEngine>(&m_bench->controller, busFrame(kA, kHelloOldd));
    engine->identify();
    engine->handleMessage(busFrame(kA, "SERL", kModuleSerial, true));
    engine->handleMessage(busFrame(kA + 1, "VERS", 110, true));
    for (quint32 i = 0; i < 3; ++i)
        engine->handleMessage(busFrame(kA + i, "UUID", 0x10 + i, true));
    sent(*engine);
    return engine;
}

QVector<Sent> TestFlashEngine::sent(FlashEngine &engine)
{
    engine.heard();
    engine.keepAliveTick();
    QVector<Sent> out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000) {
        for (const auto &w : m_bench->bus->takeWritten()) {
            const pcan::Msg &m = w.message;
            Sent frame{qint64(m.ID) - kA, QByteArray(reinterpret_cast<const char *>(m.DATA), 8)};
            if (frame.offset == -1 && frame.data == "KEEPALVE")
                return out;
            if (m.MSGTYPE != 0x02 || m.LEN != 8 || w.channel != 0)
                frame.data = "(malformed)";
            out << frame;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    out << Sent{-1, "(no end marker)"};
    return out;
}

QByteArray TestFlashEngine::takeBlock(FlashEngine &engine)
{
    const QVector<Sent> frames = sent(engine);
    QByteArray block;
    if (frames.size() != 16) {
        qWarning("%s", qPrintable(words(frames).join(' ')));
        return block;
    }
    for (int k = 0; k < 15; ++k) {
        if (frames.at(k).offset != 15 + k)
            return QByteArray();
        block += frames.at(k).data;
    }
    const Sent &crc = frames.at(15);
    const auto *bytes = reinterpret_cast<const quint8 *>(block.constData());
    const auto *crcs = reinterpret_cast<const quint8 *>(crc.data.constData());
    if (crc.offset != 30 || readLe32(crcs) != referenceCrc32(bytes, 64)
        || readLe32(crcs + 4) != referenceCrc32(bytes + 64, 56))
        return QByteArray();
    return block;
}

// ---------------------------------------------------------------------------

void TestFlashEngine::runs_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<bool>("eraseSettings");

    QTest::newRow("unattended: reset at once") << true << false;
    QTest::newRow("attended, settings kept") << false << false;
    QTest::newRow("attended, settings erased") << false << true;
}

void TestFlashEngine::runs()
{
    QFETCH(bool, unattended);
    QFETCH(bool, eraseSettings);

    auto engine = boardOnBus();
    PackageWriter p;
    p.image = withVersionTag(patternImage(kImageSize), 120);
    const FirmwareBundle package = bundle(p);
    QCOMPARE(package.imageVersion(), 120);
    quint32 serial = 0;
    QCOMPARE(int(engine->check(package, 0, &serial)), int(FlashEngine::Verdict::Accepted));
    QCOMPARE(serial, kModuleSerial);

    QSignalSpy ended(engine.get(), &FlashEngine::updateEnded);
    QSignalSpy complete(engine.get(), &FlashEngine::programmingComplete);
    engine->setUnattended(unattended);
    engine->program(package, serial);
    QCOMPARE(words(sent(*engine)), QStringList{"CMDPROGN"});

    receive(*engine, {"FLSHSIZE"});
    // The size frame: 4201 as a little-endian word, then zeros.
    QCOMPARE(words(sent(*engine)), QStringList{QString::fromLatin1("\x69\x10\0\0\0\0\0\0", 8)});
    receive(*engine, {"CMDACKOK", "CMDACKOK"});
    QCOMPARE(words(sent(*engine)), QStringList());
    receive(*engine, {"FLSHDATA"});

    // Block 8 is asked for again once; it must come back with the same bytes. The
    // run pauses on the way, which its duration shows.
    QByteArray received;
    for (int block = 1; block <= kBlocks; ++block) {
        const QByteArray bytes = takeBlock(*engine);
        QVERIFY2(bytes.size() == 120, qPrintable(QString("block %1").arg(block)));
        if (block == 8) {
            receive(*engine, {"FLSHDATA"});
            QCOMPARE(takeBlock(*engine), bytes);
            QTest::qWait(60);
        }
        received += bytes;
        receive(*engine, {"FLSHACKM"});
    }
    QByteArray serialBytes;
    PackageWriter::put32(serialBytes, kModuleSerial);
    QCOMPARE(received.left(kImageSize), QByteArray(p.image).replace(0x1000, 4, serialBytes));
    QCOMPARE(received.mid(kImageSize), QByteArray(kBlocks * 120 - kImageSize, '\xFF'));
    QCOMPARE(words(sent(*engine)), QStringList{"FLSHDONE"});
    QCOMPARE(ended.count(), 0);

    receive(*engine, {"CMDACKOK"});
    if (unattended) {
        QCOMPARE(complete.count(), 0);
    } else {
        // Written, but not ended until the owner resets the module.
        QCOMPARE(complete.count(), 1);
        QCOMPARE(words(sent(*engine)), QStringList());
        if (eraseSettings) {
            QSignalSpy erased(engine.get(), &FlashEngine::settingsEraseFinished);
            engine->eraseSettings();
            QCOMPARE(words(sent(*engine)), QStringList{"SETERASE"});
            receive(*engine, {"FLSHERDN"});
            QCOMPARE(erased.count(), 1);
            QCOMPARE(erased.at(0).at(0).toBool(), true);
        }
        engine->endRun();
        QCOMPARE(ended.count(), 0);
        engine->reset();
    }
    QCOMPARE(words(sent(*engine)), QStringList{"RSTCHIP!"});

    QCOMPARE(ended.count(), 1);
    const auto result = ended.at(0).at(0).value<FlashResult>();
    compareResults(result, boardResult(FlashResult::Updated, QString(), 1, p.image));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(result.durationMs >= 50 && result.durationMs < 20000, qPrintable(QString::number(result.durationMs)));
    QVERIFY(result.ok());

    // The run has ended: a repeated acknowledgement and another Reset tell nothing new.
    receive(*engine, {"CMDACKOK"});
    engine->reset();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(complete.count(), unattended ? 0 : 1);
}

void TestFlashEngine::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("reach");       // how far the run came first (kRequested ...)
    QTest::addColumn<int>("limitMs");     // a step limit to wait for; 0: none
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<int>("resent");
    QTest::addColumn<QString>("detail");

    QTest::newRow("program too big") << "FLSHHUGE" << kSizeSent << 0 << true << 0
                                     << "the module says the program is too big";
    QTest::newRow("eleven CRC requests in a row")
        << "CRC" << 5 << 0 << true << 10 << "too many CRC errors at block 5 of 36";
    QTest::newRow("erase before programming fails")
        << "FLSHERFL" << kErasing << 0 << true << 0 << "the module could not erase its flash";
    QTest::newRow("restarted blank at block 12")
        << kHelloNewd << 12 << 0 << true << 0 << "the module restarted at block 12 of 36 (did its power go?)";
    QTest::newRow("restarted in failsafe before the first block")
        << kHelloFail << kRequested << 0 << true << 0
        << "the module restarted at block 1 of 36 (did its power go?)";
    QTest::newRow("restarted, attended run")
        << kHelloNewd << 30 << 0 << false << 0 << "the module restarted at block 30 of 36 (did its power go?)";
    QTest::newRow("silent at block 20")
        << "silence" << 20 << 0 << true << 0 << "the bootloader stopped answering at block 20 of 36";
    QTest::newRow("silent after the last block")
        << "silence" << kDoneSent << 0 << true << 0 << "the bootloader stopped answering after its last block";
    QTest::newRow("step limit: programming request")
        << "limit" << kRequested << 1000 << true << 0 << "no answer to the programming request within 1 s";
    QTest::newRow("step limit: image size")
        << "limit" << kSizeSent << 1000 << true << 0 << "no answer to the image size within 1 s";
    QTest::newRow("step limit: erase")
        << "limit" << kErasing << 2000 << true << 0 << "the erase before programming took longer than 2 s";
    QTest::newRow("step limit: a block")
        << "limit" << 7 << 1000 << true << 0 << "no answer to block 7 of 36 within 1 s";
    QTest::newRow("step limit: after the last block")
        << "limit" << kDoneSent << 1000 << true << 0 << "no answer after the last block within 1 s";
    QTest::newRow("reset by hand") << "reset" << 3 << 0 << false << 0 << "reset by hand at block 3 of 36";
    QTest::newRow("reset by hand after the last block")
        << "reset" << kDoneSent << 0 << false << 0 << "reset by hand at block 36 of 36";
    QTest::newRow("a new run replaces an open one")
        << "program" << 9 << 0 << true << 0 << "replaced by a new run";
}

void TestFlashEngine::failures()
{
    QFETCH(QString, fault);
    QFETCH(int, reach);
    QFETCH(int, limitMs);
    QFETCH(bool, unattended);
    QFETCH(int, resent);
    QFETCH(QString, detail);

    QStringList events;
    QVector<FlashResult> results;
    QString status;
    // Only the signals matter here: no bus.
    FlashEngine engine(nullptr, busFrame(kA, kHelloOldd));
    engine.handleMessage(busFrame(kA + 1, "VERS", 110, true));
    engine.setUnattended(unattended);
    if (limitMs)
        engine.setStepLimits(1000, 2000);
    connect(&engine, &FlashEngine::updateEnded, this, [&](const FlashResult &r) {
        results << r;
        events << "result";
    });
    connect(&engine, &FlashEngine::timedout, this, [&] { events << "timedout"; });
    connect(&engine, &FlashEngine::statusChanged, this, [&](const QString &text) { status = text; });

    PackageWriter p;
    p.image = withVersionTag(patternImage(kImageSize), 120);
    const FirmwareBundle package = bundle(p);
    engine.program(package, kModuleSerial);
    advance(engine, reach);
    QCOMPARE(results.size(), 0);

    QElapsedTimer waited;
    waited.start();
    if (fault == "CRC") {
        for (int i = 0; i < 10; ++i)
            receive(engine, {"FLSHDATA"});
        QCOMPARE(results.size(), 0);
        receive(engine, {"FLSHDATA"});
    } else if (fault == "silence") {
        engine.heard();
        engine.keepAliveTick();
        QCOMPARE(events, QStringList());
        QTest::qWait(int(FlashEngine::kTimeoutMs) + 100);
        engine.keepAliveTick();
        // The result comes before the owner hears of the silence (and drops the engine).
        QCOMPARE(events, (QStringList{"result", "timedout"}));
    } else if (fault == "limit") {
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, limitMs + 2000);
        QVERIFY2(waited.elapsed() >= limitMs * 9 / 10, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(status, QString("Programming stopped: %1.").arg(detail));
    } else if (fault == "reset") {
        engine.reset();
    } else if (fault == "program") {
        engine.program(package, kModuleSerial);
    } else {
        receive(engine, {fault.toLatin1().constData()});
    }

    QCOMPARE(results.size(), 1);
    const FlashResult &r = results.at(0);
    // The module still runs what it ran before, as far as anyone knows.
    compareResults(r, boardResult(FlashResult::Failed, detail, resent, p.image));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!r.ok());
    QVERIFY(r.durationMs >= (limitMs ? limitMs * 9 / 10 : 0) && r.durationMs < 20000);

    if (fault == "program") {
        // The new run is a run of its own, from the first block, with a result of its own.
        advance(engine, kDoneSent);
        receive(engine, {"CMDACKOK"});
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(1).outcome, FlashResult::Updated);
        return;
    }
    // Ended once: whatever the module says now, and a Reset, give no second result.
    receive(engine, {"FLSHACKM", "FLSHDATA", "CMDACKOK"});
    engine.reset();
    QCOMPARE(results.size(), 1);
}

void TestFlashEngine::sameHelloIsNoRestart_data()
{
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<int>("reach");

    QTest::newRow("programmed module, at block 10") << QByteArray(kHelloOldd) << 10;
    QTest::newRow("programmed module, before the size") << QByteArray(kHelloOldd) << kRequested;
    QTest::newRow("blank module, at block 20") << QByteArray(kHelloNewd) << 20;
}

void TestFlashEngine::sameHelloIsNoRestart()
{
    QFETCH(QByteArray, hello);
    QFETCH(int, reach);

    FlashEngine engine(&m_bench->controller, busFrame(kA, hello.constData()));
    engine.setUnattended(true);
    QSignalSpy ended(&engine, &FlashEngine::updateEnded);
    const FirmwareBundle package = taggedBundle();
    engine.program(package, 777);
    advance(engine, reach);
    sent(engine);

    // The bootloader repeats its hello unchanged: nothing is sent in answer and the
    // run goes on to the end.
    engine.handleMessage(busFrame(kA, hello.constData()));
    QCOMPARE(words(sent(engine)), QStringList());
    QVERIFY(engine.isUpdating());
    QCOMPARE(ended.count(), 0);

    if (reach == kRequested)
        advance(engine, 1);
    for (int block = qMax(reach, 1); block <= kBlocks; ++block)
        receive(engine, {"FLSHACKM"});
    receive(engine, {"CMDACKOK"});
    const QStringList after = words(sent(engine));
    QVERIFY(!after.isEmpty());
    QCOMPARE(after.last(), QString("RSTCHIP!"));
    QCOMPARE(ended.count(), 1);
    const auto result = ended.at(0).at(0).value<FlashResult>();
    QCOMPARE(result.outcome, FlashResult::Updated);
    QCOMPARE(result.detail, QString());
}

void TestFlashEngine::stepLimitsCountEachStep()
{
    const FirmwareBundle package = taggedBundle();

    // Each step has its own limit: a slow run whose every answer comes within the
    // limit ends well, though it takes longer than the limit in all.
    {
        FlashEngine engine(nullptr, busFrame(kA, kHelloOldd));
        engine.setUnattended(true);
        engine.setStepLimits(1000, 1000);
        QSignalSpy ended(&engine, &FlashEngine::updateEnded);
        engine.program(package, 777);
        for (const char *reply : {"FLSHSIZE", "CMDACKOK", "CMDACKOK", "FLSHDATA", "FLSHACKM", "FLSHACKM"}) {
            QTest::qWait(300);
            receive(engine, {reply});
        }
        QCOMPARE(ended.count(), 0);
        for (int block = 3; block <= kBlocks; ++block)
            receive(engine, {"FLSHACKM"});
        QTest::qWait(300);
        receive(engine, {"CMDACKOK"});
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).value<FlashResult>().outcome, FlashResult::Updated);
    }
    // An attended run waits as long as the technician does.
    {
        FlashEngine engine(nullptr, busFrame(kA, kHelloOldd));
        engine.setStepLimits(300, 300);
        QSignalSpy ended(&engine, &FlashEngine::updateEnded);
        engine.program(package, 777);
        advance(engine, 4);
        QTest::qWait(900);
        QCOMPARE(ended.count(), 0);
        QVERIFY(engine.isUpdating());
        QCOMPARE(engine.currentBlock(), 4);
    }
}

void TestFlashEngine::resultVersions_data()
{
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<int>("told");       // the bootloader's VERS; -1: none
    QTest::addColumn<int>("known");      // setKnownVersion; -1: not called
    QTest::addColumn<bool>("tagged");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("oldVersion");
    QTest::addColumn<int>("newVersion");
    QTest::addColumn<int>("packageVersion");

    QTest::newRow("programmed, told its version, another on record")
        << QByteArray(kHelloOldd) << 110 << 105 << true << true << 110 << 120 << 120;
    QTest::newRow("programmed, no version told, the record's")
        << QByteArray(kHelloOldd) << -1 << 105 << true << true << 105 << 120 << 120;
    QTest::newRow("programmed, nothing known") << QByteArray(kHelloOldd) << -1 << -1 << true << true << -1 << 120 << 120;
    QTest::newRow("blank module: its VERS is no running version")
        << QByteArray(kHelloNewd) << 110 << 105 << true << true << 105 << 120 << 120;
    QTest::newRow("blank module, nothing known, failed")
        << QByteArray(kHelloNewd) << -1 << -1 << true << false << -1 << -1 << 120;
    QTest::newRow("programmed, failed") << QByteArray(kHelloOldd) << 110 << -1 << true << false << 110 << 110 << 120;
    QTest::newRow("package without a version tag")
        << QByteArray(kHelloOldd) << 110 << -1 << false << true << 110 << -1 << -1;
}

void TestFlashEngine::resultVersions()
{
    QFETCH(QByteArray, hello);
    QFETCH(int, told);
    QFETCH(int, known);
    QFETCH(bool, tagged);
    QFETCH(bool, written);
    QFETCH(int, oldVersion);
    QFETCH(int, newVersion);
    QFETCH(int, packageVersion);

    FlashEngine engine(nullptr, busFrame(kA, hello.constData()));
    if (told >= 0)
        engine.handleMessage(busFrame(kA + 1, "VERS", quint32(told), true));
    if (known >= 0)
        engine.setKnownVersion(known);
    QSignalSpy ended(&engine, &FlashEngine::updateEnded);

    PackageWriter p;
    p.image = patternImage(kImageSize);
    if (tagged)
        p.image = withVersionTag(p.image, 120);
    engine.setUnattended(true);
    engine.program(bundle(p), 777);
    if (written) {
        advance(engine, kDoneSent);
        receive(engine, {"CMDACKOK"});
    } else {
        advance(engine, 2);
        engine.reset();
    }
    QCOMPARE(ended.count(), 1);
    const auto result = ended.at(0).at(0).value<FlashResult>();
    QCOMPARE(result.outcome, written ? FlashResult::Updated : FlashResult::Failed);
    QCOMPARE(result.oldVersion, oldVersion);
    QCOMPARE(result.newVersion, newVersion);
    QCOMPARE(result.packageVersion, packageVersion);
}

void TestFlashEngine::verdicts_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<bool>("extended");    // a standard-frame hello names no module type
    QTest::addColumn<quint32>("moduleSerial"); // 0: never told
    QTest::addColumn<int>("chipWords");    // how many of 0x11, 0x22, 0x33 the module told
    QTest::addColumn<quint32>("code");
    QTest::addColumn<int>("newer");
    QTest::addColumn<quint32>("boundTo");  // word 2 of the package's chip; 0xFFFFFFFF: unbound
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<quint32>("fallback");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<quint32>("serial");   // the one picked; 0 when refused

    using V = FlashEngine::Verdict;
    const quint32 any = 0xFFFFFFFF;
    QTest::newRow("newer format") << QByteArray("OLDD") << true << 77u << 3 << kCurb << 1 << any << 5000 << 0u
                                  << int(V::NewerFormat) << 0u;
    QTest::newRow("newer format, another module's") << QByteArray("OLDD") << true << 77u << 3 << kS550 << 1 << any
                                                    << 5000 << 0u << int(V::NewerFormat) << 0u;
    QTest::newRow("another module's") << QByteArray("OLDD") << true << 77u << 3 << kS550 << 0 << any << 5000 << 0u
                                      << int(V::OtherModule) << 0u;
    QTest::newRow("bound to another chip") << QByteArray("NEWD") << true << 0u << 3 << kCurb << 0 << 0x99u << 5000
                                           << 9000u << int(V::OtherChip) << 0u;
    QTest::newRow("bound, two chip words told") << QByteArray("NEWD") << true << 0u << 2 << kCurb << 0 << 0x33u
                                                << 5000 << 9000u << int(V::OtherChip) << 0u;
    QTest::newRow("bound, chip never told") << QByteArray("OLDD") << true << 77u << 0 << kCurb << 0 << 0x33u << 5000
                                            << 9000u << int(V::OtherChip) << 0u;
    QTest::newRow("blank module's own serial is not used") << QByteArray("NEWD") << true << 77u << 3 << kCurb << 0
                                                           << any << 5000 << 0u << int(V::NoSerial) << 0u;
    QTest::newRow("programmed module never told its serial") << QByteArray("OLDD") << true << 0u << 3 << kCurb << 0
                                                             << any << 5000 << 0u << int(V::NoSerial) << 0u;
    QTest::newRow("image of 4099 bytes") << QByteArray("OLDD") << true << 77u << 3 << kCurb << 0 << any << 4099 << 0u
                                         << int(V::TooShort) << 0u;
    QTest::newRow("unknown module type") << QByteArray("OLDD") << false << 77u << 3 << 0x42525543u << 0 << any << 5000
                                         << 0u << int(V::UnknownType) << 0u;

    QTest::newRow("programmed: its own serial before the fallback")
        << QByteArray("OLDD") << true << 77u << 3 << kCurb << 0 << any << 5000 << 9000u << int(V::Accepted) << 77u;
    QTest::newRow("programmed without a serial: the fallback")
        << QByteArray("OLDD") << true << 0u << 0 << kCurb << 0 << any << 5000 << 9000u << int(V::Accepted) << 9000u;
    QTest::newRow("blank module: the fallback")
        << QByteArray("NEWD") << true << 77u << 3 << kCurb << 0 << any << 5000 << 9000u << int(V::Accepted) << 9000u;
    QTest::newRow("blank module, bound package: the package's serial")
        << QByteArray("NEWD") << true << 0u << 3 << kCurb << 0 << 0x33u << 5000 << 9000u << int(V::Accepted) << 4242u;
    QTest::newRow("bound package's serial before the module's own")
        << QByteArray("OLDD") << true << 77u << 3 << kCurb << 0 << 0x33u << 5000 << 0u << int(V::Accepted) << 4242u;
    QTest::newRow("image of 4100 bytes")
        << QByteArray("OLDD") << true << 77u << 0 << kCurb << 0 << any << 4100 << 0u << int(V::Accepted) << 77u;
}

void TestFlashEngine::verdicts()
{
    QFETCH(QByteArray, state);
    QFETCH(bool, extended);
    QFETCH(quint32, moduleSerial);
    QFETCH(int, chipWords);
    QFETCH(quint32, code);
    QFETCH(int, newer);
    QFETCH(quint32, boundTo);
    QFETCH(int, imageSize);
    QFETCH(quint32, fallback);
    QFETCH(int, verdict);
    QFETCH(quint32, serial);

    CANMessage hello = busFrame(kA, QByteArray("BRUC" + state).constData());
    hello.extended = extended;
    FlashEngine engine(nullptr, hello);
    if (moduleSerial)
        engine.handleMessage(busFrame(kA, "SERL", moduleSerial, true));
    for (int i = 0; i < chipWords; ++i)
        engine.handleMessage(busFrame(kA + quint32(i), "UUID", 0x11u * quint32(i + 1), true));

    PackageWriter p;
    p.deviceCode = code;
    p.newerFormat = quint8(newer);
    p.serialNumber = 4242;
    if (boundTo != 0xFFFFFFFF)
        p.bindTo(0x11, 0x22, boundTo);
    p.image = patternImage(imageSize);
    const FirmwareBundle package = bundle(p);
    QCOMPARE(package.image().size(), imageSize);

    quint32 picked = 0;
    QCOMPARE(int(engine.check(package, fallback, &picked)), verdict);
    QCOMPARE(picked, serial);
    // The check only reads: the same answer again, and without a place for the serial.
    QCOMPARE(int(engine.check(package, fallback, nullptr)), verdict);
}

// ---------------------------------------------------------------------------

void TestFlashEngine::resultLine_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("oldVersion");
    QTest::addColumn<int>("newVersion");
    QTest::addColumn<int>("packageVersion");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<int>("resent");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("line");

    QTest::newRow("updated") << int(FlashResult::Updated) << 110 << 120 << 120 << qint64(12340) << 2 << ""
                             << "Kora Leader Light 5602: 1.10 -> 1.20 updated in 12.3 s, 2 blocks resent";
    QTest::newRow("updated, versions unknown and small")
        << int(FlashResult::Updated) << -1 << 5 << 5 << qint64(40) << 0 << ""
        << "Kora Leader Light 5602: ? -> 0.05 updated in 0.0 s, 0 blocks resent";
    QTest::newRow("skipped") << int(FlashResult::Skipped) << 120 << 120 << 120 << qint64(300) << 0 << "already runs 1.20"
                             << "Kora Leader Light 5602: skipped, already runs 1.20";
    QTest::newRow("refused") << int(FlashResult::Refused) << 110 << 110 << 120 << qint64(300) << 0
                             << "the package is for a S550 Mustang Adapter"
                             << "Kora Leader Light 5602: refused, the package is for a S550 Mustang Adapter";
    // A failure names the version it was going for, not the one the module is left with.
    QTest::newRow("failed") << int(FlashResult::Failed) << 110 << 110 << 1234 << qint64(3500) << 3
                            << "the bootloader stopped answering at block 20 of 36"
                            << "Kora Leader Light 5602: 1.10 -> 12.34 FAILED after 3.5 s: the bootloader stopped "
                               "answering at block 20 of 36";
    QTest::newRow("failed, package without a version")
        << int(FlashResult::Failed) << 110 << 110 << -1 << qint64(0) << 0 << "the module says the program is too big"
        << "Kora Leader Light 5602: 1.10 -> ? FAILED after 0.0 s: the module says the program is too big";
    QTest::newRow("not reached") << int(FlashResult::NotReached) << -1 << -1 << 120 << qint64(15000) << 0
                                 << "it is not on the bus" << "Kora Leader Light 5602: not reached, it is not on the bus";
}

void TestFlashEngine::resultLine()
{
    QFETCH(int, outcome);
    QFETCH(int, oldVersion);
    QFETCH(int, newVersion);
    QFETCH(int, packageVersion);
    QFETCH(qint64, durationMs);
    QFETCH(int, resent);
    QFETCH(QString, detail);
    QFETCH(QString, line);

    FlashResult r;
    r.module = "Kora Leader Light";
    r.serial = 5602;
    r.outcome = FlashResult::Outcome(outcome);
    r.oldVersion = oldVersion;
    r.newVersion = newVersion;
    r.packageVersion = packageVersion;
    r.durationMs = durationMs;
    r.blocksResent = resent;
    r.detail = detail;
    QCOMPARE(r.line(), line);
}

namespace {

// A host that can reach no module, and notes who it was asked for.
class NoBusHost : public FlashBatchHost
{
public:
    bool enterBootloader(const FlashTarget &target) override
    {
        asked << target.serial;
        return false;
    }
    QVector<FlashEngine *> engines() const override { return {}; }
    QString startUpdate(FlashEngine *, const FirmwareBundle &, quint32) override
    {
        ++started;
        return QStringLiteral("no bus");
    }

    QList<quint32> asked;
    int started = 0;
};

} // namespace

void TestFlashEngine::batchReport()
{
    const FirmwareBundle package = taggedBundle(120);
    const QString sha = QString::fromLatin1(package.digest().toHex());
    QCOMPARE(sha.size(), 40);

    FlashTarget light;        // another kind: refused before it is asked anything
    light.firmwareType = 3;
    light.serial = 7;
    FlashTarget current;      // already runs the package's version
    current.firmwareType = 1;
    current.serial = 41;
    current.knownVersion = 120;
    FlashTarget away = current; // not on the bus
    away.serial = 42;
    away.knownVersion = 110;
    FlashTarget stranded = current; // in its bootloader, which is gone; not skipped for its version
    stranded.serial = 43;
    stranded.bootloaderId = kA;

    NoBusHost host;
    FlashBatch batch(host, package, {light, current, away, stranded});
    QSignalSpy finished(&batch, &FlashBatch::finished);
    batch.start();
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QCOMPARE(batch.results().size(), 4);
    // Only the module that might have been on the bus was asked into its bootloader.
    QCOMPARE(host.asked, QList<quint32>{42});
    QCOMPARE(host.started, 0);

    const QString curb = kCurbName;
    const QString expected =
        "Firmware batch update\n"
        "Package: fw-1.20.pxfw, version 1.20, SHA-1 " + sha + "\n"
        "\n"
        "module\tserial\told\tnew\tpackage SHA-1\tduration (s)\tblocks resent\tresult\n"
        "Kora Leader Light\t7\t?\t?\t" + sha + "\t0.0\t0\trefused: the package is for a " + curb + "\n"
        + curb + "\t41\t1.20\t1.20\t" + sha + "\t0.0\t0\tskipped: already runs 1.20\n"
        + curb + "\t42\t1.10\t1.10\t" + sha + "\t0.0\t0\tnot reached: it is not on the bus\n"
        + curb + "\t43\t1.20\t1.20\t" + sha + "\t0.0\t0\tnot reached: its bootloader is no longer on the bus\n"
        "\n"
        "0 updated, 1 skipped, 3 not updated\n";
    QCOMPARE(batch.reportText("fw-1.20.pxfw"), expected);
}

PAVEX_TEST_MAIN(TestFlashEngine)
#include "tst_flashengine.moc"
