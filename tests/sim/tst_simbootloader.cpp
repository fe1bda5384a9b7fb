// The announcing modules and the bootloaders seen from a second node playing the
// host: announcements with their check byte, the bootloader request, identification,
// a whole programming run block by block (with resend requests and CRC errors), the
// size check, erase, settings erase, the reset back into the application, a power cut
// in a run and the update that recovers it, leader lights side by side, and the
// converter's identification and settings verdicts.

#include "AnnouncingModule.h"
#include "Bench.h"
#include "BenchBuilder.h"
#include "Bootloader.h"
#include "BusPeer.h"
#include "ConverterModule.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <zlib.h>

#include <memory>

namespace {
// The one port used throughout: startWith starts the bench on it and the peer is constructed with
// it, while init replaces both for every row so nothing heard or counted carries over.
constexpr quint16 kPort = 35603;

// Least significant byte first, e.g. 0x00001234 becomes 34 12 00 00; sizes, CRCs and serial
// numbers in the frames below all use this order.
QByteArray le32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// zlib's CRC-32 over the whole array, seeded with the value crc32 returns for a null buffer;
// initTestCase checks it once against "abc".
quint32 crc(const QByteArray &b)
{
    return quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}

// Deterministic filler: byte i is (7i + i/128) mod 256, e.g. i = 130 gives 910 + 1 = 911, and 911
// & 0xFF = 143. Images of at least 0x300 bytes also carry a version tag and images of at least
// 0x1004 bytes also carry a serial number, so 240, 241 and 600 bytes carry neither, 1000 only the
// version, and 5000 and 0x1100 both.
QByteArray testImage(int size, quint32 serial, quint16 version)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 7 + (i >> 7)) & 0xFF);
    // Eight bytes are replaced by eight (six tag letters plus the version low byte first), so the
    // size stays as asked; version 140 is written as 8C 00.
    if (size >= 0x300)
        image.replace(0x280, 8, QByteArray("PXVERS", 6) + char(version & 0xFF) + char(version >> 8));
    // Four bytes replaced by four, keeping the size; the serial is stored little-endian.
    if (size >= 0x1004)
        image.replace(0x1000, 4, le32Bytes(serial));
    return image;
}
} // namespace

// The host side of a programming run, written from the protocol description.
struct FlashHost
{
    // Not owned: every send and every heard frame goes through this peer, which the test keeps
    // alive for the whole run.
    BusPeer &peer;
    // Commands go to a - 1, the fifteen block frames to a + 15 through a + 29, the CRC frame to a
    // + 30, and replies come back on a (UUID words also on a + 1 and a + 2).
    quint32 a; // the bootloader's announcement identifier
    // Compared with the zero-based block index in program; -1 matches no block, so nothing is
    // corrupted.
    int corruptOnce = -1; // block whose first CRC frame carries a wrong CRC
    bool corruptSecond = false; // ... in its second half rather than its first
    // Incremented each time a block is answered with FLSHDATA rather than FLSHACKM; programmingRun
    // compares it with the bootloader's own count.
    int resendRequests = 0;
    // Index into peer.heard() from which nextReply searches; callers set it to heard().size()
    // before a command so replies heard earlier are skipped.
    int cursor = 0;

    // leftJustified with truncation makes the word exactly eight bytes, padding short words with
    // zeros. The peer's send result is returned unchanged.
    bool command(const QByteArray &word) { return peer.send(a - 1, word.leftJustified(8, '\0', true)); }

    // The next 8-byte reply word on A after the cursor.
    QByteArray nextReply(int timeoutMs = 5000)
    {
        // Waits for a frame on a at or after the cursor; on timeout the empty array comes back,
        // which never equals a reply word, so callers report it as a mismatch.
        HeardFrame h;
        if (!peer.waitFor([this](const HeardFrame &f) { return f.id() == a; }, timeoutMs, cursor, &h))
            return QByteArray();
        // The scan finds the index of the earliest matching frame so the cursor moves just past it
        // and successive calls read replies in the order they were heard.
        for (int i = cursor; i < peer.heard().size(); ++i) {
            if (peer.heard()[i].id() == a) {
                cursor = i + 1;
                return peer.heard()[i].data();
            }
        }
        return QByteArray();
    }

    // Example: with a 241-byte image and offset 240 the block is one image byte plus 119 bytes of
    // 0xFF. The block then goes out as fifteen 8-byte frames followed by one CRC frame.
    void sendBlock(const QByteArray &image, int offset, bool corrupt)
    {
        QByteArray block = image.mid(offset, 120);
        block.append(QByteArray(120 - block.size(), char(0xFF)));
        for (int k = 0; k < 15; ++k)
            peer.send(a + 15 + quint32(k), block.mid(8 * k, 8));
        // The CRC frame covers the block in two halves, bytes 0 to 63 and bytes 64 to 119, each
        // CRC sent little-endian.
        quint32 crcA = crc(block.left(64));
        quint32 crcB = crc(block.mid(64));
        // Flipping bit 16 makes the chosen half's CRC wrong while the data frames stay correct.
        if (corrupt)
            (corruptSecond ? crcB : crcA) ^= 0x00010000;
        peer.send(a + 30, le32Bytes(crcA) + le32Bytes(crcB));
    }

    // Runs CMDPROGN to the first block request; returns the word that did not fit, or "".
    QString startRun(int size)
    {
        // Starting the cursor at the current end makes any hello or earlier reply invisible to the
        // checks below.
        cursor = peer.heard().size();
        command("CMDPROGN");
        if (nextReply() != QByteArray("FLSHSIZE", 8))
            return QStringLiteral("no FLSHSIZE");
        // The size answers FLSHSIZE as four little-endian bytes followed by four zero bytes, sent
        // on the command identifier.
        peer.send(a - 1, le32Bytes(quint32(size)) + QByteArray(4, '\0'));
        // Two CMDACKOK words are expected in turn, the size being accepted and then the erase
        // ending, before the first FLSHDATA request.
        if (nextReply() != QByteArray("CMDACKOK", 8))
            return QStringLiteral("size not accepted");
        if (nextReply() != QByteArray("CMDACKOK", 8))
            return QStringLiteral("no end of erase");
        if (nextReply() != QByteArray("FLSHDATA", 8))
            return QStringLiteral("no first block request");
        return QString();
    }

    // Runs CMDPROGN to FLSHDONE; returns the words that did not fit, or "" when done.
    QString program(const QByteArray &image)
    {
        // Example: a 241-byte image is sent as blocks at offsets 0, 120 and 240, and the loop ends
        // once the offset reaches 360.
        const QString started = startRun(image.size());
        if (!started.isEmpty())
            return started;
        int offset = 0;
        int block = 0;
        int tries = 0;
        while (offset < image.size()) {
            // Corruption applies only to the first try of the chosen block, so its resend carries
            // correct CRCs and is expected to be acknowledged.
            sendBlock(image, offset, block == corruptOnce && tries == 0);
            const QByteArray r = nextReply();
            if (r == QByteArray("FLSHACKM", 8)) {
                offset += 120;
                ++block;
                tries = 0;
            } else if (r == QByteArray("FLSHDATA", 8)) {
                ++resendRequests;
                // The eleventh refusal of one block ends the run with a message.
                if (++tries > 10)
                    return QStringLiteral("block %1 refused too often").arg(block);
            } else {
                // Covers any other word and the empty array from a timeout, which is how a
                // bootloader gone silent shows up.
                return QStringLiteral("block %1 answered with \"%2\"").arg(block).arg(QString::fromLatin1(r));
            }
        }
        // Sent only after every block was acknowledged; anything but CMDACKOK is returned as the
        // failure text.
        command("FLSHDONE");
        const QByteArray done = nextReply();
        return done == QByteArray("CMDACKOK", 8) ? QString() : QStringLiteral("FLSHDONE answered \"%1\"").arg(QString::fromLatin1(done));
    }
};

// Each slot runs against the bench and peer made by init, and cleanup drops both afterwards, so no
// slot sees another slot's modules or frames.
class TestSimBootloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void announcements_data();
    void announcements();
    void bootloaderRequest_data();
    void bootloaderRequest();
    void identification_data();
    void identification();
    void programmingRun_data();
    void programmingRun();
    void refusedRuns();
    void plainErase();
    void fallsSilentMidRun();
    void powerCutMidRun_data();
    void powerCutMidRun();
    void leaderLightsSideBySide();
    void converterVerdicts_data();
    void converterVerdicts();

private:
    // Returns the added module, or null when it cannot be added or the bench and peer cannot be
    // brought up.
    sim::SimModule *startWith(const QString &description);

    std::unique_ptr<sim::Bench> m_bench;
    std::unique_ptr<BusPeer> m_peer;
};

// Runs once before the first test; every CRC frame sendBlock builds rests on crc, so a wrong
// result fails here instead of as refused blocks later.
void TestSimBootloader::initTestCase()
{
    // The host side's CRC is the common reflected CRC-32: anchor it to its known value.
    QCOMPARE(crc(QByteArray("abc")), 0x352441C2u);
}

// Runs before every test row. Each row gets a new bench and a new peer on kPort.
void TestSimBootloader::init()
{
    m_bench = std::make_unique<sim::Bench>();
    m_bench->setReconnectInterval(-1);
    m_peer = std::make_unique<BusPeer>(kPort);
}

void TestSimBootloader::cleanup()
{
    // The peer is released before the bench it was linked to.
    m_peer.reset();
    m_bench.reset();
}

// A rejected description logs the builder's reason. Starting the bench, opening the peer and
// linking it must all succeed, so a single QVERIFY on the result covers all four steps. Modules
// added to the bench earlier also start here.
sim::SimModule *TestSimBootloader::startWith(const QString &description)
{
    QString why;
    sim::SimModule *m = sim::BenchBuilder::addModule(*m_bench, description, &why);
    if (!m) {
        qWarning() << why;
        return nullptr;
    }
    if (!m_bench->start(kPort) || !m_peer->open() || !m_peer->linkTo(*m_bench))
        return nullptr;
    return m;
}

// Each identifier here is a base plus twice the serial number, e.g. 0x101000 + 2 * 5601 = 0x103BC2
// and 0x201000 + 2 * 70000 = 0x2232E0. After the three letters come the low three serial bytes:
// 5601 = 0x15E1 gives E1 15 00.
void TestSimBootloader::announcements_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("announcement");

    QTest::newRow("leader light") << "leader,serial=5601" << 0x103BC2u
                                  << withCheckByte(bytes({'K', 'O', 'L', 0xE1, 0x15, 0x00, 0x00, 0}));
    QTest::newRow("converter") << "mxu,serial=70000" << 0x2232E0u
                               << withCheckByte(bytes({'P', 'M', 'X', 0x70, 0x11, 0x01, 0x00, 0}));
    QTest::newRow("older converter") << "mxu-old,serial=1" << 0x201002u
                                     << withCheckByte(bytes({'P', 'M', 'X', 0x01, 0x00, 0x00, 0x00, 0}));
    QTest::newRow("CAN isolation") << "caniso,serial=7801" << 0x304CF2u
                                   << withCheckByte(bytes({'P', 'C', 'I', 0x79, 0x1E, 0x00, 0x00, 0}));
    QTest::newRow("C7 adapter") << "c7,serial=8901" << 0x40558Au
                                << withCheckByte(bytes({'C', '7', 'A', 0xC5, 0x22, 0x00, 0x00, 0}));
}

// Besides the first announcement's payload and extended format, two more are required, each within
// three seconds and searched only among frames heard after the previous one.
void TestSimBootloader::announcements()
{
    QFETCH(QString, module);
    QFETCH(quint32, id);
    QFETCH(QByteArray, announcement);
    QVERIFY(startWith(module));
    HeardFrame first;
    QVERIFY(m_peer->waitForId(id, 5000, &first));
    QCOMPARE(first.data(), announcement);
    QVERIFY(first.frame.hasExtendedFrameFormat());
    // Again and again, well inside the five seconds a host waits.
    QVERIFY(m_peer->waitForId(id, 3000, nullptr, m_peer->heard().size()));
    QVERIFY(m_peer->waitForId(id, 3000, nullptr, m_peer->heard().size()));
}

// The command identifier is the announcement identifier plus one, e.g. 0x201000 + 2 * 6701 + 1 =
// 0x20445B, which is why the test first waits for commandId - 1.
void TestSimBootloader::bootloaderRequest_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<quint32>("commandId");
    QTest::addColumn<quint32>("bootloaderId");
    QTest::addColumn<QByteArray>("code");

    QTest::newRow("leader light") << "leader,serial=5601" << 0x103BC3u << 0x17FACC21u << QByteArray("LLOK");
    QTest::newRow("converter") << "mxu,serial=6701" << 0x20445Bu << 0x18FB55A1u << QByteArray("UXMP");
    QTest::newRow("CAN isolation") << "caniso,serial=7801" << 0x304CF3u << 0x19FBDF21u << QByteArray("ICXP");
    QTest::newRow("C7 adapter") << "c7,serial=8901" << 0x40558Bu << 0x1AFC68A1u << QByteArray("DA7C");
}

// The request is a fixed eight-byte word on the command identifier. The module must reject it in
// standard format (last send argument 0) and with its last letter changed, and must accept it in
// extended format.
void TestSimBootloader::bootloaderRequest()
{
    QFETCH(QString, module);
    QFETCH(quint32, commandId);
    QFETCH(quint32, bootloaderId);
    QFETCH(QByteArray, code);
    sim::SimModule *m = startWith(module);
    QVERIFY(m);
    QVERIFY(m_peer->waitForId(commandId - 1));

    // Standard-format frames on the number and a wrong word are not the request.
    QVERIFY(m_peer->send(commandId, QByteArray("Z19DVC5K", 8), 0));
    QVERIFY(m_peer->send(commandId, QByteArray("Z19DVC5L", 8)));
    // Gives the module time to act on both frames before checking it is still running its
    // application.
    QTest::qWait(200);
    QVERIFY(!m->inBootloader());

    QVERIFY(m_peer->send(commandId, QByteArray("Z19DVC5K", 8)));
    HeardFrame hello;
    QVERIFY(m_peer->waitForId(bootloaderId, 5000, &hello));
    QCOMPARE(hello.data(), code + "OLDD");
    QVERIFY(m->inBootloader());
    // The application is gone from the bus; the bootloader repeats its hello while no
    // host talks to it.
    QTest::qWait(100);
    const int from = m_peer->heard().size();
    QVERIFY(m_peer->waitForId(bootloaderId, 3000, nullptr, from));
    for (int i = from; i < m_peer->heard().size(); ++i)
        QVERIFY(m_peer->heard()[i].id() != commandId - 1);
}

// version=1.31 is reported in VERS as 0x83, i.e. 131; a blank bootloader reports an all-ones
// serial and no VERS.
void TestSimBootloader::identification_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<quint32>("serial");    // as SERL reports it
    QTest::addColumn<bool>("hasVersion");   // answers the hello with VERS

    QTest::newRow("blank") << "leader,serial=5601,boot=newd" << QByteArray("NEWD") << 0xFFFFFFFFu << false;
    QTest::newRow("programmed") << "leader,serial=5601,boot=oldd,version=1.31" << QByteArray("OLDD") << 5601u << true;
    QTest::newRow("failsafe") << "leader,serial=5601,boot=fail,version=1.31" << QByteArray("FAIL") << 5601u << true;
}

// The chip option fixes the three chip words, so the UUID replies can be compared exactly.
void TestSimBootloader::identification()
{
    QFETCH(QString, module);
    QFETCH(QByteArray, state);
    QFETCH(quint32, serial);
    QFETCH(bool, hasVersion);
    sim::SimModule *m = startWith(module + QStringLiteral(",chip=1:abcdef01:0"));
    QVERIFY(m);
    FlashHost host{*m_peer, 0x17FACC21u};
    HeardFrame hello;
    QVERIFY(m_peer->waitForId(host.a, 5000, &hello));
    QCOMPARE(hello.data(), QByteArray("LLOK") + state);
    // A blank leader light never announces as an application.
    QVERIFY(m_peer->on(0x103BC2).isEmpty());

    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("GIMESERL"));
    QCOMPARE(host.nextReply(), QByteArray("SERL") + le32Bytes(serial));
    QVERIFY(host.command("KEEPALVE"));
    QCOMPARE(host.nextReply(), QByteArray("CMDACKKA", 8));

    const int before = m_peer->heard().size();
    QVERIFY(host.command("CHIPUUID"));
    // QTRY_COMPARE waits until exactly three UUID frames are heard; they must come on a, a + 1 and
    // a + 2, one chip word each, little-endian.
    QTRY_COMPARE(m_peer->matching([&](const HeardFrame &h) { return h.data().startsWith("UUID"); }).size(), 3);
    const auto uuid = m_peer->matching([&](const HeardFrame &h) { return h.data().startsWith("UUID"); });
    QCOMPARE(uuid[0].id(), host.a);
    QCOMPARE(uuid[0].data(), QByteArray("UUID") + le32Bytes(0x00000001));
    QCOMPARE(uuid[1].id(), host.a + 1);
    QCOMPARE(uuid[1].data(), QByteArray("UUID") + le32Bytes(0xABCDEF01));
    QCOMPARE(uuid[2].id(), host.a + 2);
    QCOMPARE(uuid[2].data(), QByteArray("UUID") + le32Bytes(0x00000000));

    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("PXMGHELO"));
    QCOMPARE(host.nextReply(), QByteArray("LLOK") + state);
    // Gives a VERS that follows the hello reply on a + 1 time to arrive before the count is taken.
    QTest::qWait(200);
    const auto versions = m_peer->matching([&](const HeardFrame &h) { return h.id() == host.a + 1 && h.data().startsWith("VERS"); });
    QCOMPARE(versions.size(), hasVersion ? 1 : 0);
    if (hasVersion)
        QCOMPARE(versions.first().data(), bytes({'V', 'E', 'R', 'S', 0x83, 0x00, 0x00, 0x00}));
    QVERIFY(before < m_peer->heard().size());
    // Each of the four commands must have been handled exactly once.
    QCOMPARE(m->count("GIMESERL") + m->count("KEEPALVE") + m->count("CHIPUUID") + m->count("PXMGHELO"), 4);
}

// 240 bytes are two whole blocks; 241 adds a third of one byte and 119 bytes of padding. The
// 5000-byte image carries serial 70001 and version 140, which take effect after the reset; the
// shorter images keep 5601 and 131. A 600-byte image is five blocks, so block 4 is its last.
void TestSimBootloader::programmingRun_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("resendEvery");
    QTest::addColumn<int>("corruptBlock");
    QTest::addColumn<bool>("corruptSecond");
    QTest::addColumn<quint32>("serialAfter");
    QTest::addColumn<int>("versionAfter");

    QTest::newRow("two whole blocks") << 240 << 0 << -1 << false << 5601u << 131;
    QTest::newRow("a padded third block") << 241 << 0 << -1 << false << 5601u << 131;
    QTest::newRow("serial number and version in the image") << 5000 << 0 << -1 << false << 70001u << 140;
    QTest::newRow("every third block asked again") << 5000 << 3 << -1 << false << 70001u << 140;
    QTest::newRow("a wrong first CRC once") << 600 << 0 << 2 << false << 5601u << 131;
    QTest::newRow("a wrong second CRC once") << 600 << 0 << 4 << true << 5601u << 131;
}

void TestSimBootloader::programmingRun()
{
    QFETCH(int, size);
    QFETCH(int, resendEvery);
    QFETCH(int, corruptBlock);
    QFETCH(bool, corruptSecond);
    QFETCH(quint32, serialAfter);
    QFETCH(int, versionAfter);

    sim::SimModule *m = startWith(QStringLiteral("leader,serial=5601,version=1.31,erase-ms=50,resend-every=%1").arg(resendEvery));
    QVERIFY(m);
    QVERIFY(m_peer->waitForId(0x103BC2));
    QVERIFY(m_peer->send(0x103BC3, QByteArray("Z19DVC5K", 8)));
    FlashHost host{*m_peer, 0x17FACC21u, corruptBlock, corruptSecond};
    QVERIFY(m_peer->waitForId(host.a));

    const QByteArray image = testImage(size, 70001, 140);
    const QString failure = host.program(image);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    sim::Bootloader *b = m->bootloader();
    QCOMPARE(b->image(), image);
    QCOMPARE(b->announcedSize(), quint32(size));
    // Blocks are rounded up: 241 gives 360 / 120 = 3 and 5000 gives 5119 / 120 = 42.
    QCOMPARE(b->blocksAccepted(), (size + 119) / 120);
    QCOMPARE(b->resendRequests(), host.resendRequests);
    QCOMPARE(b->crcFailures(), corruptBlock >= 0 ? 1 : 0);
    if (resendEvery > 0)
        QCOMPARE(host.resendRequests, (b->blocksAccepted() + host.resendRequests) / resendEvery);
    else
        QCOMPARE(host.resendRequests, corruptBlock >= 0 ? 1 : 0);

    // Settings erase, then reset into the new application.
    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("SETERASE"));
    QCOMPARE(host.nextReply(), QByteArray("FLSHERDN", 8));
    const int beforeReset = m_peer->heard().size();
    QVERIFY(host.command("RSTCHIP!"));
    // The application comes back under the serial from the image, e.g. 70001 gives 0x101000 +
    // 140002 = 0x1232E2.
    const quint32 appId = 0x101000 + 2 * serialAfter;
    HeardFrame back;
    // Searching from beforeReset keeps the announcement from before the update from matching when
    // the serial has not changed.
    QVERIFY(m_peer->waitForId(appId, 5000, &back, beforeReset));
    // Only the three letters and three serial bytes are compared; the check byte in the last
    // position is not.
    QCOMPARE(back.data().left(7), bytes({'K', 'O', 'L', int(serialAfter & 0xFF), int((serialAfter >> 8) & 0xFF),
                                         int((serialAfter >> 16) & 0xFF), 0}));
    QVERIFY(!m->inBootloader());
    // One start at bench start and one after the reset.
    QCOMPARE(m->applicationStarts(), 2);
    QCOMPARE(m->serialNumber(), serialAfter);
    // Images without a version tag (the short ones here) leave the version as it was.
    QCOMPARE(int(m->firmwareVersion()), versionAfter);
}

// capacity=1000 limits what the c7 bootloader takes, so both refused sizes and the incomplete run
// can be checked against it.
void TestSimBootloader::refusedRuns()
{
    sim::SimModule *m = startWith(QStringLiteral("c7,serial=8901,erase-ms=20,capacity=1000"));
    QVERIFY(m);
    QVERIFY(m_peer->send(0x40558B, QByteArray("Z19DVC5K", 8)));
    FlashHost host{*m_peer, 0x1AFC68A1u};
    QVERIFY(m_peer->waitForId(host.a));

    // Block frames before any programming request are not taken.
    m_peer->send(host.a + 15, QByteArray(8, '\x11'));
    m_peer->send(host.a + 30, QByteArray(8, '\0'));
    QTRY_COMPARE(m->count("stray data"), 2);

    // Larger than the flash, and nothing at all: both too big to take.
    for (quint32 size : {1001u, 0u}) {
        host.cursor = m_peer->heard().size();
        QVERIFY(host.command("CMDPROGN"));
        QCOMPARE(host.nextReply(), QByteArray("FLSHSIZE", 8));
        QVERIFY(m_peer->send(host.a - 1, le32Bytes(size) + QByteArray(4, '\0')));
        QCOMPARE(host.nextReply(), QByteArray("FLSHHUGE", 8));
    }
    // The factory image is still in flash after both FLSHHUGE answers.
    QVERIFY(!m->bootloader()->image().isEmpty()); // refused runs leave the flash alone

    // Done after one block of a 500-byte image: the image is not usable.
    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("CMDPROGN"));
    QCOMPARE(host.nextReply(), QByteArray("FLSHSIZE", 8));
    QVERIFY(m_peer->send(host.a - 1, le32Bytes(500) + QByteArray(4, '\0')));
    QCOMPARE(host.nextReply(), QByteArray("CMDACKOK", 8));
    QCOMPARE(host.nextReply(), QByteArray("CMDACKOK", 8));
    QCOMPARE(host.nextReply(), QByteArray("FLSHDATA", 8));
    // One frame short: the block is asked for again.
    const QByteArray image = testImage(500, 0, 0);
    // Frames a + 15 to a + 28 only; the fifteenth data frame never arrives, though the CRC frame
    // matches the real bytes.
    for (int k = 0; k < 14; ++k)
        m_peer->send(host.a + 15 + quint32(k), image.mid(8 * k, 8));
    m_peer->send(host.a + 30, le32Bytes(crc(image.left(64))) + le32Bytes(crc(image.mid(64, 56))));
    QCOMPARE(host.nextReply(), QByteArray("FLSHDATA", 8));
    QCOMPARE(m->bootloader()->incompleteBlocks(), 1);
    host.sendBlock(image, 0, false);
    QCOMPARE(host.nextReply(), QByteArray("FLSHACKM", 8));
    // Only one of the ceil(500 / 120) = 5 blocks arrived, so FLSHDONE must answer FLSHERFL and
    // leave the flash empty.
    QVERIFY(host.command("FLSHDONE"));
    QCOMPARE(host.nextReply(), QByteArray("FLSHERFL", 8));
    QVERIFY(m->bootloader()->image().isEmpty());

    // With nothing to start, a reset comes back as a blank bootloader.
    QVERIFY(host.command("RSTCHIP!"));
    QCOMPARE(host.nextReply(), QByteArray("DA7CNEWD", 8));
    QVERIFY(m->inBootloader());
}

// The erase is answered twice, CMDACKOK first and FLSHERDN when it ends; afterwards the module
// must identify as blank.
void TestSimBootloader::plainErase()
{
    sim::SimModule *m = startWith(QStringLiteral("caniso,serial=7801,boot=oldd,erase-ms=50"));
    QVERIFY(m);
    FlashHost host{*m_peer, 0x19FBDF21u};
    QVERIFY(m_peer->waitForId(host.a));
    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("FLSHERSE"));
    QCOMPARE(host.nextReply(), QByteArray("CMDACKOK", 8));
    QCOMPARE(host.nextReply(), QByteArray("FLSHERDN", 8));
    QVERIFY(m->bootloader()->image().isEmpty());

    QVERIFY(host.command("PXMGHELO"));
    QCOMPARE(host.nextReply(), QByteArray("ICXPNEWD", 8));
    QVERIFY(host.command("GIMESERL"));
    QCOMPARE(host.nextReply(), QByteArray("SERL\xFF\xFF\xFF\xFF", 8));
    // Gives any VERS time to be heard before the check that none came.
    QTest::qWait(100);
    QVERIFY(m_peer->matching([&](const HeardFrame &h) { return h.data().startsWith("VERS"); }).isEmpty());
}

// silent-after-blocks=2 makes the bootloader stop answering after two acknowledged blocks, so
// program waits five seconds on block 2 and reports the empty reply.
void TestSimBootloader::fallsSilentMidRun()
{
    sim::SimModule *m = startWith(QStringLiteral("leader,serial=5601,boot=oldd,erase-ms=20,silent-after-blocks=2"));
    QVERIFY(m);
    FlashHost host{*m_peer, 0x17FACC21u};
    QVERIFY(m_peer->waitForId(host.a));
    const QString failure = host.program(testImage(1000, 5601, 150));
    QCOMPARE(failure, QStringLiteral("block 2 answered with \"\""));
    QCOMPARE(m->bootloader()->blocksAccepted(), 2);
    QVERIFY(m->isSilent());
    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("KEEPALVE"));
    // With a 1.5 s wait, no reply is required to mean no reply.
    QCOMPARE(host.nextReply(1500), QByteArray());
}

// The first row sets no power-cut-for and expects an off time of 1000 ms; the others set it and
// expect the given time.
void TestSimBootloader::powerCutMidRun_data()
{
    QTest::addColumn<QString>("module");          // starts in its bootloader with an application
    QTest::addColumn<quint32>("a");               // the bootloader's announcement identifier
    QTest::addColumn<QByteArray>("code");         // its device code as announced
    QTest::addColumn<int>("cutAt");               // the block the power goes at (1-based)
    QTest::addColumn<int>("offMs");
    QTest::addColumn<quint32>("appId");           // the application's announcement identifier
    QTest::addColumn<QByteArray>("signature");

    QTest::newRow("leader light, first block, default second")
        << "leader,serial=5601,boot=oldd,power-cut-at-block=1" << 0x17FACC21u << QByteArray("LLOK") << 1 << 1000
        << 0x103BC2u << QByteArray("KOL");
    QTest::newRow("leader light, fourth block, 700 ms")
        << "leader,serial=5601,boot=oldd,power-cut-at-block=4,power-cut-for=700" << 0x17FACC21u << QByteArray("LLOK")
        << 4 << 700 << 0x103BC2u << QByteArray("KOL");
    QTest::newRow("current board, third block, 1.5 s")
        << "current,serial=4501,boot=oldd,power-cut-at-block=3,power-cut-for=1500" << 0x16FA42A1u
        << QByteArray("BRUC") << 3 << 1500 << 0x13332Au << QByteArray("CUR");
    QTest::newRow("C7 adapter, second block, 400 ms")
        << "c7,serial=8901,boot=oldd,power-cut-at-block=2,power-cut-for=400" << 0x1AFC68A1u << QByteArray("DA7C")
        << 2 << 400 << 0x40558Au << QByteArray("C7A");
}

// The 0x1100-byte image is ceil(4352 / 120) = 37 blocks and carries the module's own serial and
// version 140, so the finished update must restore both.
void TestSimBootloader::powerCutMidRun()
{
    QFETCH(QString, module);
    QFETCH(quint32, a);
    QFETCH(QByteArray, code);
    QFETCH(int, cutAt);
    QFETCH(int, offMs);
    QFETCH(quint32, appId);
    QFETCH(QByteArray, signature);

    sim::SimModule *m = startWith(module + QStringLiteral(",erase-ms=20"));
    QVERIFY(m);
    FlashHost host{*m_peer, a};
    HeardFrame hello;
    QVERIFY(m_peer->waitForId(a, 5000, &hello));
    QCOMPARE(hello.data(), code + "OLDD");
    const quint32 serial = m->serialNumber();
    const QByteArray image = testImage(0x1100, serial, 140);

    // The update runs: every block before the cut is acknowledged.
    const QString started = host.startRun(image.size());
    QVERIFY2(started.isEmpty(), qPrintable(started));
    for (int block = 0; block + 1 < cutAt; ++block) {
        host.sendBlock(image, 120 * block, false);
        QCOMPARE(host.nextReply(), QByteArray("FLSHACKM", 8));
    }
    const int from = m_peer->heard().size();
    // `from` marks the cut block, and sentMs is the time it went out; both anchor the checks on
    // what comes back.
    host.sendBlock(image, 120 * (cutAt - 1), false);
    const qint64 sentMs = m_peer->nowMs();

    // Off: the host keeps talking and nobody hears it.
    QTest::qWait(offMs / 2);
    QVERIFY(m->isPoweredOff());
    QVERIFY(host.command("KEEPALVE"));
    host.sendBlock(image, 120 * (cutAt - 1), false);

    // The first thing heard after the cut block is the module back in its bootloader,
    // no sooner than the power cut lasts, on the identifier it had.
    QVERIFY(m_peer->waitFor([](const HeardFrame &) { return true; }, offMs + 3000, from));
    const HeardFrame back = m_peer->heard()[from];
    QCOMPARE(back.id(), a);
    QCOMPARE(back.data(), code + "NEWD");
    // At least the off time, minus 5 ms of slack, and at most one second longer.
    QVERIFY2(back.atMs - sentMs >= offMs - 5, qPrintable(QString::number(back.atMs - sentMs)));
    QVERIFY2(back.atMs - sentMs <= offMs + 1000, qPrintable(QString::number(back.atMs - sentMs)));
    QVERIFY(!m->isPoweredOff());
    QVERIFY(m->inBootloader());
    QCOMPARE(m->count("power cut"), 1);
    QCOMPARE(m->count("KEEPALVE"), 0);
    QCOMPARE(m->bootloader()->blocksAccepted(), cutAt - 1);
    QVERIFY(m->bootloader()->image().isEmpty());
    // With no host talking it says so again, as a bootloader does.
    HeardFrame again;
    // Starting at from + 1 skips the first hello, and the repeat must come at least 900 ms after
    // it.
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a, code + "NEWD"), 2500, from + 1, &again));
    QVERIFY(again.atMs - back.atMs >= 900);

    // It still knows its serial number and chip.
    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("GIMESERL"));
    QCOMPARE(host.nextReply(), QByteArray("SERL") + le32Bytes(serial));
    const int uuidFrom = m_peer->heard().size();
    QVERIFY(host.command("CHIPUUID"));
    // The description sets no chip, so the expected words are read from the bootloader itself.
    const std::array<quint32, 3> chip = m->bootloader()->chipId();
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a + quint32(i), QByteArray("UUID") + le32Bytes(chip[size_t(i)])),
                                5000, uuidFrom));
    // No version to report, and a reset has nothing to start.
    host.cursor = m_peer->heard().size();
    QVERIFY(host.command("PXMGHELO"));
    QCOMPARE(host.nextReply(), code + "NEWD");
    QVERIFY(host.command("RSTCHIP!"));
    QCOMPARE(host.nextReply(), code + "NEWD");
    QVERIFY(m->inBootloader());
    QTest::qWait(100);
    QVERIFY(m_peer->matching([&](const HeardFrame &h) { return h.data().startsWith("VERS"); }).isEmpty());
    QVERIFY(m_peer->on(appId).isEmpty());
    // The module started in its bootloader and the update never finished, so no application has
    // run.
    QCOMPARE(m->applicationStarts(), 0);

    // The update again, whole this time, and the new application runs.
    const QString failure = host.program(image);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The interrupted run does not count: the second run must accept all 37 blocks anew.
    QCOMPARE(m->bootloader()->blocksAccepted(), (image.size() + 119) / 120);
    QCOMPARE(m->count("power cut"), 1);
    const int beforeReset = m_peer->heard().size();
    QVERIFY(host.command("RSTCHIP!"));
    HeardFrame app;
    QVERIFY(m_peer->waitForId(appId, 5000, &app, beforeReset));
    // Signature, serial little-endian and one zero byte, completed by withCheckByte.
    QCOMPARE(app.data(), withCheckByte(signature + le32Bytes(serial) + QByteArray(1, '\0')));
    QVERIFY(!m->inBootloader());
    QCOMPARE(m->applicationStarts(), 1);
    QCOMPARE(m->serialNumber(), serial);
    QCOMPARE(int(m->firmwareVersion()), 140);
}

// Two modules are added before startWith adds the third and starts the bench, so all three run
// together.
void TestSimBootloader::leaderLightsSideBySide()
{
    // Neighbouring serial numbers: neighbouring bootloader blocks.
    QString why;
    for (const char *d : {"leader,serial=5601", "leader,serial=5602,erase-ms=20"})
        QVERIFY2(sim::BenchBuilder::addModule(*m_bench, QString::fromLatin1(d), &why), qPrintable(why));
    QVERIFY(startWith(QStringLiteral("leader,serial=5603,version=1.20")));
    QCOMPARE(m_bench->modules().size(), 3);
    auto *first = m_bench->find<sim::AnnouncingModule>(5601);
    auto *second = m_bench->find<sim::AnnouncingModule>(5602);
    auto *third = m_bench->find<sim::AnnouncingModule>(5603);
    QVERIFY(first && second && third);
    for (quint32 serial : {5601u, 5602u, 5603u}) {
        HeardFrame h;
        // Announcements on 0x103BC2, 0x103BC4 and 0x103BC6; each module's command identifier is
        // one higher.
        QVERIFY(m_peer->waitForId(0x101000 + 2 * serial, 5000, &h));
        QCOMPARE(h.data(), withCheckByte(bytes({'K', 'O', 'L', int(serial & 0xFF), int(serial >> 8), 0, 0, 0})));
    }

    // The first two go to their bootloaders, each on its own block.
    const quint32 a1 = 0x17FACC21;
    // Serial numbers one apart put the bootloader identifiers 32 apart.
    const quint32 a2 = a1 + 32;
    const quint32 a3 = a1 + 64;
    QVERIFY(m_peer->send(0x103BC3, QByteArray("Z19DVC5K", 8)));
    QVERIFY(m_peer->send(0x103BC5, QByteArray("Z19DVC5K", 8)));
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a1, "LLOKOLDD")));
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a2, "LLOKOLDD")));
    QVERIFY(first->inBootloader() && second->inBootloader() && !third->inBootloader());

    // The second is updated with the first's bootloader right beside it.
    FlashHost host{*m_peer, a2};
    const QByteArray image = testImage(0x1100, 5602, 140);
    const QString failure = host.program(image);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const int beforeReset = m_peer->heard().size();
    QVERIFY(host.command("RSTCHIP!"));
    QVERIFY(m_peer->waitForId(0x103BC4, 5000, nullptr, beforeReset));
    QVERIFY(!second->inBootloader());
    QCOMPARE(int(second->firmwareVersion()), 140);
    QCOMPARE(second->bootloader()->image(), image);

    // The others took none of it: nothing but their own announcements and the request,
    // and their flash and versions are as they were.
    const QStringList quiet{QStringLiteral("announce"), QStringLiteral("Z19DVC5K"),
                            QStringLiteral("bootloader entered")};
    // The first module may show only announcements, the request and its bootloader entry; anything
    // else means it handled the second's traffic.
    for (const QString &what : first->counts().keys())
        QVERIFY2(quiet.contains(what), qPrintable(what));
    QCOMPARE(third->counts().keys(), QStringList{QStringLiteral("announce")});
    // The first module was described without a version and must still hold the image for 131; the
    // third holds the one for 120.
    QCOMPARE(first->bootloader()->image(), sim::Bootloader::factoryImage(5601, 131));
    QCOMPARE(third->bootloader()->image(), sim::Bootloader::factoryImage(5603, 120));
    QCOMPARE(int(first->firmwareVersion()), 131);
    QCOMPARE(int(third->firmwareVersion()), 120);
    // Each of the two ran its application once, at bench start.
    QCOMPARE(first->applicationStarts() + third->applicationStarts(), 2);
    const int after = m_peer->heard().size();
    // The first still repeats its hello and the third still announces, both after the update.
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a1, "LLOKOLDD"), 3000, after));
    QVERIFY(m_peer->waitForId(0x103BC6, 3000, nullptr, after));

    // Asked, each bootloader reports its own version: 1.31 untouched, 1.20 as described.
    int from = m_peer->heard().size();
    QVERIFY(m_peer->send(a1 - 1, QByteArray("PXMGHELO", 8)));
    // VERS 0x83 is 131, on a1 + 1 only.
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a1 + 1, bytes({'V', 'E', 'R', 'S', 0x83, 0x00})), 5000, from));
    // Sends the third module's command identifier, 0x103BC6 + 1, to bring it to its bootloader at
    // a3.
    QVERIFY(m_peer->send(0x103BC7, QByteArray("Z19DVC5K", 8)));
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a3, "LLOKOLDD"), 5000, from));
    QVERIFY(m_peer->send(a3 - 1, QByteArray("PXMGHELO", 8)));
    // 0x78 is 120, from version=1.20.
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(a3 + 1, bytes({'V', 'E', 'R', 'S', 0x78, 0x00})), 5000, from));
    // The updated second module, now running its application, must send no VERS at all.
    QVERIFY(m_peer->matching([&](const HeardFrame &h) {
                       return h.data().startsWith("VERS") && h.id() != a1 + 1 && h.id() != a3 + 1;
                   }).isEmpty());
}

// The settings byte carries the CAN rate index in its high nibble and the serial rate index in its
// low one: 0x23 gives 2 and 3. 0x30 asks for CAN index 3, which is refused. The wrong-check-byte
// row sends the raw four bytes without withCheckByte.
void TestSimBootloader::converterVerdicts_data()
{
    QTest::addColumn<bool>("revE");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("verdict");

    QTest::newRow("Rev E, 250K and 115200") << true << withCheckByte(bytes({'S', 'T', 0x23, 0})) << QByteArray("MKXKBBKA");
    QTest::newRow("Rev E, 1M and 19200") << true << withCheckByte(bytes({'S', 'T', 0x00, 0})) << QByteArray("MKXKBBKA");
    QTest::newRow("Rev E, no such CAN rate") << true << withCheckByte(bytes({'S', 'T', 0x30, 0})) << QByteArray("FJVDQXTA");
    QTest::newRow("Rev E, wrong check byte") << true << bytes({'S', 'T', 0x23, 0x00}) << QByteArray("FJVDQXTA");
    QTest::newRow("before Rev E") << false << withCheckByte(bytes({'S', 'T', 0x23, 0})) << QByteArray();
}

void TestSimBootloader::converterVerdicts()
{
    QFETCH(bool, revE);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, verdict);
    // qobject_cast yields null both when startWith fails and when the module is no
    // ConverterModule, so QVERIFY covers both.
    auto *mxu = qobject_cast<sim::ConverterModule *>(startWith(revE ? "mxu,serial=6701" : "mxu-old,serial=6701"));
    QVERIFY(mxu);
    // The announcement identifier for serial 6701; commands go to d + 1 and replies come on d.
    const quint32 d = 0x20445A;
    QVERIFY(m_peer->waitForId(d));
    auto replies = [&] {
        // Announcements on d begin with "PMX" and are left out, so only replies remain.
        return m_peer->matching([&](const HeardFrame &h) { return h.id() == d && !h.data().startsWith("PMX"); });
    };

    QVERIFY(m_peer->send(d + 1, QByteArray("GETPXID!", 8)));
    QTRY_COMPARE(mxu->count("GETPXID!"), 1);
    QVERIFY(m_peer->send(d + 1, settings));
    QTRY_COMPARE(mxu->count("ST"), 1);
    // Gives both replies time to arrive once the settings frame has been counted.
    QTest::qWait(200);
    QList<QByteArray> got;
    for (const HeardFrame &h : replies())
        got.append(h.data());
    // A converter from before Rev E answers neither frame.
    if (!revE) {
        QVERIFY(got.isEmpty());
        return;
    }
    // The identification reply is seven bytes, followed by the verdict on the settings.
    QCOMPARE(got, (QList<QByteArray>{QByteArray("PIDPSTC", 7), verdict}));
    if (verdict == "MKXKBBKA") {
        QCOMPARE(mxu->canBaudIndex(), quint8(settings[2]) >> 4);
        QCOMPARE(mxu->rsBaudIndex(), quint8(settings[2]) & 0x0F);
    } else {
        // A refused settings frame leaves both indexes at 0.
        QCOMPARE(mxu->canBaudIndex(), 0);
        QCOMPARE(mxu->rsBaudIndex(), 0);
    }
}

PAVEX_TEST_MAIN(TestSimBootloader)
#include "tst_simbootloader.moc"
