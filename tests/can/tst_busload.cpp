// Frame lengths on the wire and the bus-load meter built on them.

#include "can/BusLoad.h"
#include "can/CANMessage.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

const quint8 *bytesOf(const QByteArray &data)
{
    return data.isEmpty() ? nullptr : reinterpret_cast<const quint8 *>(data.constData());
}

CANMessage message(quint32 id, bool extended, const QByteArray &data)
{
    CANMessage m;
    m.id = id;
    m.extended = extended;
    m.length = quint8(data.size());
    m.setData(bytesOf(data), data.size());
    return m;
}

// 8-byte standard frames of a known length (rows of frameBits_data).
const QByteArray kNoStuffData = QByteArray::fromHex("5A3355AA66AA9699"); // id 0x52E: 111 bits
const QByteArray kZeroData(8, '\0');                                     // id 0: 127 bits
const QByteArray kCountingData = QByteArray::fromHex("1122334455667788"); // id 0x100: 114 bits

} // namespace

class TestBusLoad : public QObject
{
    Q_OBJECT

private slots:
    void crc15_data();
    void crc15();
    void frameBits_data();
    void frameBits();
    void frameBitsRefused_data();
    void frameBitsRefused();
    void frameBitsWithinStuffingBound();

    void steadyBus_data();
    void steadyBus();
    void windowSlides_data();
    void windowSlides();
    void noLoadWithoutTrafficOrBitRate();
};

void TestBusLoad::crc15_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<int>("crc");

    // The published check value of CRC-15/CAN (poly 0x4599, init 0, no reflection).
    QTest::newRow("check value") << QByteArray("123456789") << 72 << 0x059E;
    // SOF..DLC of the standard frame 0x100 with no data, 19 bits: 0 00100000000 000 0000.
    QTest::newRow("19 frame bits") << QByteArray::fromHex("100000") << 19 << 0x380A;
    QTest::newRow("all zero") << QByteArray(8, '\0') << 64 << 0;
    QTest::newRow("no bits") << QByteArray("123") << 0 << 0;
}

void TestBusLoad::crc15()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, bitCount);
    QFETCH(int, crc);
    QCOMPARE(int(can::crc15(bytesOf(bytes), bitCount)), crc);
}

// The expected lengths are counted from the bit stream written out above each row,
// not by the code under test. Each row shows
// SOF | identifier | RTR IDE r0 | DLC (standard) or SOF | base identifier | SRR IDE |
// identifier extension | RTR | r1 r0 | DLC (extended), then the data bytes and the
// CRC sequence, with every stuff bit in brackets where it goes. The CRC is the
// remainder of the bits before it (times x^15) divided by
// x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1, done separately by polynomial long
// division.
// The sum is: bits up to the CRC's end + stuff bits + 13 (CRC delimiter 1, ACK slot
// and delimiter 2, end of frame 7, intermission 3).
void TestBusLoad::frameBits_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("bits");

    const auto row = [](const char *name, quint32 id, bool extended, bool remote, int length,
                        const QByteArray &data, int bits) {
        QTest::newRow(name) << id << extended << remote << length << data << bits;
    };

    // 0 0000[1]00000[1]00 0 0 0[1] 0000
    // CRC 0000 = 0[1]00000[1]00000[1]0000
    // 34 + 6 stuff + 13 = 53; every bit up to the CRC is 0 (so is the CRC): 34 zeros, a stuff bit after each five
    row("standard, id 0, no data", 0x0, false, false, 0, QByteArray(), 53);
    // 0 00100000[1]000 0 0[1] 0 0000[1]
    // CRC 380A = 011100000[1]001010
    // 34 + 4 stuff + 13 = 51
    row("standard, 0 bytes", 0x100, false, false, 0, QByteArray(), 51);
    // 0 00100000[1]000 0 0[1] 0 0001
    // data 00010001
    // CRC 2354 = 010001101010100
    // 42 + 2 stuff + 13 = 57
    row("standard, 1 byte", 0x100, false, false, 1, QByteArray::fromHex("11"), 57);
    // 0 00100000[1]000 0 0[1] 0 0010
    // data 00010001 00100010
    // CRC 7181 = 1110001100000[1]01
    // 50 + 3 stuff + 13 = 66
    row("standard, 2 bytes", 0x100, false, false, 2, QByteArray::fromHex("1122"), 66);
    // 0 00100000[1]000 0 0[1] 0 0011
    // data 00010001 00100010 00110011
    // CRC 63B9 = 110001110111001
    // 58 + 2 stuff + 13 = 73
    row("standard, 3 bytes", 0x100, false, false, 3, QByteArray::fromHex("112233"), 73);
    // 0 00100000[1]000 0 0[1] 0 0100
    // data 000[1]10001 00100010 00110011 01000100
    // CRC 6912 = 110100100010010
    // 66 + 3 stuff + 13 = 82
    row("standard, 4 bytes", 0x100, false, false, 4, QByteArray::fromHex("11223344"), 82);
    // 0 00100000[1]000 0 0[1] 0 0101
    // data 00010001 00100010 00110011 01000100 01010101
    // CRC 7DC2 = 1111[0]10111000010
    // 74 + 3 stuff + 13 = 90
    row("standard, 5 bytes", 0x100, false, false, 5, QByteArray::fromHex("1122334455"), 90);
    // 0 00100000[1]000 0 0[1] 0 0110
    // data 00010001 00100010 00110011 01000100 01010101 01100110
    // CRC 7BDF = 111101111011111[0]
    // 82 + 3 stuff + 13 = 98
    row("standard, 6 bytes", 0x100, false, false, 6, QByteArray::fromHex("112233445566"), 98);
    // 0 00100000[1]000 0 0[1] 0 0111
    // data 00010001 00100010 00110011 01000100 01010101 01100110 01110111
    // CRC 2A23 = 010101000100011
    // 90 + 2 stuff + 13 = 105
    row("standard, 7 bytes", 0x100, false, false, 7, QByteArray::fromHex("11223344556677"), 105);
    // 0 00100000[1]000 0 0[1] 0 1000
    // data 00[1]010001 00100010 00110011 01000100 01010101 01100110 01110111 10001000
    // CRC 72D1 = 111001011010001
    // 98 + 3 stuff + 13 = 114
    row("standard, 8 bytes", 0x100, false, false, 8, QByteArray::fromHex("1122334455667788"), 114);
    // 0 0000[1]00000[1]00 0 0 0[1] 1000
    // data 00[1]00000[1]0 0000[1]0000 0[1]00000[1]00 000[1]00000[1] 00000[1]000 00[1]00000[1]0 0000[1]0000 0[1]00000[1]00
    // CRC 145B = 001010001011011
    // 98 + 16 stuff + 13 = 127; the most stuffing zero data gives; the general bound is 24 stuff bits
    row("standard worst: id 0, 8 zero bytes", 0x0, false, false, 8, QByteArray::fromHex("0000000000000000"), 127);
    // 0 11111[0]11111[0]1 0 0 0 1000
    // data 11111[0]111 11[0]11111[0]1 1111[0]1111 1[0]11111[0]11 111[0]11111[0] 11111[0]111 11[0]11111[0]1 1111[0]1111
    // CRC 4C89 = 1[0]00110010001001
    // 98 + 15 stuff + 13 = 126
    row("standard, id 7FF, 8 x FF", 0x7FF, false, false, 8, QByteArray::fromHex("FFFFFFFFFFFFFFFF"), 126);
    // 0 10100101110 0 0 0 1000
    // data 01011010 00110011 01010101 10101010 01100110 10101010 10010110 10011001
    // CRC 679C = 110011110011100
    // 98 + 0 stuff + 13 = 111; the textbook figure: 108 bits + 3 of intermission
    row("standard, no stuff bit", 0x52E, false, false, 8, QByteArray::fromHex("5A3355AA66AA9699"), 111);
    // 0 10101010101 0 0 0 1000
    // data 10101010 10101010 10101010 10101010 10101010 10101010 10101010 10101010
    // CRC 7DCE = 11111[0]0111001110
    // 98 + 1 stuff + 13 = 112; a CRC that skipped stuffing would give 111
    row("standard alternating, stuffed in the CRC only", 0x555, false, false, 8, QByteArray::fromHex("AAAAAAAAAAAAAAAA"), 112);
    // 0 100000[1]1111[0]0 0 0 0[1] 0001
    // data 00010111
    // CRC 4A26 = 100101000100110
    // 42 + 3 stuff + 13 = 58; the stuff 1 after 00000 makes 11111 with the id's next four bits
    row("stuff bit begins the next run", 0x41E, false, false, 1, QByteArray::fromHex("17"), 58);
    // 0 11100111100 0 0 0[1] 0001
    // data 11011001
    // CRC 7B20 = 1111[0]01100100000[1]
    // 42 + 3 stuff + 13 = 58; the CRC ends in 00000, so one more bit goes before the delimiter
    row("stuff bit after the last CRC bit", 0x73C, false, false, 1, QByteArray::fromHex("D9"), 58);
    // 0 01111001110 0 0 0 1101
    // data 01000010 10111101 1111[0]0010 00100001 00000[1]110 11110000 10000100 01110111
    // CRC 30E3 = 011000011100011
    // 98 + 2 stuff + 13 = 113; a DLC rounded down to 1000 would stuff differently: 114
    row("DLC 13 sent as 1101 with 8 bytes", 0x3CE, false, false, 13, QByteArray::fromHex("42BDF22106F08477"), 113);
    // 0 0000[1]00000[1]00 1 1 00000[1]00000[1]00000[1]000 0 0[1]0 0000[1]
    // CRC 4610 = 100011000010000
    // 54 + 7 stuff + 13 = 74
    row("extended, id 0, no data", 0x0, true, false, 0, QByteArray(), 74);
    // 0 0000[1]00000[1]00 1 1 00000[1]00000[1]00000[1]000 0 0[1]0 1000
    // data 00[1]00000[1]0 0000[1]0000 0[1]00000[1]00 000[1]00000[1] 00000[1]000 00[1]00000[1]0 0000[1]0000 0[1]00000[1]00
    // CRC 3DAF = 011110110101111
    // 118 + 19 stuff + 13 = 150
    row("extended worst: id 0, 8 zero bytes", 0x0, true, false, 8, QByteArray::fromHex("0000000000000000"), 150);
    // 0 11111[0]11111[0]1 1 1 11[0]11111[0]11111[0]11111[0]1 0 00 1000
    // data 11111[0]111 11[0]11111[0]1 1111[0]1111 1[0]11111[0]11 111[0]11111[0] 11111[0]111 11[0]11111[0]1 1111[0]1111
    // CRC 1B69 = 001101101101001
    // 118 + 18 stuff + 13 = 149
    row("extended, id 1FFFFFFF, 8 x FF", 0x1FFFFFFF, true, false, 8, QByteArray::fromHex("FFFFFFFFFFFFFFFF"), 149);
    // 0 11010001000 1 1 011000011010101110 0 00 1000
    // data 10100101 01101001 11001100 10100101 10010110 10010110 11001100 10010110
    // CRC 3ADD = 011101011011101
    // 118 + 0 stuff + 13 = 131; the textbook figure: 128 bits + 3 of intermission
    row("extended, no stuff bit", 0x1A2186AE, true, false, 8, QByteArray::fromHex("A569CCA59696CC96"), 131);
    // 0 1100011111[0]1 1 1 11[0]0001001000110100 0 00[1] 0011
    // data 00000[1]001 00000[1]010 0000[1]0011
    // CRC 03EA = 00000[1]1111[0]101010
    // 78 + 8 stuff + 13 = 99
    row("extended, 3 bytes", 0x18FF1234, true, false, 3, QByteArray::fromHex("010203"), 99);
    // 0 00101010011 1 0 0 1000
    // CRC 4CCC = 100110011001100
    // 34 + 0 stuff + 13 = 47; the textbook figure for no data: 44 bits + 3
    row("standard remote, no stuff bit", 0x153, false, true, 8, QByteArray(), 47);
    // 0 00100100011 1 0 0 1000
    // CRC 6F9A = 11011111[0]0011010
    // 34 + 1 stuff + 13 = 48; the 8 bytes given are not sent (they would add 64 bits and more)
    row("standard remote, data not sent", 0x123, false, true, 8, QByteArray::fromHex("AAAAAAAAAAAAAAAA"), 48);
    // 0 11111[0]11111[0]1 1 0 0 000[1]0
    // CRC 54EA = 101010011101010
    // 34 + 3 stuff + 13 = 50
    row("standard remote, DLC 0", 0x7FF, false, true, 0, QByteArray(), 50);
    // 0 10001111000 1 1 000010110011010000 1 00 1000
    // CRC 63B0 = 110001110110000
    // 54 + 0 stuff + 13 = 67; the textbook figure for no data: 64 bits + 3
    row("extended remote, no stuff bit", 0x11E02CD0, true, true, 8, QByteArray(), 67);
}

void TestBusLoad::frameBits()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(int, length);
    QFETCH(QByteArray, data);
    QFETCH(int, bits);

    QCOMPARE(can::frameBits(id, extended, remote, length, bytesOf(data)), bits);
    if (!remote && length <= 8)
        QCOMPARE(can::frameBits(message(id, extended, data)), bits);
}

void TestBusLoad::frameBitsRefused_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("withData");

    QTest::newRow("negative length") << 0x100u << false << false << -1 << true;
    QTest::newRow("length past the 4-bit code") << 0x100u << false << false << 16 << true;
    QTest::newRow("remote, length past the code") << 0x100u << false << true << 255 << true;
    QTest::newRow("standard id past 11 bits") << 0x800u << false << false << 8 << true;
    QTest::newRow("extended id past 29 bits") << 0x20000000u << true << false << 8 << true;
    QTest::newRow("data bytes missing") << 0x100u << false << false << 1 << false;
}

void TestBusLoad::frameBitsRefused()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(int, length);
    QFETCH(bool, withData);

    const quint8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const quint8 *data = withData ? bytes : nullptr;
    QCOMPARE(can::frameBits(id, extended, remote, length, data), 0);

    // A refused frame takes no room in the meter either.
    can::BusLoad load(1000000);
    QCOMPARE(load.add(id, extended, remote, length, data, 50), 0);
    QCOMPARE(load.bitsInWindow(100), quint64(0));
    QCOMPARE(load.framesPerSecond(100), 0.0);
}

// Against the published bound on stuff bits (Davis, Burns, Bril and Lukkien, "Controller
// Area Network (CAN) schedulability analysis: refuted, revisited and revised", 2007): a
// frame whose stuffed region is g + 8n bits (g = 34 standard, 54 extended) has at most
// floor((g + 8n - 1) / 4) stuff bits, so 8 bytes stay within 135 (standard) and 160
// (extended) bits with intermission. Patterns that stuff heavily and seeded random ones.
void TestBusLoad::frameBitsWithinStuffingBound()
{
    QRandomGenerator random(20240611);
    const QVector<quint8> fills = {0x00, 0xFF, 0x0F, 0xF0, 0x07, 0xE0, 0x55};
    for (bool extended : {false, true}) {
        const int g = extended ? 54 : 34;
        const quint32 maxId = extended ? 0x1FFFFFFF : 0x7FF;
        for (int n = 0; n <= 8; ++n) {
            const int unstuffed = g + 8 * n + 13;
            const int bound = unstuffed + (g + 8 * n - 1) / 4;
            for (int i = 0; i < 200; ++i) {
                quint8 data[8];
                quint32 id;
                if (i < fills.size() * 3) {
                    const quint32 ids[3] = {0, maxId, maxId & 0x0F0F0F0F};
                    id = ids[i / fills.size()];
                    std::fill(data, data + 8, fills[i % fills.size()]);
                } else {
                    id = random.bounded(maxId + 1);
                    for (quint8 &b : data)
                        b = quint8(random.bounded(256));
                }
                const int bits = can::frameBits(id, extended, false, n, data);
                QVERIFY2(bits >= unstuffed && bits <= bound,
                         qPrintable(QStringLiteral("id %1 ext %2 length %3: %4 bits, not in %5..%6")
                                        .arg(id, 0, 16).arg(extended).arg(n).arg(bits)
                                        .arg(unstuffed).arg(bound)));
            }
        }
    }
}

void TestBusLoad::steadyBus_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("framesPerSecond");
    QTest::addColumn<quint32>("bitRate");
    QTest::addColumn<double>("percent");

    // 9,009 frames of 111 bits: 999,999 bits of 1,000,000, a full 1 Mbit/s bus.
    QTest::newRow("full bus, unstuffed frames")
        << 0x52Eu << kNoStuffData << 9009 << 1000000u << 99.9999;
    // 127-bit frames fill it at 7,874 per second: 999,998 bits.
    QTest::newRow("full bus, most stuffed frames")
        << 0x0u << kZeroData << 7874 << 1000000u << 99.9998;
    // 9,009 of the 127-bit frames would be 1,144,143 bits: the meter does not hide a
    // bus running faster than the rate it was told.
    QTest::newRow("9009 stuffed frames at 1 Mbit/s")
        << 0x0u << kZeroData << 9009 << 1000000u << 114.4143;
    // 1,000 frames of 114 bits at 500 kbit/s: 114,000 / 500,000.
    QTest::newRow("typical frames at 500 kbit/s")
        << 0x100u << kCountingData << 1000 << 500000u << 22.8;
    QTest::newRow("one frame a second at 125 kbit/s")
        << 0x100u << kCountingData << 1 << 125000u << 0.0912;
}

// Frames evenly spread, as a real bus delivers them, with a reading every 50 ms as
// a display would take it: every whole window holds exactly one second of frames.
void TestBusLoad::steadyBus()
{
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(int, framesPerSecond);
    QFETCH(quint32, bitRate);
    QFETCH(double, percent);

    const CANMessage frame = message(id, false, data);
    can::BusLoad load(bitRate);
    const qint64 endMs = 4000;
    qint64 k = 0;
    for (qint64 now = 0; now < endMs; now += 50) {
        for (; k * 1000 / framesPerSecond < now + 50; ++k)
            QVERIFY(load.add(frame, k * 1000 / framesPerSecond) > 0);
        const qint64 readAt = now + 50;
        if (readAt < 1000) {
            // Part of a second seen: never more than the whole second.
            QVERIFY(load.percent(readAt) <= percent + 1e-9);
            continue;
        }
        QVERIFY2(std::abs(load.percent(readAt) - percent) < 1e-9,
                 qPrintable(QStringLiteral("%1 % at %2 ms").arg(load.percent(readAt)).arg(readAt)));
        QCOMPARE(load.framesPerSecond(readAt), double(framesPerSecond));
    }
}

void TestBusLoad::windowSlides_data()
{
    QTest::addColumn<QVector<qint64>>("frameTimes");
    QTest::addColumn<qint64>("readAt");
    QTest::addColumn<int>("frames");

    // Three frames in the first 100 ms, two in the last 100 ms of the first second.
    const QVector<qint64> second = {0, 50, 99, 950, 999};
    QTest::newRow("nothing whole yet") << second << qint64(99) << 0;
    QTest::newRow("first slice closed") << second << qint64(100) << 3;
    QTest::newRow("slice still filling is not read") << second << qint64(949) << 3;
    QTest::newRow("the whole second") << second << qint64(1000) << 5;
    QTest::newRow("end of that slice") << second << qint64(1099) << 5;
    QTest::newRow("first slice aged out") << second << qint64(1100) << 2;
    QTest::newRow("last slice still in") << second << qint64(1999) << 2;
    QTest::newRow("all aged out") << second << qint64(2000) << 0;
    QTest::newRow("long after") << second << qint64(3600000) << 0;
    // 1150 ms falls in the slot of 50 ms; the old slice must not leak into the new.
    QTest::newRow("slot reused") << QVector<qint64>{50, 1150} << qint64(1200) << 1;
    // A frame handed over late still counts where it belongs, unless its slot
    // has moved on.
    QTest::newRow("late frame inside the window") << QVector<qint64>{1150, 500} << qint64(1200) << 2;
    QTest::newRow("late frame older than the slots") << QVector<qint64>{1150, 50} << qint64(1200) << 1;
    QTest::newRow("before time 0") << QVector<qint64>{-150, -50} << qint64(0) << 2;
}

void TestBusLoad::windowSlides()
{
    QFETCH(QVector<qint64>, frameTimes);
    QFETCH(qint64, readAt);
    QFETCH(int, frames);

    // 111-bit frames on a 1 Mbit/s bus: each is 0.0111 % of a second.
    can::BusLoad load(1000000);
    for (qint64 t : frameTimes)
        QCOMPARE(load.add(0x52E, false, false, 8, bytesOf(kNoStuffData), t), 111);

    QCOMPARE(load.framesPerSecond(readAt), double(frames));
    QCOMPARE(load.bitsInWindow(readAt), quint64(111 * frames));
    QVERIFY(std::abs(load.percent(readAt) - 0.0111 * frames) < 1e-9);
}

void TestBusLoad::noLoadWithoutTrafficOrBitRate()
{
    can::BusLoad idle(500000);
    for (qint64 t : {0, 100, 1000, 123456})
        QCOMPARE(idle.percent(t), 0.0);
    QCOMPARE(idle.framesPerSecond(1000), 0.0);

    // Traffic with no bit rate yet: frames are counted, the load reads 0, not inf or NaN.
    can::BusLoad unknownRate;
    for (qint64 t = 0; t < 1000; t += 10)
        unknownRate.add(0x100, false, false, 8, bytesOf(kCountingData), t);
    QCOMPARE(unknownRate.percent(1000), 0.0);
    QCOMPARE(unknownRate.framesPerSecond(1000), 100.0);
    unknownRate.setBitRate(250000);
    QVERIFY(std::abs(unknownRate.percent(1000) - 100 * 114 * 100.0 / 250000) < 1e-9);

    // Closing the bus: clear() forgets the traffic, a rate of 0 reads as none.
    can::BusLoad closing(250000);
    for (qint64 t = 0; t < 1000; t += 10)
        closing.add(0x100, false, false, 8, bytesOf(kCountingData), t);
    QVERIFY(closing.percent(1000) > 0.0);
    closing.setBitRate(0);
    QCOMPARE(closing.percent(1000), 0.0);
    closing.setBitRate(250000);
    closing.clear();
    QCOMPARE(closing.percent(1000), 0.0);
    QCOMPARE(closing.framesPerSecond(1000), 0.0);
    QCOMPARE(closing.bitsInWindow(1000), quint64(0));
}

PAVEX_TEST_MAIN(TestBusLoad)
#include "tst_busload.moc"
