// Record kinds, their starting state, and which identifiers each kind claims.

#include "support/TestSupport.h"

#include "DeviceFactory.h"

using devicetest::makeDevice;

namespace {
// The serial number a board found through "COOLBRO" gets: the letters "LBRO".
constexpr quint32 kCoolbroSerial = 0x4F52424C;
}

class tst_DeviceIdentity : public QObject
{
    Q_OBJECT

private slots:
    void kindAndStartingState_data();
    void kindAndStartingState();
    void kindSpecificStartingValues();
    void lastSeen();
    void acceptsIdentifier_data();
    void acceptsIdentifier();
    void canIdText_data();
    void canIdText();
};

void tst_DeviceIdentity::kindAndStartingState_data()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<int>("number");

    QTest::newRow("IMU") << DeviceKind::IMU << 1;
    QTest::newRow("KV8") << DeviceKind::KV8 << 2;
    QTest::newRow("Baro") << DeviceKind::Baro << 3;
    QTest::newRow("CurrentBoard") << DeviceKind::CurrentBoard << 4;
    QTest::newRow("LeaderLight") << DeviceKind::LeaderLight << 5;
    QTest::newRow("PXMXU") << DeviceKind::PXMXU << 6;
    QTest::newRow("PXCanIso") << DeviceKind::PXCanIso << 7;
    QTest::newRow("PXC7Adapter") << DeviceKind::PXC7Adapter << 8;
}

void tst_DeviceIdentity::kindAndStartingState()
{
    QFETCH(DeviceKind, kind);
    QFETCH(int, number);

    // Built the way the main window builds them: plain construction, fields later.
    std::unique_ptr<Device> d;
    switch (kind) {
    case DeviceKind::IMU: d.reset(new IMU); break;
    case DeviceKind::KV8: d.reset(new KV8); break;
    case DeviceKind::Baro: d.reset(new Baro); break;
    case DeviceKind::CurrentBoard: d.reset(new CurrentBoard); break;
    case DeviceKind::LeaderLight: d.reset(new LeaderLight); break;
    case DeviceKind::PXMXU: d.reset(new PXMXU); break;
    case DeviceKind::PXCanIso: d.reset(new PXCanIso); break;
    case DeviceKind::PXC7Adapter: d.reset(new PXC7Adapter); break;
    case DeviceKind::None: break;
    }
    QVERIFY(d);
    QCOMPARE(int(d->kind()), number);
    QCOMPARE(d->widget, nullptr);
    QCOMPARE(d->configReceived, false);
    QCOMPARE(d->serialNumber, 0u);
    QCOMPARE(d->bitRateIndex, quint8(0));
    QCOMPARE(d->canId, quint16(0));
    QCOMPARE(d->firmwareVersion, 0.0f);
    QCOMPARE(d->routingSuspended, false);
}

void tst_DeviceIdentity::kindSpecificStartingValues()
{
    // The values that are not zero, and the ones the panels read before any frame.
    CurrentBoard board;
    QCOMPARE(board.transmitRate, quint8(10));
    QCOMPARE(board.sampleBlockTx, quint8(1));
    QCOMPARE(board.adapter, 0);
    QCOMPARE(board.discoveryId, 0u);
    for (float f : board.filters)
        QCOMPARE(f, 0.0f);

    PXMXU converter;
    QCOMPARE(converter.revEIdentified, 0);
    QCOMPARE(converter.pendingEvent, 0);

    IMU imu;
    QCOMPARE(imu.canMode, 0);
    for (quint8 f : imu.filterSettings)
        QCOMPARE(f, quint8(0));

    Baro baro;
    QCOMPARE(baro.canMode, quint8(0));
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(baro.pressure[i], 0.0);
        QCOMPARE(baro.voltage[i], 0.0);
    }

    KV8 kv8;
    QCOMPARE(kv8.outputMode, quint8(0));
    for (double c : kv8.channels)
        QCOMPARE(c, 0.0);
}

void tst_DeviceIdentity::lastSeen()
{
    LeaderLight light;
    light.setLastSeen(12.5);
    QCOMPARE(light.lastSeen(), 12.5);
    light.setLastSeen(3.0);
    QCOMPARE(light.lastSeen(), 3.0);
}

void tst_DeviceIdentity::acceptsIdentifier_data()
{
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<quint32>("discoveryId");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("accepted");

    auto row = [](const char *name, DeviceKind kind, int canId, int mode, quint32 serial,
                  quint32 discoveryId, quint32 id, bool accepted) {
        QTest::newRow(name) << kind << canId << mode << serial << discoveryId << id << accepted;
    };
    const auto B = DeviceKind::Baro;
    const auto K = DeviceKind::KV8;
    const auto I = DeviceKind::IMU;
    const auto C = DeviceKind::CurrentBoard;

    // Pressure module: B..B+2, or B..B+4 when it sends pressures and voltages.
    row("baro pressure below base", B, 0x100, 0, 0, 0, 0x0FF, false);
    row("baro pressure base", B, 0x100, 0, 0, 0, 0x100, true);
    row("baro pressure B+2", B, 0x100, 0, 0, 0, 0x102, true);
    row("baro pressure B+3", B, 0x100, 0, 0, 0, 0x103, false);
    row("baro voltage B+2", B, 0x100, 1, 0, 0, 0x102, true);
    row("baro voltage B+3", B, 0x100, 1, 0, 0, 0x103, false);
    row("baro both B+3", B, 0x100, 2, 0, 0, 0x103, true);
    row("baro both B+4", B, 0x100, 2, 0, 0, 0x104, true);
    row("baro both B+5", B, 0x100, 2, 0, 0, 0x105, false);
    row("baro both below base", B, 0x100, 2, 0, 0, 0x0FF, false);
    row("baro mode 3 B+3", B, 0x100, 3, 0, 0, 0x103, false);
    row("baro top of 11 bits, past it", B, 0x7FE, 2, 0, 0, 0x802, true);
    row("baro top of 11 bits, no wrap to 0", B, 0x7FE, 2, 0, 0, 0x000, false);
    row("baro base 0, no wrap below", B, 0x000, 0, 0, 0, 0xFFFFFFFF, false);

    // Temperature module: one identifier more in the standard modes.
    row("kv8 E888 below base", K, 0x0F0, 0, 0, 0, 0x0EF, false);
    row("kv8 E888 base", K, 0x0F0, 0, 0, 0, 0x0F0, true);
    row("kv8 E888 B+1", K, 0x0F0, 0, 0, 0, 0x0F1, true);
    row("kv8 E888 B+2", K, 0x0F0, 3, 0, 0, 0x0F2, false);
    row("kv8 celsius B+2", K, 0x400, 4, 0, 0, 0x402, true);
    row("kv8 celsius B+3", K, 0x400, 4, 0, 0, 0x403, false);
    row("kv8 millivolts B+2", K, 0x400, 5, 0, 0, 0x402, true);
    row("kv8 millivolts below base", K, 0x400, 5, 0, 0, 0x3FF, false);
    row("kv8 top of 16 bits", K, 0xFFFF, 5, 0, 0, 0x10001, true);

    // IMU: B and B+1 on two identifiers, B alone on one.
    row("imu two ids base", I, 0x200, 0, 0, 0, 0x200, true);
    row("imu two ids B+1", I, 0x200, 0, 0, 0, 0x201, true);
    row("imu two ids B+2", I, 0x200, 0, 0, 0, 0x202, false);
    row("imu two ids below base", I, 0x200, 0, 0, 0, 0x1FF, false);
    row("imu one id base", I, 0x200, 1, 0, 0, 0x200, true);
    row("imu one id B+1", I, 0x200, 1, 0, 0, 0x201, false);

    // Current board: data B, B+1, B+4; its reply identifier; the bootloader pair.
    row("board B", C, 0x300, 0, 10, 0x12, 0x300, true);
    row("board B+1", C, 0x300, 0, 10, 0x12, 0x301, true);
    row("board B+2", C, 0x300, 0, 10, 0x12, 0x302, false);
    row("board B+3", C, 0x300, 0, 10, 0x12, 0x303, false);
    row("board B+4", C, 0x300, 0, 10, 0x12, 0x304, true);
    row("board B+5", C, 0x300, 0, 10, 0x12, 0x305, false);
    row("board unknown adapter, discovery id", C, 0x300, 0, 10, 0x12, 0x012, true);
    row("board unknown adapter, discovery id + 1", C, 0x300, 0, 10, 0x12, 0x013, false);
    row("board bootloader answer", C, 0x300, 0, 10, 0x12, 0x16F81000 + 32 * 10 + 1, true);
    row("board bootloader request id", C, 0x300, 0, 10, 0x12, 0x16F81000 + 32 * 10, false);
    row("board standard reply id", C, 0x300, 1, 10, 0x12, 0x131000 + 20, true);
    row("board standard command id", C, 0x300, 1, 10, 0x12, 0x131000 + 21, false);
    row("board standard, discovery id no longer", C, 0x300, 1, 10, 0x12, 0x012, false);
    row("board S550 reply id", C, 0x300, 2, 10, 0x12, 0x231000 + 20, true);
    row("board S550, standard id", C, 0x300, 2, 10, 0x12, 0x131000 + 20, false);
    row("board announced extended", C, 0x300, 0, 10, 0x1ABCDE0, 0x1ABCDE0, true);
    // A board found through "COOLBRO" has a serial number that puts its
    // serial-based identifiers past 29 bits; their 32-bit wrap-arounds land on
    // ordinary identifiers that must not be claimed.
    row("coolbro bootloader answer wrapped", C, 0x300, 0, kCoolbroSerial, 0x12,
        quint32(0x16F81001u + 32u * kCoolbroSerial), false);
    row("coolbro standard reply past 29 bits", C, 0x300, 1, kCoolbroSerial, 0x12,
        quint32(0x131000u + 2u * kCoolbroSerial), false);
    row("coolbro discovery id", C, 0x300, 0, kCoolbroSerial, 0x12, 0x012, true);

    // Headless kinds: base + 2 × serial and the identifier after it.
    struct Headless { const char *name; DeviceKind kind; quint32 base; };
    const Headless headless[] = {
        {"leader light", DeviceKind::LeaderLight, 0x101000},
        {"converter", DeviceKind::PXMXU, 0x201000},
        {"can iso", DeviceKind::PXCanIso, 0x301000},
        {"c7 adapter", DeviceKind::PXC7Adapter, 0x401000},
    };
    for (const Headless &h : headless) {
        auto name = [&h](const char *what) {
            return QByteArray(h.name).append(' ').append(what);
        };
        row(name("from module").constData(), h.kind, 0, 0, 5, 0, h.base + 10, true);
        row(name("to module").constData(), h.kind, 0, 0, 5, 0, h.base + 11, true);
        row(name("next serial").constData(), h.kind, 0, 0, 5, 0, h.base + 12, false);
        row(name("previous serial").constData(), h.kind, 0, 0, 5, 0, h.base + 9, false);
        row(name("serial 0").constData(), h.kind, 0, 0, 0, 0, h.base, true);
        // 2 × 0x80000000 wraps to 0 in 32 bits.
        row(name("huge serial, wrapped").constData(), h.kind, 0, 0, 0x80000000u, 0, h.base,
            false);
        // The last serial whose pair still fits in 29 bits.
        const quint32 topSerial = (0x1FFFFFFFu - h.base - 1) / 2;
        row(name("top of 29 bits").constData(), h.kind, 0, 0, topSerial, 0,
            h.base + 1 + 2 * topSerial, true);
        row(name("past 29 bits").constData(), h.kind, 0, 0, topSerial + 1, 0,
            h.base + 2 * (topSerial + 1), false);
    }
    row("leader light ignores converter ids", DeviceKind::LeaderLight, 0, 0, 5, 0,
        0x201000 + 10, false);
    row("converter ignores leader light ids", DeviceKind::PXMXU, 0, 0, 5, 0, 0x101000 + 10, false);
    row("headless ignores its serial alone", DeviceKind::PXCanIso, 0, 0, 5, 0, 5, false);
}

void tst_DeviceIdentity::acceptsIdentifier()
{
    QFETCH(DeviceKind, kind);
    QFETCH(int, canId);
    QFETCH(int, mode);
    QFETCH(quint32, serial);
    QFETCH(quint32, discoveryId);
    QFETCH(quint32, id);
    QFETCH(bool, accepted);

    auto d = makeDevice(kind, quint16(canId), mode, serial);
    if (auto *board = dynamic_cast<CurrentBoard *>(d.get()))
        board->discoveryId = discoveryId;
    QCOMPARE(d->acceptsIdentifier(id), accepted);
}

void tst_DeviceIdentity::canIdText_data()
{
    QTest::addColumn<int>("canId");
    QTest::addColumn<QString>("text");

    QTest::newRow("0x470") << 0x470 << "0x470";
    QTest::newRow("0x12") << 0x12 << "0x12";
    QTest::newRow("zero") << 0 << "0x0";
    QTest::newRow("lower case") << 0xABC << "0xabc";
    QTest::newRow("16 bits") << 0xFFFF << "0xffff";
}

void tst_DeviceIdentity::canIdText()
{
    QFETCH(int, canId);
    QFETCH(QString, text);

    Baro baro;
    baro.canId = quint16(canId);
    QCOMPARE(baro.canIdText(), text);
}

PAVEX_TEST_MAIN(tst_DeviceIdentity)
#include "tst_deviceidentity.moc"
