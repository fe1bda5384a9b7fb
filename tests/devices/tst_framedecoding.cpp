// Data frames of the pressure module, temperature module and IMU: fields, scaling, completion.

#include "support/TestSupport.h"

#include "DeviceFactory.h"

#include <cmath>

namespace {

// Every value starts here, so a frame that writes the wrong field shows.
constexpr double kUntouched = 123.25;

using Changes = QVector<QPair<int, double>>;

QVector<double> expectState(int size, const Changes &changes)
{
    QVector<double> v(size, kUntouched);
    for (const auto &c : changes)
        v[c.first] = c.second;
    return v;
}

// Four consecutive values starting at `first`.
Changes four(int first, double a, double b, double c, double d)
{
    return {{first, a}, {first + 1, b}, {first + 2, c}, {first + 3, d}};
}

QByteArray frame(const char *hex)
{
    const QByteArray b = QByteArray::fromHex(hex);
    Q_ASSERT(b.size() == 8);
    return b;
}

const quint8 *bytes(const QByteArray &b)
{
    return reinterpret_cast<const quint8 *>(b.constData());
}

// Fails with the index and both values of the first difference.
#define COMPARE_STATE(actual, expected)                                                       \
    do {                                                                                      \
        const QVector<double> a_ = (actual);                                                  \
        const QVector<double> e_ = (expected);                                                \
        QCOMPARE(a_.size(), e_.size());                                                       \
        for (int i_ = 0; i_ < e_.size(); ++i_) {                                              \
            const bool same_ = std::fabs(a_[i_] - e_[i_]) <= 1e-9 * qMax(1.0, std::fabs(e_[i_])); \
            QVERIFY2(same_, qPrintable(QStringLiteral("value %1 is %2, expected %3")          \
                                           .arg(i_)                                           \
                                           .arg(a_[i_], 0, 'g', 12)                           \
                                           .arg(e_[i_], 0, 'g', 12)));                        \
        }                                                                                     \
    } while (false)

// Pressure module state: pressure 0..7, voltage 8..15, battery 16, temperature 17.
enum { P = 0, V = 8, Battery = 16, BaroTemp = 17, BaroSize = 18 };

void fillUntouched(Baro &b)
{
    for (int i = 0; i < 8; ++i)
        b.pressure[i] = b.voltage[i] = kUntouched;
    b.batteryVoltage = b.boardTemperature = kUntouched;
}

QVector<double> state(const Baro &b)
{
    QVector<double> v;
    for (double x : b.pressure)
        v << x;
    for (double x : b.voltage)
        v << x;
    v << b.batteryVoltage << b.boardTemperature;
    return v;
}

// Temperature module state: channels 0..7, board temperature 8, battery 9.
enum { KvTemp = 8, KvBattery = 9, KvSize = 10 };

void fillUntouched(KV8 &k)
{
    for (double &c : k.channels)
        c = kUntouched;
    k.boardTemperature = k.batteryVoltage = kUntouched;
}

QVector<double> state(const KV8 &k)
{
    QVector<double> v;
    for (double x : k.channels)
        v << x;
    v << k.boardTemperature << k.batteryVoltage;
    return v;
}

// IMU state: accelerations 0..2, rates 3..5.
enum { Acc = 0, Rates = 3, ImuSize = 6 };

void fillUntouched(IMU &m)
{
    for (int i = 0; i < 3; ++i)
        m.accelerations[i] = m.rates[i] = kUntouched;
}

QVector<double> state(const IMU &m)
{
    QVector<double> v;
    for (double x : m.accelerations)
        v << x;
    for (double x : m.rates)
        v << x;
    return v;
}

} // namespace

class tst_FrameDecoding : public QObject
{
    Q_OBJECT

private slots:
    void baro_data();
    void baro();
    void kv8_data();
    void kv8();
    void imu_data();
    void imu();
    void decodingStaysInsideEightBytes();
    void transmitPeriodMs_data();
    void transmitPeriodMs();
};

void tst_FrameDecoding::baro_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QVector<double>>("expected");

    const quint32 B = 0x100;
    // Signed pairs: ff38 = -200, 03e8 = 1000, 8000 = -32768, 7fff = 32767.
    const QByteArray pairs = frame("ff3803e880007fff");
    const Changes none;
    auto row = [](const char *name, int mode, quint32 id, const QByteArray &d, bool complete,
                  const Changes &changes) {
        QTest::newRow(name) << mode << id << d << complete << expectState(BaroSize, changes);
    };

    row("pressure mode, B: pressures 1-4", 0, B, pairs, false, four(P, -0.2, 1.0, -32.768, 32.767));
    row("pressure mode, B+1: pressures 5-8, complete", 0, B + 1, pairs, true,
        four(P + 4, -0.2, 1.0, -32.768, 32.767));
    row("voltage mode, B: voltages 1-4", 1, B, pairs, false, four(V, -0.2, 1.0, -32.768, 32.767));
    row("voltage mode, B+1: voltages 5-8, complete", 1, B + 1, pairs, true,
        four(V + 4, -0.2, 1.0, -32.768, 32.767));
    row("both mode, B: pressures 1-4", 2, B, pairs, false, four(P, -0.2, 1.0, -32.768, 32.767));
    row("both mode, B+1: pressures 5-8, not complete", 2, B + 1, pairs, false,
        four(P + 4, -0.2, 1.0, -32.768, 32.767));
    row("both mode, B+3: voltages 1-4", 2, B + 3, pairs, false,
        four(V, -0.2, 1.0, -32.768, 32.767));
    row("both mode, B+4: voltages 5-8, complete", 2, B + 4, pairs, true,
        four(V + 4, -0.2, 1.0, -32.768, 32.767));
    row("pressure mode, B+3 still writes voltages", 0, B + 3, pairs, false,
        four(V, -0.2, 1.0, -32.768, 32.767));
    row("voltage mode, B+4 still completes", 1, B + 4, pairs, true,
        four(V + 4, -0.2, 1.0, -32.768, 32.767));
    // ff38 = -200 mV of supply, ff9c = -100 tenths of a degree.
    row("B+2: supply and temperature", 0, B + 2, frame("ff38ff9c11111111"), false,
        {{Battery, -0.2}, {BaroTemp, -10.0}});
    row("both mode, B+2: supply and temperature", 2, B + 2, frame("30390190ffffffff"), false,
        {{Battery, 12.345}, {BaroTemp, 40.0}});
    row("B+5 ignored", 2, B + 5, pairs, false, none);
    row("below base ignored", 2, B - 1, pairs, false, none);
    row("unknown mode, B ignored", 3, B, pairs, false, none);
    row("unknown mode, B+1 ignored", 3, B + 1, pairs, false, none);
    row("extended id far above ignored", 0, 0x10000100, pairs, false, none);
}

void tst_FrameDecoding::baro()
{
    QFETCH(int, canMode);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(bool, complete);
    QFETCH(QVector<double>, expected);

    Baro b;
    b.canId = 0x100;
    b.canMode = quint8(canMode);
    fillUntouched(b);
    QCOMPARE(b.decodeFrame(id, bytes(data)), complete);
    COMPARE_STATE(state(b), expected);
}

void tst_FrameDecoding::kv8_data()
{
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QVector<double>>("expected");

    const quint32 B = 0x0F0;
    const Changes none;
    auto row = [](const char *name, int mode, quint32 id, const char *hex, bool complete,
                  const Changes &changes) {
        QTest::newRow(name) << mode << id << frame(hex) << complete
                            << expectState(KvSize, changes);
    };

    // E888 modes: quarter degrees, unsigned, one selector per frame on B.
    // 0190 = 400 -> 100.0; ffff = 65535 -> 16383.75.
    row("E888 selector 0x00: channels 1-2", 0, B, "001122330190ffff", false,
        {{0, 100.0}, {1, 16383.75}});
    row("E888 unknown selector 0x10 reads like 0x00", 1, B, "101122330190ffff", false,
        {{0, 100.0}, {1, 16383.75}});
    row("E888 selector 0x20: channels 3-4", 2, B, "200000000190ff38", false,
        {{2, 100.0}, {3, 16334.0}});
    row("E888 selector 0x40: channels 5-6", 3, B, "4000000000040008", false,
        {{4, 1.0}, {5, 2.0}});
    row("E888 selector 0x60: channel 7, not complete", 0, B, "60ff0190ffffffff", false,
        {{6, 100.0}});
    row("E888 selector 0x80: channel 8, complete", 0, B, "80ffff38ffffffff", true,
        {{7, 16334.0}});
    // 012c = 300 -> 30.0 degrees; 0514 = 1300 -> 13.00 V.
    row("E888 B+1 nibble 0: board temperature", 0, B + 1, "0fffffff012c0514", false,
        {{KvTemp, 30.0}});
    row("E888 B+1 nibble 1: battery", 0, B + 1, "1fffffff012c0514", false,
        {{KvBattery, 13.0}});
    row("E888 B+1 other nibble ignored", 0, B + 1, "2fffffff012c0514", false, none);
    row("E888 B+1 nibble 0x8 ignored", 3, B + 1, "80ffffff012c0514", false, none);

    // Standard modes: four unsigned pairs per frame, tenths of a degree or millivolts.
    row("celsius B: channels 1-4 unsigned", 4, B, "ff3800000100ffff", false,
        {{0, 6533.6}, {1, 0.0}, {2, 25.6}, {3, 6553.5}});
    row("celsius B+1: channels 5-8, complete", 4, B + 1, "ff3800000100ffff", true,
        {{4, 6533.6}, {5, 0.0}, {6, 25.6}, {7, 6553.5}});
    row("millivolts B: channels 1-4", 5, B, "ff3800000100ffff", false,
        {{0, 65336.0}, {1, 0.0}, {2, 256.0}, {3, 65535.0}});
    row("millivolts B+1: channels 5-8, complete", 5, B + 1, "ff3800000100ffff", true,
        {{4, 65336.0}, {5, 0.0}, {6, 256.0}, {7, 65535.0}});
    row("mode above 5 scales like millivolts", 9, B, "0001000200030004", false,
        {{0, 1.0}, {1, 2.0}, {2, 3.0}, {3, 4.0}});

    // Status frame, tagged with the serial number 0x1234.
    // 3039 = 12345 -> 12.345 V; 0d2b = 3371 -> 3371 / 15.55 degrees.
    row("B+2 with own serial", 4, B + 2, "1234ffff30390d2b", false,
        {{KvBattery, 12.345}, {KvTemp, 3371 / 15.55}});
    row("B+2 with own serial in E888 mode", 0, B + 2, "1234000030390d2b", false,
        {{KvBattery, 12.345}, {KvTemp, 3371 / 15.55}});
    row("B+2 with another serial ignored", 4, B + 2, "1235ffff30390d2b", false, none);
    row("B+2 with swapped serial bytes ignored", 5, B + 2, "3412ffff30390d2b", false, none);
    row("B+3 ignored", 5, B + 3, "0001000200030004", false, none);
    row("below base ignored", 5, B - 1, "0001000200030004", false, none);
}

void tst_FrameDecoding::kv8()
{
    QFETCH(int, outputMode);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(bool, complete);
    QFETCH(QVector<double>, expected);

    KV8 k;
    k.canId = 0x0F0;
    k.serialNumber = 0x1234;
    k.outputMode = quint8(outputMode);
    fillUntouched(k);
    QCOMPARE(k.decodeFrame(id, bytes(data)), complete);
    COMPARE_STATE(state(k), expected);
}

void tst_FrameDecoding::imu_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVector<double>>("expected");

    const quint32 B = 0x200;
    const Changes none;
    auto row = [](const char *name, int mode, quint32 id, const char *hex, int result,
                  const Changes &changes) {
        QTest::newRow(name) << mode << id << frame(hex) << result << expectState(ImuSize, changes);
    };

    // Accelerations in thousandths of g; rates in units of 1/2.8, both signed.
    // 03e8 = 1000, ff38 = -200, 8000 = -32768; 001c = 28, ffe4 = -28, 7fff = 32767.
    row("two ids, B: accelerations", 0, B, "03e8ff388000aaaa", 0,
        {{Acc, 1.0}, {Acc + 1, -0.2}, {Acc + 2, -32.768}});
    row("two ids, B+1: rates", 0, B + 1, "001cffe47fffaaaa", 1,
        {{Rates, 10.0}, {Rates + 1, -10.0}, {Rates + 2, 32767 / 2.8}});
    row("two ids, B+2 not used", 0, B + 2, "001cffe47fffaaaa", -1, none);
    row("two ids, below base not used", 0, B - 1, "001cffe47fffaaaa", -1, none);
    row("one id, selector 0: accelerations from byte 2", 1, B, "00ff03e8ff388000", 0,
        {{Acc, 1.0}, {Acc + 1, -0.2}, {Acc + 2, -32.768}});
    row("one id, selector 1: rates from byte 2", 1, B, "01ff001cffe47fff", 1,
        {{Rates, 10.0}, {Rates + 1, -10.0}, {Rates + 2, 32767 / 2.8}});
    row("one id, selector 2 not used", 1, B, "02ff001cffe47fff", -1, none);
    row("one id, identifier not examined", 1, B + 7, "01ff001cffe47fff", 1,
        {{Rates, 10.0}, {Rates + 1, -10.0}, {Rates + 2, 32767 / 2.8}});
    row("unknown mode not used", 2, B, "00ff03e8ff388000", -1, none);
    row("negative mode not used", -1, B, "00ff03e8ff388000", -1, none);
}

void tst_FrameDecoding::imu()
{
    QFETCH(int, canMode);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(int, result);
    QFETCH(QVector<double>, expected);

    IMU m;
    m.canId = 0x200;
    m.canMode = canMode;
    fillUntouched(m);
    QCOMPARE(m.decodeFrame(id, bytes(data)), result);
    COMPARE_STATE(state(m), expected);
}

void tst_FrameDecoding::decodingStaysInsideEightBytes()
{
    // Exactly eight bytes on the heap: a read past them trips the address
    // sanitizer. Every identifier a record owns, every mode and selector.
    std::unique_ptr<quint8[]> data(new quint8[8]);
    const quint16 base = 0x100;
    for (int selector : {0x00, 0x01, 0x10, 0x20, 0x40, 0x60, 0x80, 0xFF}) {
        for (int i = 0; i < 8; ++i)
            data[i] = quint8(i == 0 ? selector : 0xA5);
        for (quint32 id = base - 1; id <= base + 6u; ++id) {
            for (int mode = 0; mode <= 6; ++mode) {
                Baro b;
                b.canId = base;
                b.canMode = quint8(mode);
                const bool baroComplete = b.decodeFrame(id, data.get());
                QVERIFY(!baroComplete || id == base + 1u || id == base + 4u);

                KV8 k;
                k.canId = base;
                k.outputMode = quint8(mode);
                const bool kvComplete = k.decodeFrame(id, data.get());
                QVERIFY(!kvComplete || id == base || id == base + 1u);

                IMU m;
                m.canId = base;
                m.canMode = mode;
                const int r = m.decodeFrame(id, data.get());
                QVERIFY(r >= -1 && r <= 1);
            }
        }
    }

    // No data at all: nothing decoded, nothing changed.
    Baro b;
    b.canId = base;
    fillUntouched(b);
    QCOMPARE(b.decodeFrame(base + 1, nullptr), false);
    COMPARE_STATE(state(b), expectState(BaroSize, {}));
    KV8 k;
    k.canId = base;
    k.outputMode = 4;
    QCOMPARE(k.decodeFrame(base + 1, nullptr), false);
    IMU m;
    m.canId = base;
    QCOMPARE(m.decodeFrame(base, nullptr), -1);
}

void tst_FrameDecoding::transmitPeriodMs_data()
{
    QTest::addColumn<int>("rateIndex");
    QTest::addColumn<int>("periodMs");

    QTest::newRow("0") << 0 << 20;
    QTest::newRow("1") << 1 << 50;
    QTest::newRow("2") << 2 << 100;
    QTest::newRow("3") << 3 << 200;
    QTest::newRow("4") << 4 << 1000;
    QTest::newRow("5") << 5 << 10000;
    QTest::newRow("6") << 6 << 30000;
    QTest::newRow("7") << 7 << 60000;
    QTest::newRow("8") << 8 << 20;
    QTest::newRow("-1") << -1 << 20;
}

void tst_FrameDecoding::transmitPeriodMs()
{
    QFETCH(int, rateIndex);
    QFETCH(int, periodMs);
    QCOMPARE(KV8::transmitPeriodMs(rateIndex), periodMs);
}

PAVEX_TEST_MAIN(tst_FrameDecoding)
#include "tst_framedecoding.moc"
