// Frames the records send, byte for byte on a scripted bus, and the converter's answers.

#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include "DeviceFactory.h"

#include <functional>

namespace {

using Operation = std::function<void(CANControl *)>;

constexpr quint32 kCoolbroSerial = 0x4F52424C;
constexpr quint8 kStandard = 0x00;
constexpr quint8 kExtended = 0x02;

template<typename Record>
Operation onRecord(quint32 serial, void (Record::*op)(CANControl *) const)
{
    return [serial, op](CANControl *c) {
        Record r;
        r.serialNumber = serial;
        (r.*op)(c);
    };
}

Operation converterSettings(quint32 serial, int canIndex, int rsIndex)
{
    return [=](CANControl *c) {
        PXMXU r;
        r.serialNumber = serial;
        r.sendSettings(canIndex, rsIndex, c);
    };
}

Operation bootloaderRequest(quint32 id)
{
    return [id](CANControl *c) { sendBootloaderRequest(id, c); };
}

Operation boardBootloaderRequest(quint32 serial)
{
    return [serial](CANControl *c) {
        CurrentBoard board;
        board.serialNumber = serial;
        sendBootloaderRequest(board.bootloaderRequestId(), c);
    };
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class tst_DeviceSends : public QObject
{
    Q_OBJECT

private slots:
    void framesOnTheBus_data();
    void framesOnTheBus();
    void nothingSentPastTheIdentifierSpace_data();
    void nothingSentPastTheIdentifierSpace();
    void converterAnswers_data();
    void converterAnswers();
};

void tst_DeviceSends::framesOnTheBus_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QList<int>>("open");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<quint8>("type");
    QTest::addColumn<QByteArray>("data");

    const QByteArray boot("Z19DVC5K");
    const QList<int> first{0};

    QTest::newRow("leader light bootloader")
        << onRecord<LeaderLight>(5, &LeaderLight::enterBootloader) << first << 0x10100Bu
        << kExtended << boot;
    QTest::newRow("converter bootloader")
        << onRecord<PXMXU>(5, &PXMXU::enterBootloader) << first << 0x20100Bu << kExtended << boot;
    QTest::newRow("can iso bootloader")
        << onRecord<PXCanIso>(5, &PXCanIso::enterBootloader) << first << 0x30100Bu << kExtended
        << boot;
    QTest::newRow("c7 adapter bootloader")
        << onRecord<PXC7Adapter>(5, &PXC7Adapter::enterBootloader) << first << 0x40100Bu
        << kExtended << boot;
    QTest::newRow("leader light bootloader, serial 0")
        << onRecord<LeaderLight>(0, &LeaderLight::enterBootloader) << first << 0x101001u
        << kExtended << boot;
    QTest::newRow("current board bootloader")
        << boardBootloaderRequest(3) << first << 0x16F81060u << kExtended << boot;
    QTest::newRow("bootloader request on 0x7FF is standard")
        << bootloaderRequest(0x7FF) << first << 0x7FFu << kStandard << boot;
    QTest::newRow("bootloader request on 0x800 is extended")
        << bootloaderRequest(0x800) << first << 0x800u << kExtended << boot;
    QTest::newRow("bootloader request on the last identifier")
        << bootloaderRequest(0x1FFFFFFF) << first << 0x1FFFFFFFu << kExtended << boot;
    QTest::newRow("bootloader request on every open channel")
        << onRecord<LeaderLight>(5, &LeaderLight::enterBootloader) << QList<int>{1, 4}
        << 0x10100Bu << kExtended << boot;

    const QByteArray identify("GETPXID!");
    QTest::newRow("converter identification")
        << onRecord<PXMXU>(5, &PXMXU::requestIdentification) << first << 0x20100Bu << kExtended
        << identify;
    // The adapter need not be open on the first channel.
    QTest::newRow("converter identification, adapter on channel index 3")
        << onRecord<PXMXU>(5, &PXMXU::requestIdentification) << QList<int>{3} << 0x20100Bu
        << kExtended << identify;
    QTest::newRow("converter identification, two channels open")
        << onRecord<PXMXU>(5, &PXMXU::requestIdentification) << QList<int>{0, 2} << 0x20100Bu
        << kExtended << identify;
    // (0x1FFFFFFF - 0x201001) / 2: the last serial whose command identifier fits.
    QTest::newRow("converter identification, last serial that fits")
        << onRecord<PXMXU>(267384831, &PXMXU::requestIdentification) << first << 0x1FFFFFFFu
        << kExtended << identify;

    // "ST", (CAN index << 4) | RS232 index, check byte = NOT of the XOR of the three.
    QTest::newRow("converter settings 2/3")
        << converterSettings(5, 2, 3) << first << 0x20100Bu << kExtended
        << QByteArray::fromHex("535423db");
    QTest::newRow("converter settings 0/1")
        << converterSettings(5, 0, 1) << first << 0x20100Bu << kExtended
        << QByteArray::fromHex("535401f9");
    QTest::newRow("converter settings 3/7, adapter on channel index 5")
        << converterSettings(5, 3, 7) << QList<int>{5} << 0x20100Bu << kExtended
        << QByteArray::fromHex("535437cf");
    QTest::newRow("converter settings truncated to 8 bits")
        << converterSettings(5, 17, 1) << first << 0x20100Bu << kExtended
        << QByteArray::fromHex("535411e9");
}

void tst_DeviceSends::framesOnTheBus()
{
    QFETCH(Operation, operation);
    QFETCH(QList<int>, open);
    QFETCH(quint32, id);
    QFETCH(quint8, type);
    QFETCH(QByteArray, data);

    ScriptedController run(open);
    QVERIFY(run.opened);
    QVERIFY(run.polling);

    operation(&run.controller);
    QVERIFY(run.bus->waitForWritten(open.size()));
    // Room for a stray extra frame to show up.
    QTest::qWait(30);

    const QVector<pcan::ScriptedBackend::Written> written = run.bus->written();
    QCOMPARE(written.size(), open.size());
    QList<int> channels;
    for (const auto &w : written) {
        channels << w.channel;
        QCOMPARE(w.message.ID, id);
        QCOMPARE(w.message.MSGTYPE, type);
        QCOMPARE(int(w.message.LEN), data.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(w.message.DATA), w.message.LEN), data);
    }
    std::sort(channels.begin(), channels.end());
    QCOMPARE(channels, open);
}

void tst_DeviceSends::nothingSentPastTheIdentifierSpace_data()
{
    QTest::addColumn<Operation>("operation");

    // The bus would refuse these, and a refused write ends the connection;
    // identifiers that wrapped around would reach some other module.
    QTest::newRow("bootloader request on 0x20000000") << bootloaderRequest(0x20000000);
    QTest::newRow("bootloader request on 0xFFFFFFFF") << bootloaderRequest(0xFFFFFFFF);
    QTest::newRow("coolbro board bootloader") << boardBootloaderRequest(kCoolbroSerial);
    QTest::newRow("leader light with a wrapping serial")
        << onRecord<LeaderLight>(0x80000000, &LeaderLight::enterBootloader);
    QTest::newRow("c7 adapter past 29 bits")
        << onRecord<PXC7Adapter>(0x10000000, &PXC7Adapter::enterBootloader);
    QTest::newRow("can iso past 29 bits")
        << onRecord<PXCanIso>(0x10000000, &PXCanIso::enterBootloader);
    QTest::newRow("converter bootloader past 29 bits")
        << onRecord<PXMXU>(267384832, &PXMXU::enterBootloader);
    QTest::newRow("converter identification past 29 bits")
        << onRecord<PXMXU>(267384832, &PXMXU::requestIdentification);
    QTest::newRow("converter settings past 29 bits") << converterSettings(0xFFFFFFFF, 1, 1);
}

void tst_DeviceSends::nothingSentPastTheIdentifierSpace()
{
    QFETCH(Operation, operation);

    ScriptedController idle;
    QVERIFY(idle.controller.initialize(0));
    QVERIFY(idle.controller.initialize(7));

    operation(&idle.controller);
    for (int ch = 0; ch < CANControl::kChannelCount; ++ch)
        QCOMPARE(idle.controller.queuedFrames(ch), 0);

    // Without a controller there is nowhere to send; that must not crash either.
    operation(nullptr);
}

void tst_DeviceSends::converterAnswers_data()
{
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("revEBefore");
    QTest::addColumn<int>("eventBefore");
    QTest::addColumn<int>("revE");
    QTest::addColumn<int>("event");

    const quint32 fromModule = 0x201000 + 10;
    QTest::newRow("identified") << 5u << fromModule << QByteArray("PIDPSTC") << 0 << 0 << 1 << 1;
    QTest::newRow("settings accepted")
        << 5u << fromModule << QByteArray("MKXKBBKA") << 1 << 0 << 1 << 2;
    QTest::newRow("settings rejected")
        << 5u << fromModule << QByteArray("FJVDQXTA") << 1 << 0 << 1 << 3;
    QTest::newRow("accepted before identification keeps rev E unknown")
        << 5u << fromModule << QByteArray("MKXKBBKA") << 0 << 0 << 0 << 2;
    QTest::newRow("identification with 8 bytes ignored")
        << 5u << fromModule << QByteArray("PIDPSTC\0", 8) << 0 << 0 << 0 << 0;
    QTest::newRow("accepted with 7 bytes ignored")
        << 5u << fromModule << QByteArray("MKXKBBK") << 1 << 1 << 1 << 1;
    QTest::newRow("one letter off ignored")
        << 5u << fromModule << QByteArray("FJVDQXTB") << 1 << 2 << 1 << 2;
    QTest::newRow("unknown answer keeps a pending event")
        << 5u << fromModule << QByteArray("HELLO!!!") << 1 << 3 << 1 << 3;
    QTest::newRow("on the command identifier ignored")
        << 5u << fromModule + 1 << QByteArray("PIDPSTC") << 0 << 0 << 0 << 0;
    QTest::newRow("another converter's answer ignored")
        << 6u << fromModule << QByteArray("PIDPSTC") << 0 << 0 << 0 << 0;
    QTest::newRow("leader light identifier ignored")
        << 5u << 0x10100Au << QByteArray("PIDPSTC") << 0 << 0 << 0 << 0;
    // 0x201000 + 2 × 0x80000000 wraps to 0x201000 in 32 bits.
    QTest::newRow("serial past 29 bits, wrapped identifier ignored")
        << 0x80000000u << 0x201000u << QByteArray("PIDPSTC") << 0 << 0 << 0 << 0;
}

void tst_DeviceSends::converterAnswers()
{
    QFETCH(quint32, serial);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(int, revEBefore);
    QFETCH(int, eventBefore);
    QFETCH(int, revE);
    QFETCH(int, event);

    PXMXU converter;
    converter.serialNumber = serial;
    converter.revEIdentified = revEBefore;
    converter.pendingEvent = eventBefore;

    // Built as the controller builds a received frame.
    const quint8 len = quint8(data.size());
    quint8 raw[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    memcpy(raw, data.constData(), len);
    const CANMessage frame(id, len, id > 0x7FF ? kExtended : kStandard, raw, 0);

    converter.handleFrame(frame);
    QCOMPARE(converter.revEIdentified, revE);
    QCOMPARE(converter.pendingEvent, event);
}

PAVEX_TEST_MAIN(tst_DeviceSends)
#include "tst_devicesends.moc"
