// The family table and the measuring modules' own frames, byte for byte: discovery
// requests and replies, announcements, configuration and bit-rate commands.

#include "devices/Baro.h"
#include "devices/IMU.h"
#include "devices/KV8.h"
#include "devices/ModuleFamily.h"
#include "support/TestSupport.h"

#include "can/CANMessage.h"

#include <QSet>

namespace {

CANMessage frameOf(quint32 id, const QByteArray &bytes)
{
    CANMessage m = CANMessage::make(id);
    m.setData(reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size());
    return m;
}

QByteArray bytesOf(const CANMessage &m)
{
    return QByteArray(reinterpret_cast<const char *>(m.data), 8);
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

class TestModuleFamilies : public QObject
{
    Q_OBJECT

private slots:
    void firmwareCodes_data();
    void firmwareCodes();
    void tableHasNoTwins();
    void announcements_data();
    void announcements();
    void discoveryRequests_data();
    void discoveryRequests();

    void baroReply_data();
    void baroReply();
    void imuReply();
    void imuConfigurationHalves_data();
    void imuConfigurationHalves();
    void kv8Reply_data();
    void kv8Reply();

    void commands_data();
    void commands();
};

void TestModuleFamilies::firmwareCodes_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    // The numbers as packages and bootloader hellos carry them (little-endian on the
    // wire, so "KOLL" arrives as the bytes "LLOK").
    QTest::newRow("current board") << quint32(0x43555242) << 1 << "Pavex 6 Channel Current Sensing Device";
    QTest::newRow("S550") << quint32(0x53353530) << 2 << "S550 Mustang Adapter";
    QTest::newRow("leader light") << quint32(0x4B4F4C4C) << 3 << "Kora Leader Light";
    QTest::newRow("converter") << quint32(0x504D5855) << 4 << "PX MXU";
    QTest::newRow("CAN isolation") << quint32(0x50584349) << 5 << "PX Can Isolation";
    QTest::newRow("C7 adapter") << quint32(0x43374144) << 6 << "C7 Adapter";
}

void TestModuleFamilies::firmwareCodes()
{
    QFETCH(quint32, code);
    QFETCH(int, type);
    QFETCH(QString, name);
    const ModuleFamily *family = families::byFirmwareCode(code);
    QVERIFY(family);
    QCOMPARE(family->firmwareType, type);
    QCOMPARE(QString::fromLatin1(family->firmwareName), name);
    QCOMPARE(families::byFirmwareType(type), family);
    // The same letters in the other order are no module's code.
    QVERIFY(!families::byFirmwareCode(qbswap(code)));
}

void TestModuleFamilies::tableHasNoTwins()
{
    // Two rows claiming one code, type, announcement or reply would send a module's
    // frames to the wrong family.
    QSet<quint32> codes, replies;
    QSet<int> types;
    QSet<QByteArray> words;
    for (const ModuleFamily &f : families::all()) {
        if (f.firmwareCode) {
            QVERIFY(!codes.contains(f.firmwareCode));
            codes.insert(f.firmwareCode);
            QVERIFY(!types.contains(f.firmwareType));
            types.insert(f.firmwareType);
        }
        if (f.announcement) {
            QVERIFY(!words.contains(f.announcement));
            words.insert(f.announcement);
            QCOMPARE(int(qstrlen(f.announcement)), 3);
        }
        if (f.discoveryReplyId) {
            QVERIFY(!replies.contains(f.discoveryReplyId));
            replies.insert(f.discoveryReplyId);
        }
        QVERIFY(families::byKind(f.kind));
    }
    QCOMPARE(types.size(), 6);
    QVERIFY(!families::byKind(DeviceKind::None));
    QVERIFY(!families::byFirmwareType(0));
    QVERIFY(!families::byFirmwareType(7));
}

void TestModuleFamilies::announcements_data()
{
    QTest::addColumn<QByteArray>("bytes"); // seven bytes; the check byte is added
    QTest::addColumn<bool>("goodCheck");
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint32>("serial");
    QTest::newRow("leader light") << QByteArray("KOL") + hex("e1150000") << true << int(DeviceKind::LeaderLight) << quint32(5601);
    QTest::newRow("converter") << QByteArray("PMX") + hex("2d1a0000") << true << int(DeviceKind::PXMXU) << quint32(6701);
    QTest::newRow("CAN isolation") << QByteArray("PCI") + hex("781e0000") << true << int(DeviceKind::PXCanIso) << quint32(7800);
    QTest::newRow("C7 adapter") << QByteArray("C7A") + hex("c5220000") << true << int(DeviceKind::PXC7Adapter) << quint32(8901);
    QTest::newRow("current board") << QByteArray("CUR") + hex("95110000") << true << int(DeviceKind::CurrentBoard) << quint32(4501);
    QTest::newRow("largest serial") << QByteArray("KOL") + hex("ffffffff") << true << int(DeviceKind::LeaderLight) << quint32(0xFFFFFFFF);
    QTest::newRow("bad check byte") << QByteArray("KOL") + hex("e1150000") << false << int(DeviceKind::None) << quint32(5601);
    QTest::newRow("unknown letters") << QByteArray("XYZ") + hex("e1150000") << true << int(DeviceKind::None) << quint32(5601);
    QTest::newRow("lower case") << QByteArray("kol") + hex("e1150000") << true << int(DeviceKind::None) << quint32(5601);
}

void TestModuleFamilies::announcements()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, goodCheck);
    QFETCH(int, kind);
    QFETCH(quint32, serial);
    CANMessage m = frameOf(0x101000, bytes);
    m.setChecksum();
    if (!goodCheck)
        m.data[7] ^= 0x01;
    const ModuleFamily *family = families::byAnnouncement(m);
    QCOMPARE(family ? int(family->kind) : int(DeviceKind::None), kind);
    QCOMPARE(families::announcedSerial(m), serial);
}

void TestModuleFamilies::discoveryRequests_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint16>("key");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("IMU") << int(DeviceKind::IMU) << quint16(0x3A2F) << quint32(0x006) << QByteArray("IMUDIS\x3A\x2F", 8);
    QTest::newRow("temperature") << int(DeviceKind::KV8) << quint16(0x3E0E) << quint32(0x009) << QByteArray("PXKV8D\x3E\x0E", 8);
    QTest::newRow("pressure") << int(DeviceKind::Baro) << quint16(0x8C01) << quint32(0x006) << QByteArray("BARODS\x8C\x01", 8);
    // Seven letters and a check byte: NOT of the XOR of the letters.
    char check = 0;
    for (char c : QByteArray("HELOBRO"))
        check = char(check ^ c);
    QTest::newRow("current board") << int(DeviceKind::CurrentBoard) << quint16(0x1234) << quint32(0x00A)
                                   << QByteArray("HELOBRO") + char(~check);
}

void TestModuleFamilies::discoveryRequests()
{
    QFETCH(int, kind);
    QFETCH(quint16, key);
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    const ModuleFamily *family = families::byKind(DeviceKind(kind));
    QVERIFY(family);
    const CANMessage m = families::discoveryRequest(*family, key);
    QCOMPARE(m.id, id);
    QCOMPARE(int(m.length), 8);
    QVERIFY(!m.extended);
    QCOMPARE(bytesOf(m), bytes);
}

void TestModuleFamilies::baroReply_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("namesModule");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("flag");
    // id 0x430, rate 3, mode both (2), flag 1: 0b1_10_011 = 0x33; version 2.05; serial 1201.
    QTest::newRow("typical") << hex("043033cd04b18c01") << true << true << 3 << 2 << 1;
    QTest::newRow("version 1.51 exactly") << hex("0430009704b18c01") << true << true << 0 << 0 << 0;
    QTest::newRow("version 1.50") << hex("0430009604b18c01") << false << true << 0 << 0 << 0;
    QTest::newRow("all zero") << hex("000000ff00008c01") << true << false << 0 << 0 << 0;
    QTest::newRow("every bit set") << hex("ffffffffffff8c01") << true << true << 7 << 3 << 1;
}

void TestModuleFamilies::baroReply()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, supported);
    QFETCH(bool, namesModule);
    QFETCH(int, rate);
    QFETCH(int, mode);
    QFETCH(int, flag);
    const CANMessage m = frameOf(Baro::kDiscoveryReplyId, bytes);
    const Baro::Reply reply = Baro::readReply(m);
    QCOMPARE(Baro::isSupported(reply), supported);
    QCOMPARE(Baro::namesModule(reply), namesModule);
    QCOMPARE(families::replyKey(m), quint16(0x8C01));
    Baro record;
    record.takeReply(reply);
    QCOMPARE(record.canId, quint16(quint8(bytes[0]) << 8 | quint8(bytes[1])));
    QCOMPARE(record.serialNumber, quint32(quint8(bytes[4]) << 8 | quint8(bytes[5])));
    QCOMPARE(int(record.transmitRateIndex), rate);
    QCOMPARE(int(record.canMode), mode);
    QCOMPARE(int(record.configFlag), flag);
    QCOMPARE(record.firmwareVersion, float(quint8(bytes[3]) / 100.0));
}

void TestModuleFamilies::imuReply()
{
    // id 0x470, gyro 500 (1) accel 8 g (2), one identifier (1): 0b1_01_10 = 0x16;
    // serial 2301 at bytes 3-4, version 2.10 in byte 5.
    const CANMessage m = frameOf(IMU::kDiscoveryReplyId, hex("04701608fdd23a2f"));
    const IMU::Reply reply = IMU::readReply(m);
    QVERIFY(IMU::isSupported(reply));
    IMU record;
    record.takeReply(reply);
    QCOMPARE(record.canId, quint16(0x470));
    QCOMPARE(record.serialNumber, quint32(2301));
    QCOMPARE(record.accelRange, 2);
    QCOMPARE(record.gyroRange, 1);
    QCOMPARE(record.canMode, 1);
    QCOMPARE(record.firmwareVersion, float(210 / 100.0));
    QVERIFY(!IMU::isSupported(IMU::readReply(frameOf(0x007, hex("04701608fdc73a2f")))));
}

void TestModuleFamilies::imuConfigurationHalves_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("known");
    QTest::newRow("lateral and gyro, then the rest") << hex("00645a08fd003a2f") << hex("0164960008fd3a2f") << true;
    QTest::newRow("the rest first") << hex("0164960008fd3a2f") << hex("00645a08fd003a2f") << true;
    QTest::newRow("unknown part") << hex("02645a08fd003a2f") << hex("ff64960008fd3a2f") << false;
}

void TestModuleFamilies::imuConfigurationHalves()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, known);
    IMU record;
    for (const QByteArray &half : {first, second}) {
        const CANMessage m = frameOf(IMU::kConfigurationReplyId, half);
        quint16 serial = 0;
        QCOMPARE(IMU::configurationSerial(m, &serial), known);
        if (!known)
            continue;
        QCOMPARE(serial, quint16(2301));
        QCOMPARE(record.takeConfiguration(m), m.data[0] == 1);
    }
    if (!known)
        return;
    QVERIFY(record.configReceived);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(record.filterSettings), 4), hex("6464965a"));
}

void TestModuleFamilies::kv8Reply_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("mode");
    QTest::newRow("standard Celsius") << hex("04a004a00d493e0e") << true << 0x4A0 << 4;
    QTest::newRow("E888 on f4") << hex("04a001a00d493e0e") << true << 0x0F4 << 1;
    QTest::newRow("E888 on fc") << hex("04a003a00d493e0e") << true << 0x0FC << 3;
    QTest::newRow("version 1.47 exactly") << hex("04a005930d493e0e") << true << 0x4A0 << 5;
    QTest::newRow("version 1.46") << hex("04a005920d493e0e") << false << 0x4A0 << 5;
}

void TestModuleFamilies::kv8Reply()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, supported);
    QFETCH(int, canId);
    QFETCH(int, mode);
    const KV8::Reply reply = KV8::readReply(frameOf(KV8::kDiscoveryReplyId, bytes));
    QCOMPARE(KV8::isSupported(reply), supported);
    KV8 record;
    record.takeReply(reply);
    QCOMPARE(int(record.canId), canId);
    QCOMPARE(int(record.outputMode), mode);
    QCOMPARE(record.serialNumber, quint32(3401));
}

void TestModuleFamilies::commands_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    Baro baro;
    baro.serialNumber = 0x104B1; // only the low 16 bits travel
    baro.canId = 0x440;
    baro.canMode = Baro::BothMode;
    baro.transmitRateIndex = 3;
    baro.configFlag = 1;
    const CANMessage baroConfig = baro.configurationCommand(0x8C01);
    QTest::newRow("pressure configuration") << baroConfig.id << bytesOf(baroConfig) << hex("04401304b1018c01");

    IMU imu;
    imu.serialNumber = 2301;
    imu.canId = 0x471;
    imu.canMode = IMU::OneIdentifier;
    imu.gyroRange = 2;
    imu.accelRange = 3;
    const quint8 filters[4] = {100, 110, 150, 90};
    std::copy(std::begin(filters), std::end(filters), imu.filterSettings);
    const CANMessage ranges = imu.rangesCommand(0x3A2F);
    const CANMessage imuFilters = imu.filtersCommand(0x3A2F);
    const CANMessage zero = imu.zeroCommand(0x3A2F);
    QTest::newRow("IMU ranges") << ranges.id << bytesOf(ranges) << hex("04711b08fdff3a2f");
    QTest::newRow("IMU filters") << imuFilters.id << bytesOf(imuFilters) << hex("646e965a08fd3a2f");
    QTest::newRow("IMU zero") << zero.id << bytesOf(zero) << hex("00020408fd063a2f");

    KV8 kv8;
    kv8.serialNumber = 3401;
    kv8.canId = 0x4A8;
    kv8.outputMode = KV8::StandardMillivolts;
    const CANMessage kv8Config = kv8.configurationCommand(1000);
    QTest::newRow("temperature configuration") << kv8Config.id << bytesOf(kv8Config) << hex("03e80d490504a800");

    const CANMessage rate = bitRateCommand(0x011, 2, 0x3E0E);
    QTest::newRow("bit rate") << rate.id << bytesOf(rate) << (QByteArray("CANSP") + hex("023e0e"));
}

void TestModuleFamilies::commands()
{
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    static const QMap<QString, quint32> ids = {
        {"pressure configuration", Baro::kConfigurationId}, {"IMU ranges", IMU::kCommandId},
        {"IMU filters", IMU::kFilterId},                    {"IMU zero", IMU::kCommandId},
        {"temperature configuration", KV8::kConfigurationId}, {"bit rate", 0x011},
    };
    QCOMPARE(id, ids.value(QString::fromLatin1(QTest::currentDataTag())));
    QCOMPARE(bytes.toHex(), expected.toHex());
}

PAVEX_TEST_MAIN(TestModuleFamilies)
#include "tst_modulefamilies.moc"
