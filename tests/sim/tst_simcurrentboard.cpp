// The simulated current board seen from a second node: its announcement and the
// keep-alive it expects, the configuration exchange byte for byte (standard and S550),
// the identifier switch, the commands that change it, the "COOLBRO" path and flash mode.

#include "Bench.h"
#include "BusPeer.h"
#include "CurrentBoardModule.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <memory>

namespace {
// Drives a simulated current board on a fresh bench through a BusPeer linked to it, with the test
// acting as the host. Each test starts the board with an optional set-up, waits for its
// announcement or data, then sends commands and compares the replies byte for byte. Requests go
// out on a pair's higher identifier and answers come back on the lower one. exchange() collects
// those answers from the peer's record of heard frames. The board object is also queried (counts
// of handled words, session state, stored settings) to check that a command had its effect and not
// only its reply.
constexpr quint16 kPort = 35602;
constexpr quint32 kSerial = 4501;                                // 0x1195
// The board's pair comes from its serial: 0x131000 + 2 × 4501 = 0x131000 + 0x232A. The host sends
// on pair + 1 and hears answers on the pair itself.
constexpr quint32 kStandardPair = 0x131000 + 2 * kSerial;        // 0x13332A
// Same derivation as the standard pair with base 0x231000, giving the S550 adapter its own range.
constexpr quint32 kS550Pair = 0x231000 + 2 * kSerial;            // 0x23332A
// Requests are spaced 32 identifiers per serial, so kFlashRequest + 32 is the identifier of serial
// 4502, which flashMode uses to check that the board ignores it.
constexpr quint32 kFlashRequest = 0x16F81000 + 32 * kSerial;     // 0x16FA42A0

// Appends the tail bytes to the word and zero-pads to eight bytes before withCheckByte, so
// command("BS2", {0x01}) is 'B', '2'... 'S', '2', 0x01 and four zeros. Every call here keeps word
// plus tail within eight bytes.
QByteArray command(const char *word, std::initializer_list<int> tail = {})
{
    QByteArray b(word);
    for (int v : tail)
        b.append(char(v));
    b.append(QByteArray(8 - b.size(), '\0'));
    return withCheckByte(b);
}

// Reads a big-endian 16-bit value at offset `at`, the order the board's data and status frames
// use: bytes 0x9C, 0x40 give 40000.
quint16 u16(const QByteArray &b, int at)
{
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}
} // namespace

// init() builds a new bench and peer for each slot, so no board or heard frame from one test
// reaches the next.
class TestSimCurrentBoard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void announcesUntilAHostKeepsItBusy();
    void configurationExchange_data();
    void configurationExchange();
    void repliesMoveToTheBoardsOwnPair();
    void commandsChangeTheBoard();
    void coolbroPath();
    void flashMode_data();
    void flashMode();

private:
    // Adds the board and runs setUp before the bench starts, so settings such as the announce
    // identifier or discovery path hold from the board's first frame. Returns nullptr when the
    // bench, the peer or their link fails, and callers QVERIFY the result.
    sim::CurrentBoardModule *startBoard(sim::CurrentBoardModule::Variant variant,
                                        std::function<void(sim::CurrentBoardModule *)> setUp = {});
    // Sends a command and returns the frames heard on `replyId` in answer.
    QList<QByteArray> exchange(quint32 toId, const QByteArray &frame, quint32 replyId, int expected);

    std::unique_ptr<sim::Bench> m_bench;
    std::unique_ptr<BusPeer> m_peer;
};

void TestSimCurrentBoard::init()
{
    m_bench = std::make_unique<sim::Bench>();
    m_bench->setReconnectInterval(-1);
    // The peer listens on the same port the bench is later started on by startBoard.
    m_peer = std::make_unique<BusPeer>(kPort);
}

void TestSimCurrentBoard::cleanup()
{
    // The peer, which was linked to the bench, is released before the bench.
    m_peer.reset();
    m_bench.reset();
}

sim::CurrentBoardModule *TestSimCurrentBoard::startBoard(sim::CurrentBoardModule::Variant variant,
                                                         std::function<void(sim::CurrentBoardModule *)> setUp)
{
    auto *board = m_bench->add(new sim::CurrentBoardModule(kSerial, variant));
    if (setUp)
        setUp(board);
    if (!m_bench->start(kPort) || !m_peer->open() || !m_peer->linkTo(*m_bench))
        return nullptr;
    return board;
}

QList<QByteArray> TestSimCurrentBoard::exchange(quint32 toId, const QByteArray &frame, quint32 replyId, int expected)
{
    // Only frames heard after this index count, so answers to earlier commands are left out.
    const int from = m_peer->heard().size();
    m_peer->send(toId, frame);
    QList<QByteArray> replies;
    // Rebuilds the list from scratch on each call and filters by identifier only, so any later
    // frame on replyId counts as a reply.
    auto collect = [&] {
        replies.clear();
        for (int i = from; i < m_peer->heard().size(); ++i) {
            if (m_peer->heard()[i].id() == replyId)
                replies.append(m_peer->heard()[i].data());
        }
        return replies.size();
    };
    QElapsedTimer waited;
    waited.start();
    // Polls in 10 ms steps until enough replies arrive or 5 s pass; on timeout the short list
    // makes the caller's comparison fail.
    while (collect() < expected && waited.elapsed() < 5000)
        QTest::qWait(10);
    QTest::qWait(100); // room for an answer too many
    collect();
    return replies;
}

void TestSimCurrentBoard::announcesUntilAHostKeepsItBusy()
{
    auto *board = startBoard(sim::CurrentBoardModule::Variant::Standard);
    QVERIFY(board);
    // After "CUR" the announcement carries the serial little-endian: 4501 is 0x1195, hence 0x95,
    // 0x11.
    const QByteArray announcement = withCheckByte(bytes({'C', 'U', 'R', 0x95, 0x11, 0x00, 0x00, 0x00}));
    HeardFrame first;
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(kStandardPair, "CUR"), 5000, 0, &first));
    QCOMPARE(first.data(), announcement);
    QVERIFY(first.frame.hasExtendedFrameFormat());
    // It keeps announcing while nobody answers.
    const int seen = m_peer->heard().size();
    // Searching from index `seen` demands a second announcement rather than finding the first
    // again.
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(kStandardPair, "CUR"), 5000, seen));

    QCOMPARE(exchange(kStandardPair + 1, command("KZ6PX@P"), kStandardPair, 1).first().left(3), QByteArray("ACK"));
    QVERIFY(board->inSession());
    // Kept busy with keep-alives, it stays quiet.
    const int quietFrom = m_peer->heard().size();
    // Six keep-alives 500 ms apart hold the session for about three seconds, and no CUR may appear
    // in that span.
    for (int i = 0; i < 6; ++i) {
        QVERIFY(m_peer->send(kStandardPair + 1, command("KEEPALV")));
        QTest::qWait(500);
    }
    const qint64 lastKeepAlive = m_peer->nowMs();
    for (int i = quietFrom; i < m_peer->heard().size(); ++i)
        QVERIFY(!m_peer->heard()[i].data().startsWith("CUR"));
    QCOMPARE(board->count("KEEPALV"), 6);

    // Left alone, it gives the session up and announces again.
    HeardFrame again;
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(kStandardPair, "CUR"), 10000, quietFrom, &again));
    // The new announcement must come at least 2000 ms after the last keep-alive, so the board
    // waits at least that long before it gives the session up.
    QVERIFY2(again.atMs - lastKeepAlive >= 2000, qPrintable(QString::number(again.atMs - lastKeepAlive)));
    QVERIFY(!board->inSession());
    // One loss is counted for the whole silence, not one per missed keep-alive.
    QCOMPARE(board->count("session lost"), 1);
}

void TestSimCurrentBoard::configurationExchange_data()
{
    // Both rows run the same dialogue. The variant changes the pair, the ACK word, the BS2 byte
    // and the filter values reported by default.
    QTest::addColumn<bool>("s550");
    QTest::addColumn<quint32>("pair");
    QTest::addColumn<QByteArray>("ack");
    QTest::addColumn<QByteArray>("bs2");
    QTest::addColumn<QByteArray>("filters");

    QTest::newRow("standard board") << false << kStandardPair << command("ACK") << command("BS2", {0x01})
                                    << withCheckByte(bytes({'K', 100, 100, 100, 100, 100, 100, 0}));
    QTest::newRow("S550 adapter, GT350") << true << kS550Pair << command("ACKS550") << command("BS2", {0x21})
                                         << withCheckByte(bytes({'K', 5, 5, 5, 5, 5, 5, 0}));
}

void TestSimCurrentBoard::configurationExchange()
{
    QFETCH(bool, s550);
    QFETCH(quint32, pair);
    QFETCH(QByteArray, ack);
    QFETCH(QByteArray, bs2);
    QFETCH(QByteArray, filters);

    auto *board = startBoard(s550 ? sim::CurrentBoardModule::Variant::S550 : sim::CurrentBoardModule::Variant::Standard,
                             [](sim::CurrentBoardModule *b) { b->setS550Type(1); });
    QVERIFY(board);
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(pair, "CUR")));

    // Each exchange must return exactly the listed frames, so a surplus reply heard in the grace
    // period fails the comparison.
    QCOMPARE(exchange(pair + 1, command("KZ6PX@P"), pair, 1), QList<QByteArray>{ack});
    // Version 1.12 big-endian, 1M (4), 50 readings a second.
    QCOMPARE(exchange(pair + 1, command("NEEDSPD"), pair, 2),
             (QList<QByteArray>{command("BUS", {4, 50, 0x00, 0x70}), bs2}));
    QCOMPARE(exchange(pair + 1, command("NEEDCAN"), pair, 1), QList<QByteArray>{command("CAND", {0x05, 0x00})});
    QCOMPARE(exchange(pair + 1, command("FILT3R$"), pair, 1), QList<QByteArray>{filters});
    // Each word was handled once: none was dropped or counted twice.
    for (const char *word : {"KZ6PX@P", "NEEDSPD", "NEEDCAN", "FILT3R$"})
        QCOMPARE(board->count(QString::fromLatin1(word)), 1);
}

void TestSimCurrentBoard::repliesMoveToTheBoardsOwnPair()
{
    // Announced elsewhere, the board answers the first command where the host found it;
    // after that the host uses the board's own pair and so does the board.
    auto *board = startBoard(sim::CurrentBoardModule::Variant::Standard,
                             [](sim::CurrentBoardModule *b) { b->setAnnounceId(0x1F0000); });
    QVERIFY(board);
    HeardFrame cur;
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(0x1F0000, "CUR"), 5000, 0, &cur));
    QCOMPARE(cur.data().mid(3, 4), bytes({0x95, 0x11, 0x00, 0x00}));

    // Not on our identifiers, or with a wrong check byte: nothing happens.
    QByteArray broken = command("KZ6PX@P");
    // Flipping bit 0x40 of byte 7 spoils the check byte and leaves the word intact.
    broken[7] = char(broken[7] ^ 0x40);
    // 0x1F0003 is neither the announce identifier nor the one above it, so the valid command sent
    // there is ignored.
    QVERIFY(m_peer->send(0x1F0003, command("KZ6PX@P")));
    QVERIFY(m_peer->send(0x1F0001, broken));
    // Waiting for the bad-check count shows that both frames were processed before the test checks
    // that no handshake was counted.
    QTRY_COMPARE(board->count("bad check byte"), 1);
    QCOMPARE(board->count("KZ6PX@P"), 0);

    // The first command is answered on the identifier the board announced on.
    QCOMPARE(exchange(0x1F0001, command("KZ6PX@P"), 0x1F0000, 1), QList<QByteArray>{command("ACK")});
    // From here on the host uses the board's own pair, and the board answers there too.
    const QList<QByteArray> speed = exchange(kStandardPair + 1, command("NEEDSPD"), kStandardPair, 2);
    QCOMPARE(speed.size(), 2);
    QCOMPARE(speed.at(0).left(3), QByteArray("BUS"));
    QCOMPARE(speed.at(1).left(3), QByteArray("BS2"));
}

void TestSimCurrentBoard::commandsChangeTheBoard()
{
    auto *board = startBoard(sim::CurrentBoardModule::Variant::Standard);
    QVERIFY(board);
    const quint32 d = kStandardPair;
    QCOMPARE(exchange(d + 1, command("KZ6PX@P"), d, 1).size(), 1);

    // The sample-block setting: four bytes, no check byte, on the data identifier + 2.
    QVERIFY(m_peer->send(0x502, QByteArray("ADC\x00", 4)));
    QTRY_COMPARE(board->count("ADC"), 1);
    QVERIFY(!board->sampleBlockTx());
    // New identifier 0x540, 500K, 100 readings a second.
    QCOMPARE(exchange(d + 1, command("CFG", {0x05, 0x40, 2, 100}), d, 1), QList<QByteArray>{command("ACK")});
    QCOMPARE(board->canId(), quint16(0x540));
    QCOMPARE(board->baudCode(), 2);
    QCOMPARE(board->bitRateIndex(), 2);
    QCOMPARE(board->transmitRate(), 100);
    // A frame that starts with 'K' sets the six filter values, and FILT3R$ later returns them
    // unchanged.
    QCOMPARE(exchange(d + 1, withCheckByte(bytes({'K', 10, 20, 30, 40, 50, 60, 0})), d, 1),
             QList<QByteArray>{command("ACK")});
    // The tail bytes 0x9C, 0x40 read big-endian give the stored key 40000.
    QCOMPARE(exchange(d + 1, command("ZER", {0x00, 0x9C, 0x40}), d, 1), QList<QByteArray>{command("ACK")});
    QCOMPARE(board->lastZeroKey(), quint16(40000));

    // Asked again, the board reports what it was told.
    QCOMPARE(exchange(d + 1, command("NEEDSPD"), d, 2),
             (QList<QByteArray>{command("BUS", {8, 100, 0x00, 0x70}), command("BS2", {0x00})}));
    QCOMPARE(exchange(d + 1, command("NEEDCAN"), d, 1), QList<QByteArray>{command("CAND", {0x05, 0x40})});
    QCOMPARE(exchange(d + 1, command("FILT3R$"), d, 1),
             QList<QByteArray>{withCheckByte(bytes({'K', 10, 20, 30, 40, 50, 60, 0}))});

    // Data at the new identifier and rate, plausible currents, temperature and load.
    QTest::qWait(100);
    const qint64 from = m_peer->nowMs();
    QTest::qWait(1200);
    auto after = [&](quint32 id) {
        return m_peer->matching([&](const HeardFrame &h) { return h.atMs >= from && h.id() == id; });
    };
    QVERIFY(after(0x500).isEmpty());
    const auto channels = after(0x540);
    // At 100 readings a second, 1.2 s gives about 120 frames; the range 60 to 180 allows for timer
    // jitter.
    QVERIFY2(channels.size() > 60 && channels.size() < 180, qPrintable(QString::number(channels.size())));
    // 0x541 is sent in step with 0x540, so its count may differ by at most two.
    QVERIFY(qAbs(after(0x541).size() - channels.size()) <= 2);
    for (const HeardFrame &h : channels + after(0x541)) {
        for (int i = 0; i < (h.id() == 0x540 ? 4 : 2); ++i) {
            // Amps are raw / 5000 − 1, so raw 7500 reads as 0.5 A. 0x540 carries four channels and
            // 0x541 carries two.
            const double amps = u16(h.data(), 2 * i) / 5000.0 - 1.0;
            QVERIFY2(amps > -0.5 && amps < 2.5, qPrintable(QString::number(amps)));
        }
    }
    const auto status = after(0x544);
    QVERIFY(!status.isEmpty());
    // Status on 0x544 has tenths of a degree offset by 40 at bytes 2–3 (raw 800 gives 40.0 °C) and
    // hundredths of load at bytes 6–7 (raw 2000 gives 20.0).
    const double celsius = u16(status.first().data(), 2) / 10.0 - 40.0;
    const double load = u16(status.first().data(), 6) / 100.0;
    QVERIFY2(celsius > 30.0 && celsius < 50.0, qPrintable(QString::number(celsius)));
    QVERIFY2(load > 10.0 && load < 35.0, qPrintable(QString::number(load)));

    // Write and reset: the board starts over and announces itself again.
    const int before = m_peer->heard().size();
    QVERIFY(m_peer->send(d + 1, command("RESETCB")));
    QVERIFY(m_peer->waitFor(BusPeer::idAndPrefix(d, "CUR"), 5000, before));
    // The reset counts as a second application start. The session ends, but the identifier set by
    // CFG survives.
    QCOMPARE(board->applicationStarts(), 2);
    QVERIFY(!board->inSession());
    QCOMPARE(board->canId(), quint16(0x540));
}

void TestSimCurrentBoard::coolbroPath()
{
    auto *board = startBoard(sim::CurrentBoardModule::Variant::Standard, [](sim::CurrentBoardModule *b) {
        b->setDiscovery(sim::CurrentBoardModule::Discovery::Coolbro);
    });
    QVERIFY(board);
    QByteArray hello = command("HELOBRO");
    QByteArray badHello = hello;
    // Flipping bit 0x01 of byte 7 spoils the check byte. The bad hello goes first and must go
    // unanswered, so exactly one HELOBRO is counted.
    badHello[7] = char(badHello[7] ^ 0x01);
    QVERIFY(m_peer->send(0x00A, badHello));
    QCOMPARE(exchange(0x00A, hello, 0x012, 1), QList<QByteArray>{command("COOLBRO")});
    QCOMPARE(board->count("HELOBRO"), 1);
    // On this path the host talks on 0x013 and hears on 0x012.
    QCOMPARE(exchange(0x013, command("KZ6PX@P"), 0x012, 1), QList<QByteArray>{command("ACK")});

    // A host that read "LBRO" as the serial number would look for the board's pair past
    // the 29-bit identifiers; the board keeps its real pair.
    const quint64 lbro = 0x4F52424Cull;
    // Worked out: 0x131000 + 2 × 0x4F52424C = 0x9EB79498, well past the largest 29-bit identifier.
    QVERIFY(0x131000ull + 2 * lbro > 0x1FFFFFFFull);
    const QList<QByteArray> speed = exchange(0x013, command("NEEDSPD"), kStandardPair, 2);
    QCOMPARE(speed.size(), 2);
    // Only COOLBRO and ACK were heard on 0x012, so the speed answers went to the real pair alone.
    QVERIFY(m_peer->on(0x012).size() == 2);
    // It never announces "CUR" on this path.
    QVERIFY(m_peer->matching([](const HeardFrame &h) { return h.data().startsWith("CUR"); }).isEmpty());
}

void TestSimCurrentBoard::flashMode_data()
{
    QTest::addColumn<bool>("s550");
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("standard board") << false << QByteArray("BRUC"); // 0x43555242 little-endian
    QTest::newRow("S550 adapter") << true << QByteArray("055S");    // 0x53353530 little-endian
}

void TestSimCurrentBoard::flashMode()
{
    QFETCH(bool, s550);
    QFETCH(QByteArray, code);
    auto *board = startBoard(s550 ? sim::CurrentBoardModule::Variant::S550 : sim::CurrentBoardModule::Variant::Standard);
    QVERIFY(board);
    // Data on 0x500 shows the application is running before any flash request arrives.
    QVERIFY(m_peer->waitForId(0x500));

    QVERIFY(m_peer->send(kFlashRequest, QByteArray("Z19DVC5X", 8)));
    // A word with a different final byte on the board's request identifier, and the right word on
    // the next serial's identifier, must both leave the board in its application.
    QVERIFY(m_peer->send(kFlashRequest + 32, QByteArray("Z19DVC5K", 8)));
    QTest::qWait(200);
    QVERIFY(!board->inBootloader());

    QVERIFY(m_peer->send(kFlashRequest, QByteArray("Z19DVC5K", 8)));
    HeardFrame hello;
    // Searching from index 0 is enough, because nothing else sends on kFlashRequest + 1.
    QVERIFY(m_peer->waitFor([](const HeardFrame &h) { return h.id() == kFlashRequest + 1; }, 5000, 0, &hello));
    QCOMPARE(hello.data(), code + "OLDD");
    QVERIFY(hello.frame.hasExtendedFrameFormat());
    QVERIFY(board->inBootloader());
    // The board's application has stopped.
    QTest::qWait(100);
    // A 100 ms settle is followed by 300 ms in which no data may appear on 0x500.
    const qint64 from = m_peer->nowMs();
    QTest::qWait(300);
    QVERIFY(m_peer->matching([&](const HeardFrame &h) { return h.atMs >= from && h.id() == 0x500; }).isEmpty());
    // The bootloader answers on the block that starts at the request's identifier.
    QCOMPARE(exchange(kFlashRequest, QByteArray("KEEPALVE", 8), kFlashRequest + 1, 1),
             QList<QByteArray>{QByteArray("CMDACKKA", 8)});
}

PAVEX_TEST_MAIN(TestSimCurrentBoard)
#include "tst_simcurrentboard.moc"
