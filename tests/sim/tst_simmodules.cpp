// The measuring modules on the bench, seen from a second node: discovery replies,
// data frames at the configured identifier, rate and mode, and the configuration,
// zero and bit-rate frames they obey (and the frames on shared identifiers they
// must leave alone).

#include "Bench.h"
#include "BenchBuilder.h"
#include "BusPeer.h"
#include "ImuModule.h"
#include "PressureModule.h"
#include "TemperatureModule.h"
#include "support/TestSupport.h"

#include <QApplication>

#include <memory>

namespace {
// Every row and test function uses this single port, both for the bench and for the listening peer
// that links to it.
constexpr quint16 kPort = 35601;
constexpr quint16 kBaroKey = 0x1A2B;  // 6699, pressure family
constexpr quint16 kKv8Key = 0x3E0E;   // 15886, temperature family
constexpr quint16 kImuKey = 0x6C81;   // 27777, IMU family

// Reads a big-endian signed 16-bit value from bytes at and at+1. For example, bytes 0xFF 0x38 give
// -200. The caller must make sure at+1 is inside the array.
qint16 s16(const QByteArray &b, int at)
{
    return qint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}
// The unsigned twin of s16. For example, bytes 0x04 0xB1 give 1201.
quint16 u16(const QByteArray &b, int at)
{
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}

// Frames per second on one identifier among frames heard after `fromMs`.
double rateOn(const BusPeer &peer, quint32 id, qint64 fromMs)
{
    // Only frames on the given identifier that were heard at or after fromMs count, so traffic
    // from before a reconfiguration is left out.
    const auto frames = peer.matching([&](const HeardFrame &h) { return h.id() == id && h.atMs >= fromMs; });
    // A rate needs at least two timestamps, so zero or one frame reports 0.0.
    if (frames.size() < 2)
        return 0.0;
    const double span = double(frames.last().atMs - frames.first().atMs) / 1000.0;
    // There are n-1 gaps between n frames. For example, 11 frames spanning 100 ms give 10 / 0.1 =
    // 100 Hz. A zero span also returns 0.0 instead of dividing by zero.
    return span > 0 ? (frames.size() - 1) / span : 0.0;
}
} // namespace

using FrameList = QList<QPair<quint32, QByteArray>>;
// Registration lets FrameList be used as a QTest data column and be compared with QCOMPARE.
Q_DECLARE_METATYPE(FrameList)

class TestSimModules : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init and cleanup around every test function and every data row, so each one gets
    // its own bench and peer.
    void init();
    void cleanup();

    void discoveryRepliesEchoTheKey_data();
    void discoveryRepliesEchoTheKey();
    void foreignFramesOnSharedIdentifiersAreLeftAlone();
    void pressureDataFollowsConfiguration_data();
    void pressureDataFollowsConfiguration();
    void imuFollowsItsCommands();
    void temperatureModes_data();
    void temperatureModes();

private:
    // Starts the bench, then opens the peer and links it. It returns false instead of failing the
    // test, so callers wrap it in QVERIFY.
    bool startBench();
    // Sends a discovery request: the word followed by the key, high byte first.
    void discover(quint32 id, const char *word, quint16 key);

    std::unique_ptr<sim::Bench> m_bench;
    std::unique_ptr<BusPeer> m_peer;
};

void TestSimModules::init()
{
    m_bench = std::make_unique<sim::Bench>();
    m_bench->setReconnectInterval(-1);
    m_peer = std::make_unique<BusPeer>(kPort);
}

// The peer is released before the bench it was linked to. Since init rebuilds both, no module or
// heard frame carries over into the next row.
void TestSimModules::cleanup()
{
    m_peer.reset();
    m_bench.reset();
}

bool TestSimModules::startBench()
{
    QString why;
    // The bench listens on the loopback address. On failure, the reason is logged before false is
    // returned.
    if (!m_bench->start(kPort, QStringLiteral("127.0.0.1"), &why)) {
        qWarning() << why;
        return false;
    }
    // The peer can only link after the bench is listening, so this step must come after start.
    return m_peer->open() && m_peer->linkTo(*m_bench);
}

void TestSimModules::discover(quint32 id, const char *word, quint16 key)
{
    // For example, "BARODS" with kBaroKey becomes the eight bytes "BARODS" 0x1A 0x2B. The key sits
    // at indexes 6 and 7, because every word used here has six characters.
    QByteArray request(word);
    request.append(char(key >> 8));
    request.append(char(key & 0xFF));
    QVERIFY(m_peer->send(id, request));
}

void TestSimModules::discoveryRepliesEchoTheKey_data()
{
    // Each row names a module description for BenchBuilder, the identifier and bytes of the
    // request, and the exact reply frames expected in arrival order.
    QTest::addColumn<QString>("module");
    QTest::addColumn<quint32>("requestId");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<FrameList>("replies");

    // Here the expected payload ends with the same two key bytes that the request carried.
    QTest::newRow("pressure, both, 100 Hz, flag")
        << "baro,serial=1201,id=430,mode=both,rate=100,flag=1,version=2.05" << 0x006u
        << QByteArray("BARODS\x1A\x2B", 8)
        << FrameList{{0x006, bytes({0x04, 0x30, 0x34, 0xCD, 0x04, 0xB1, 0x1A, 0x2B})}};
    QTest::newRow("pressure, pressure, 1000 Hz")
        << "baro,serial=7,id=7ff,mode=pressure,rate=1000,version=1.51" << 0x006u << QByteArray("BARODS\x1A\x2B", 8)
        << FrameList{{0x006, bytes({0x07, 0xFF, 0x00, 0x97, 0x00, 0x07, 0x1A, 0x2B})}};
    // An IMU answers with three frames: one on 0x007 and two on 0x014. All three end with the key.
    QTest::newRow("IMU, compound, 2000 deg/s, 16G")
        << "imu,serial=2301,id=470,mode=compound,gyro=2000,accel=16,filters=100/101/150/90,version=2.10" << 0x006u
        << QByteArray("IMUDIS\x6C\x81", 8)
        << FrameList{{0x007, bytes({0x04, 0x70, 0x1B, 0x08, 0xFD, 0xD2, 0x6C, 0x81})},
                     {0x014, bytes({0x00, 0x64, 0x5A, 0x08, 0xFD, 0x00, 0x6C, 0x81})},
                     {0x014, bytes({0x01, 0x65, 0x96, 0x00, 0x08, 0xFD, 0x6C, 0x81})}};
    QTest::newRow("IMU, standard, 250 deg/s, 4G")
        << "imu,serial=65535,id=123,version=2.00,filters=0/255/1/2" << 0x006u << QByteArray("IMUDIS\x6C\x81", 8)
        << FrameList{{0x007, bytes({0x01, 0x23, 0x01, 0xFF, 0xFF, 0xC8, 0x6C, 0x81})},
                     {0x014, bytes({0x00, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x6C, 0x81})},
                     {0x014, bytes({0x01, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x6C, 0x81})}};
    // The temperature request goes out on 0x009, and its reply is expected on 0x008.
    QTest::newRow("temperature, E888 at 0x0F8")
        << "kv8,serial=3401,id=4a0,mode=e888-f8,version=1.60" << 0x009u << QByteArray("PXKV8D\x3E\x0E", 8)
        << FrameList{{0x008, bytes({0x00, 0xF8, 0x02, 0xA0, 0x0D, 0x49, 0x3E, 0x0E})}};
    QTest::newRow("temperature, millivolts")
        << "kv8,serial=3401,id=4a0,mode=millivolts,version=1.47" << 0x009u << QByteArray("PXKV8D\x3E\x0E", 8)
        << FrameList{{0x008, bytes({0x04, 0xA0, 0x05, 0x93, 0x0D, 0x49, 0x3E, 0x0E})}};
}

void TestSimModules::discoveryRepliesEchoTheKey()
{
    QFETCH(QString, module);
    QFETCH(quint32, requestId);
    QFETCH(QByteArray, request);
    QFETCH(FrameList, replies);

    QString why;
    QVERIFY2(sim::BenchBuilder::addModule(*m_bench, module, &why), qPrintable(why));
    QVERIFY(startBench());

    QSet<quint32> replyIds;
    for (const auto &r : replies)
        replyIds.insert(r.first);
    // Collects heard frames whose identifier appears among the expected replies, keeping their
    // order, so unrelated data frames do not disturb the comparison.
    auto replyFrames = [&] {
        FrameList got;
        for (const HeardFrame &h : m_peer->heard()) {
            if (replyIds.contains(h.id()))
                got.append({h.id(), h.data()});
        }
        return got;
    };
    QVERIFY(m_peer->send(requestId, request));
    // QTRY retries until at least as many reply frames as expected have arrived, giving up after
    // five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(replyFrames().size() >= replies.size(), 5000);
    QTest::qWait(150); // a second answer to one request would show up here
    // Because this is an exact list comparison, an extra duplicate reply or frames in the wrong
    // order would fail here.
    QCOMPARE(replyFrames(), replies);

    // The same module asked with another key echoes that key.
    m_peer->clear();
    // Flipping the low bit of key byte 6 turns 0x1A into 0x1B, for example, so the module is asked
    // with a key it was not built with.
    request[6] = char(request[6] ^ 0x01);
    QVERIFY(m_peer->send(requestId, request));
    QTRY_VERIFY_WITH_TIMEOUT(replyFrames().size() >= replies.size(), 5000);
    // Only the echoed key is checked here, not the rest of the payload.
    for (const auto &r : replyFrames())
        QCOMPARE(r.second.mid(6, 2), request.mid(6, 2));
}

// The three modules share identifiers 0x006, 0x008 and 0x009. Frames meant for one family, or for
// another serial or key, must change neither counters nor settings.
void TestSimModules::foreignFramesOnSharedIdentifiersAreLeftAlone()
{
    // The pressure module's serial is "V8", the two bytes the temperature request puts
    // where a pressure configuration frame carries the serial number.
    auto *baro = m_bench->add(new sim::PressureModule(0x5638));
    auto *imu = m_bench->add(new sim::ImuModule(0x0102));
    auto *kv8 = m_bench->add(new sim::TemperatureModule(0x0D49));
    QVERIFY(startBench());
    discover(0x006, "BARODS", kBaroKey);
    discover(0x006, "IMUDIS", kImuKey);
    discover(0x009, "PXKV8D", kKv8Key);
    // The counts of handled requests add up to three only once each module has answered its own
    // discovery exactly once. Waiting on 0x008 then makes sure the temperature reply has come
    // back.
    QTRY_COMPARE(baro->count("BARODS") + imu->count("IMUDIS") + kv8->count("PXKV8D"), 3);
    QVERIFY(m_peer->waitForId(0x008));

    m_peer->clear();
    // Another pressure module's reply and a short, truncated IMU request on 0x006.
    QVERIFY(m_peer->send(0x006, bytes({0x04, 0x40, 0x02, 0xCD, 0x12, 0x34, 0x1A, 0x2B})));
    QVERIFY(m_peer->send(0x006, QByteArray("IMUDI", 5)));
    // A temperature reply whose bytes 3 to 5 read like an IMU configuration for our IMU.
    QVERIFY(m_peer->send(0x008, bytes({0x00, 0xF8, 0x02, 0x01, 0x02, 0xFF, 0x3E, 0x0E})));
    // A temperature bit-rate command: the pressure module and the IMU share 0x008, not the key.
    QVERIFY(m_peer->send(0x008, QByteArray("CANSP\x01", 6) + bytes({0x3E, 0x0E})));
    // A temperature discovery request on 0x009, which carries pressure configurations too.
    discover(0x009, "PXKV8D", kKv8Key);
    // A pressure configuration for a module with another serial number, and one with a
    // foreign key.
    QVERIFY(m_peer->send(0x009, bytes({0x05, 0x00, 0x00, 0x12, 0x34, 0x00, 0x1A, 0x2B})));
    QVERIFY(m_peer->send(0x009, bytes({0x05, 0x00, 0x00, 0x56, 0x38, 0x00, 0x6C, 0x81})));
    // The second temperature discovery is the one frame here that should be handled. The 200 ms
    // wait afterwards gives any wrong reaction from the other modules time to show.
    QTRY_COMPARE(kv8->count("PXKV8D"), 2);
    QTest::qWait(200);

    // The counts are still 1 from the first discovery. Neither the truncated "IMUDI" nor the
    // foreign pressure reply counted as a request.
    QCOMPARE(baro->count("BARODS"), 1);
    QCOMPARE(imu->count("IMUDIS"), 1);
    QCOMPARE(baro->count("CONFIG"), 0);
    QCOMPARE(imu->count("CONFIG"), 0);
    QCOMPARE(baro->count("CANSP") + imu->count("CANSP"), 0);
    // These identifiers and bit-rate indexes are the values from before the foreign frames; a
    // configuration frame that had been accepted would have changed them.
    QCOMPARE(baro->canId(), quint16(0x430));
    QCOMPARE(imu->canId(), quint16(0x470));
    QCOMPARE(baro->bitRateIndex(), 3);
    QCOMPARE(imu->bitRateIndex(), 3);
    // No IMU discovery reply on 0x007 and no pressure reply on 0x006 were heard after the clear.
    QVERIFY(m_peer->on(0x007).isEmpty());
    QCOMPARE(m_peer->on(0x006).size(), 0);

    // The right frame still gets through: the checks above did not just refuse everything.
    QVERIFY(m_peer->send(0x009, bytes({0x05, 0x00, 0x00, 0x56, 0x38, 0x00, 0x1A, 0x2B})));
    QTRY_COMPARE(baro->count("CONFIG"), 1);
    // The first two data bytes carry the new identifier, so bytes 0x05 0x00 give 0x500.
    QCOMPARE(baro->canId(), quint16(0x500));
}

void TestSimModules::pressureDataFollowsConfiguration_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rateIndex");
    QTest::addColumn<double>("hz");
    QTest::addColumn<QList<int>>("offsets"); // identifiers B + offset that carry data

    QTest::newRow("pressure at 1000 Hz") << 0 << 0 << 1000.0 << QList<int>{0, 1, 2};
    QTest::newRow("voltage at 125 Hz") << 1 << 3 << 125.0 << QList<int>{0, 1, 2};
    QTest::newRow("both at 100 Hz") << 2 << 4 << 100.0 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("both at 500 Hz") << 2 << 1 << 500.0 << QList<int>{0, 1, 2, 3, 4};
}

void TestSimModules::pressureDataFollowsConfiguration()
{
    QFETCH(int, mode);
    QFETCH(int, rateIndex);
    QFETCH(double, hz);
    QFETCH(QList<int>, offsets);

    auto *baro = m_bench->add(new sim::PressureModule(1201));
    // The module starts at rate index 4, so a row can only pass the rate check if the
    // configuration frame really changed the rate.
    baro->setTransmitRateIndex(4);
    QVERIFY(startBench());
    discover(0x006, "BARODS", kBaroKey);
    // Waiting for data on 0x430 shows the module is transmitting before it is reconfigured.
    QVERIFY(m_peer->waitForId(0x430));

    // New identifier 0x520, the row's mode and rate, flag 1.
    QVERIFY(m_peer->send(0x009, bytes({0x05, 0x20, mode * 8 + rateIndex, 0x04, 0xB1, 0x01, 0x1A, 0x2B})));
    QTRY_COMPARE(baro->count("CONFIG"), 1);
    QCOMPARE(baro->canMode(), mode);
    QCOMPARE(baro->transmitRateIndex(), rateIndex);
    QCOMPARE(baro->configFlag(), 1);
    // Frames already on their way may still arrive on the old identifier.
    QTest::qWait(100);
    // The measuring window starts after the settling wait and lasts 1.5 s. Only frames inside it
    // are judged.
    const qint64 from = m_peer->nowMs();
    QTest::qWait(1500);

    // Once the change has taken effect, nothing may appear on the old identifier.
    QVERIFY(m_peer->matching([&](const HeardFrame &h) { return h.atMs >= from && h.id() == 0x430; }).isEmpty());
    for (int offset = 0; offset <= 4; ++offset) {
        const auto frames = m_peer->matching([&](const HeardFrame &h) {
            return h.atMs >= from && h.id() == quint32(0x520 + offset);
        });
        // Frames must be present exactly at the listed offsets. For example, mode 0 lists 0 to 2,
        // so 0x523 and 0x524 must stay silent.
        QVERIFY2(frames.isEmpty() != offsets.contains(offset), qPrintable(QStringLiteral("B + %1").arg(offset)));
        for (const HeardFrame &h : frames) {
            QCOMPARE(h.data().size(), 8);
            for (int i = 0; i < 4; ++i) {
                // Each payload holds four signed 16-bit words, scaled by 1/1000.
                const double v = s16(h.data(), 2 * i) / 1000.0;
                if (offset == 2) {
                    if (i == 0)
                        QVERIFY2(v > 11.0 && v < 14.0, qPrintable(QString::number(v))); // battery volts
                    if (i == 1)
                        QVERIFY(s16(h.data(), 2) / 10.0 > 20.0 && s16(h.data(), 2) / 10.0 < 50.0); // board °C
                } else if (offset >= 3 || mode == 1) {
                    // Offsets 3 and 4, and every data frame in mode 1, are checked as port
                    // voltages.
                    QVERIFY2(v >= 0.0 && v <= 5.0, qPrintable(QString::number(v))); // port volts
                } else {
                    QVERIFY2(v > -15.0 && v < 15.0, qPrintable(QString::number(v))); // kPa
                }
            }
        }
    }
    const double measured = rateOn(*m_peer, 0x520, from);
    // The tolerance is ±50%. For example, 100 Hz accepts anything between 50 and 150.
    QVERIFY2(measured > hz * 0.5 && measured < hz * 1.5, qPrintable(QString::number(measured)));
    // The supply and temperature frame is part of every set in mode Both (five frames
    // a set), and goes at its own slow pace otherwise.
    const double status = rateOn(*m_peer, 0x522, from);
    // In mode 2, the status frame goes out as often as 0x520; otherwise it must stay below 20 Hz.
    if (mode == 2)
        QVERIFY2(status > hz * 0.5 && status < hz * 1.5, qPrintable(QString::number(status)));
    else
        QVERIFY2(status < 20.0, qPrintable(QString::number(status)));
}

void TestSimModules::imuFollowsItsCommands()
{
    // The module is built with serial 0x08FD, and that serial is what bytes 3 and 4 of its
    // commands address.
    auto *imu = m_bench->add(new sim::ImuModule(0x08FD));
    QVERIFY(startBench());
    discover(0x006, "IMUDIS", kImuKey);
    // Seeing 0x471 confirms data is flowing before the commands are sent.
    QVERIFY(m_peer->waitForId(0x471));

    // Frame A: compound mode at 0x480, 500 deg/s, 2G.
    QVERIFY(m_peer->send(0x008, bytes({0x04, 0x80, 0x14, 0x08, 0xFD, 0xFF, 0x6C, 0x81})));
    // Frame B: filters.
    QVERIFY(m_peer->send(0x015, bytes({1, 2, 3, 4, 0x08, 0xFD, 0x6C, 0x81})));
    // Waiting for the filters command to be handled also covers the configuration frame sent
    // before it, which is checked right after.
    QTRY_COMPARE(imu->count("FILTERS"), 1);
    QCOMPARE(imu->count("CONFIG"), 1);
    QTest::qWait(100);
    const qint64 from = m_peer->nowMs();
    QTest::qWait(800);
    auto after = [&](quint32 id) {
        return m_peer->matching([&](const HeardFrame &h) { return h.atMs >= from && h.id() == id; });
    };
    // The former identifiers 0x470 and 0x471 must be silent, and so must 0x481, since compound
    // data is checked on 0x480 alone.
    QVERIFY(after(0x470).isEmpty());
    QVERIFY(after(0x471).isEmpty());
    QVERIFY(after(0x481).isEmpty());
    const auto compound = after(0x480);
    int accel = 0;
    int rates = 0;
    for (const HeardFrame &h : compound) {
        // Byte 0 of each compound frame tells acceleration frames (0) apart from rate frames (1).
        QVERIFY(h.data().at(0) == 0 || h.data().at(0) == 1);
        if (h.data().at(0) == 0) {
            ++accel;
            QVERIFY(qAbs(s16(h.data(), 2)) <= 2000 && qAbs(s16(h.data(), 4)) <= 2000);
            // With the 2G range, values are bounded by ±2000. The vertical axis must read above
            // 800, which the test treats as roughly one g up.
            QVERIFY(s16(h.data(), 6) > 800 && s16(h.data(), 6) <= 2000); // about 1 g up
        } else {
            ++rates;
            for (int i = 0; i < 3; ++i)
                QVERIFY(qAbs(s16(h.data(), 2 + 2 * i)) <= 500 * 2.8 + 1);
        }
    }
    // At least 21 acceleration frames must arrive in 800 ms, and exactly as many rate frames, so
    // the two kinds come in pairs.
    QVERIFY(accel > 20);
    QCOMPARE(rates, accel);

    // Asked again, it reports what it was told.
    m_peer->clear();
    discover(0x006, "IMUDIS", kImuKey);
    // A fresh discovery must report the commanded configuration and filters, compared byte for
    // byte.
    QTRY_COMPARE(m_peer->on(0x014).size(), 2);
    QCOMPARE(m_peer->on(0x007).first().data(), bytes({0x04, 0x80, 0x14, 0x08, 0xFD, 0xD2, 0x6C, 0x81}));
    QCOMPARE(m_peer->on(0x014).at(0).data(), bytes({0x00, 0x01, 0x04, 0x08, 0xFD, 0x00, 0x6C, 0x81}));
    QCOMPARE(m_peer->on(0x014).at(1).data(), bytes({0x01, 0x02, 0x03, 0x00, 0x08, 0xFD, 0x6C, 0x81}));

    // Zero: only the one addressed to our serial number counts.
    QVERIFY(m_peer->send(0x008, bytes({0x00, 0x02, 0x04, 0x08, 0xFE, 0x06, 0x6C, 0x81})));
    QVERIFY(m_peer->send(0x008, bytes({0x00, 0x02, 0x04, 0x08, 0xFD, 0x06, 0x6C, 0x81})));
    QTRY_COMPARE(imu->zeroRuns(), 1);
    // The extra wait would expose a second run triggered by the same commands.
    QTest::qWait(100);
    QCOMPARE(imu->zeroRuns(), 1);

    // A bit-rate change the bench's bus does not share takes the IMU off the bus.
    m_bench->setBusBitRate(3);
    QVERIFY(m_peer->send(0x008, QByteArray("CANSP\x01", 6) + bytes({0x6C, 0x81})));
    QTRY_COMPARE(imu->bitRateIndex(), 1);
    QTest::qWait(100);
    m_peer->clear();
    discover(0x006, "IMUDIS", kImuKey);
    QTest::qWait(400);
    QVERIFY(m_peer->heard().isEmpty());
    // Setting the bus to the IMU's new index brings its compound data on 0x480 back.
    m_bench->setBusBitRate(1);
    QVERIFY(m_peer->waitForId(0x480));
}

void TestSimModules::temperatureModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<quint32>("dataId");

    // Modes 0 to 3 send E888 frames on a fixed identifier for each mode. Modes 4 and 5 keep the
    // 0x4B0 identifier and the given period.
    QTest::newRow("E888 0x0F0") << 0 << 1 << 0x0F0u;
    QTest::newRow("E888 0x0F4") << 1 << 1 << 0x0F4u;
    QTest::newRow("E888 0x0F8") << 2 << 1 << 0x0F8u;
    QTest::newRow("E888 0x0FC") << 3 << 1 << 0x0FCu;
    QTest::newRow("celsius every 50 ms") << 4 << 50 << 0x4B0u;
    QTest::newRow("millivolts every 200 ms") << 5 << 200 << 0x4B0u;
}

void TestSimModules::temperatureModes()
{
    QFETCH(int, mode);
    QFETCH(int, periodMs);
    QFETCH(quint32, dataId);

    auto *kv8 = m_bench->add(new sim::TemperatureModule(0x0D49));
    // The module starts in Celsius mode on 0x4A0, so each row's configuration has something to
    // change.
    kv8->setCanId(0x4A0);
    kv8->setOutputMode(sim::TemperatureModule::Celsius);
    QVERIFY(startBench());
    QVERIFY(m_peer->waitForId(0x4A0));

    // An impossible mode changes nothing.
    QVERIFY(m_peer->send(0x011, bytes({0x00, 0x32, 0x0D, 0x49, 0x07, 0x04, 0xB0, 0x00})));
    // The layout is the period high and low bytes, the serial 0x0D49, the mode, then the data
    // identifier high and low bytes. For example, 200 ms gives 0x00 0xC8.
    QVERIFY(m_peer->send(0x011, bytes({periodMs >> 8, periodMs & 0xFF, 0x0D, 0x49, mode, int(dataId >> 8),
                                       int(dataId & 0xFF), 0x00})));
    QTRY_COMPARE(kv8->count("CONFIG"), 1);
    QCOMPARE(kv8->count("bad CONFIG"), 1);
    QCOMPARE(kv8->outputMode(), mode);
    QCOMPARE(kv8->dataCanId(), quint16(dataId));
    QTest::qWait(100);
    const qint64 from = m_peer->nowMs();
    QTest::qWait(1200);
    auto after = [&](quint32 id) {
        return m_peer->matching([&](const HeardFrame &h) { return h.atMs >= from && h.id() == id; });
    };
    // The old identifier must go silent, unless the row reuses it.
    if (dataId != 0x4A0)
        QVERIFY(after(0x4A0).isEmpty());

    // In E888 modes, byte 0 of each frame is a selector. The test expects five data selectors, two
    // status selectors, and nothing on dataId + 2.
    if (mode < 4) {
        QSet<int> selectors;
        for (const HeardFrame &h : after(dataId)) {
            const int s = quint8(h.data()[0]);
            selectors.insert(s);
            // Quarter degrees: every channel reads a plausible exhaust temperature.
            const QList<int> at = s == 0x60 || s == 0x80 ? QList<int>{2} : QList<int>{4, 6};
            for (int i : at)
                QVERIFY2(u16(h.data(), i) / 4.0 > 200.0 && u16(h.data(), i) / 4.0 < 1000.0,
                         qPrintable(QString::number(u16(h.data(), i))));
        }
        QCOMPARE(selectors, (QSet<int>{0x00, 0x20, 0x40, 0x60, 0x80}));
        QSet<int> statusSelectors;
        for (const HeardFrame &h : after(dataId + 1)) {
            statusSelectors.insert(quint8(h.data()[0]));
            // The status frame with selector 0x00 holds a temperature in tenths at byte 4. Any
            // other selector holds supply volts in hundredths at byte 6.
            if (h.data().at(0) == 0x00)
                QVERIFY(u16(h.data(), 4) / 10.0 > 20.0 && u16(h.data(), 4) / 10.0 < 50.0);
            else
                QVERIFY(u16(h.data(), 6) / 100.0 > 11.0 && u16(h.data(), 6) / 100.0 < 15.0);
        }
        QCOMPARE(statusSelectors, (QSet<int>{0x00, 0x10}));
        QVERIFY(after(dataId + 2).isEmpty());
        return;
    }

    // In modes 4 and 5, readings are spread over two data frames, whose counts may differ by one
    // at the edges of the window.
    const auto first = after(dataId);
    const auto second = after(dataId + 1);
    QVERIFY(!first.isEmpty());
    QVERIFY(qAbs(first.size() - second.size()) <= 1);
    for (const auto &h : first + second) {
        for (int i = 0; i < 4; ++i) {
            // Mode 4 values are tenths of a degree, while mode 5 values are taken as raw
            // millivolts between 1000 and 5000.
            const double v = u16(h.data(), 2 * i) * (mode == 4 ? 0.1 : 1.0);
            if (mode == 4)
                QVERIFY2(v > 200.0 && v < 1000.0, qPrintable(QString::number(v)));
            else
                QVERIFY2(v > 1000.0 && v < 5000.0, qPrintable(QString::number(v)));
        }
    }
    const auto status = after(dataId + 2);
    QVERIFY(!status.isEmpty());
    // The status frame begins with the module serial 0x0D49, followed by supply millivolts at byte
    // 4.
    QCOMPARE(status.first().data().left(2), bytes({0x0D, 0x49}));
    QVERIFY(u16(status.first().data(), 4) / 1000.0 > 11.0 && u16(status.first().data(), 4) / 1000.0 < 15.0);
    const double hz = rateOn(*m_peer, dataId, from);
    // The expected rate is 1000 divided by the period. For example, 50 ms gives 20 Hz, accepted
    // between 10 and 30.
    const double expected = 1000.0 / periodMs;
    QVERIFY2(hz > expected * 0.5 && hz < expected * 1.5, qPrintable(QString::number(hz)));
}

PAVEX_TEST_MAIN(TestSimModules)
#include "tst_simmodules.moc"
