// The frame value type: construction from driver records, check byte, text
// matching and identifier formatting.

#include "can/CANMessage.h"
#include "support/TestSupport.h"

#include <QApplication>

class TestCanMessage : public QObject
{
    Q_OBJECT

private slots:
    void fromRecord_data();
    void fromRecord();
    void make_data();
    void make();
    void checksum_data();
    void checksum();
    void checksumOnInvalidLength();
    void startsWith_data();
    void startsWith();
    void idString_data();
    void idString();
    void setData();
};

void TestCanMessage::fromRecord_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint8>("len");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<quint8>("length");
    QTest::addColumn<QByteArray>("data");

    const QByteArray full("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    QTest::newRow("standard") << quint8(0) << quint8(8) << false << quint8(8) << full;
    QTest::newRow("extended") << quint8(2) << quint8(8) << true << quint8(8) << full;
    QTest::newRow("remote") << quint8(1) << quint8(8) << false << quint8(8) << full;
    QTest::newRow("extended remote") << quint8(3) << quint8(8) << false << quint8(8) << full;
    QTest::newRow("status") << quint8(0x80) << quint8(8) << false << quint8(8) << full;
    // A short frame must not carry the rest of the driver's record.
    QTest::newRow("length 3 clears tail")
        << quint8(0) << quint8(3) << false << quint8(3)
        << QByteArray("\x11\x22\x33\x00\x00\x00\x00\x00", 8);
    QTest::newRow("length 1") << quint8(2) << quint8(1) << true << quint8(1)
                              << QByteArray("\x11\x00\x00\x00\x00\x00\x00\x00", 8);
    QTest::newRow("length 9 is invalid") << quint8(0) << quint8(9) << false << quint8(0)
                                         << QByteArray(8, '\0');
    QTest::newRow("length 0") << quint8(0) << quint8(0) << false << quint8(0) << QByteArray(8, '\0');
    QTest::newRow("length 255") << quint8(2) << quint8(255) << true << quint8(0) << QByteArray(8, '\0');
}

void TestCanMessage::fromRecord()
{
    QFETCH(quint8, type);
    QFETCH(quint8, len);
    QFETCH(bool, extended);
    QFETCH(quint8, length);
    QFETCH(QByteArray, data);

    const quint8 raw[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const CANMessage m(0x123, len, type, raw, 1500);
    QCOMPARE(m.id, quint32(0x123));
    QCOMPARE(m.extended, extended);
    QCOMPARE(m.length, length);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(m.data), 8), data);
    QCOMPARE(m.timestamp, 1.5f);
}

void TestCanMessage::make_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::newRow("0") << quint32(0) << false;
    QTest::newRow("0x7FF") << quint32(0x7FF) << false;
    QTest::newRow("0x800") << quint32(0x800) << true;
    QTest::newRow("0x1FFFFFFF") << quint32(0x1FFFFFFF) << true;
}

void TestCanMessage::make()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    const CANMessage m = CANMessage::make(id);
    QCOMPARE(m.id, id);
    QCOMPARE(m.length, quint8(8));
    QCOMPARE(m.extended, extended);
}

void TestCanMessage::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint8>("length");
    QTest::addColumn<quint8>("check");

    QTest::newRow("HELOBRO") << QByteArray("HELOBRO") << quint8(8) << quint8(0xAE);
    QTest::newRow("length 1") << QByteArray() << quint8(1) << quint8(0xFF);
    QTest::newRow("length 3") << QByteArray("\x0F\xF0", 2) << quint8(3) << quint8(0x00);
}

void TestCanMessage::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint8, length);
    QFETCH(quint8, check);

    CANMessage m = CANMessage::make(0x00A);
    std::fill(std::begin(m.data), std::end(m.data), 0x5A);
    m.length = length;
    m.setData(reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size());
    m.setChecksum();
    QCOMPARE(m.data[length - 1], check);
    QVERIFY(m.checksumOk());
    // Bytes after the check byte are not part of it.
    if (length < 8)
        QCOMPARE(m.data[length], quint8(0x5A));
    m.data[0] ^= 0x01;
    if (length > 1)
        QVERIFY(!m.checksumOk());
}

void TestCanMessage::checksumOnInvalidLength()
{
    const quint8 raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CANMessage nine(0x10, 9, 0, raw, 0);
    QCOMPARE(nine.length, quint8(0));
    QVERIFY(!nine.checksumOk());
    nine.setChecksum(); // no check byte to write, and nothing written anywhere
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(nine.data), 8), QByteArray(8, '\0'));

    CANMessage tooLong = CANMessage::make(0x10);
    tooLong.length = 12;
    tooLong.setChecksum();
    QVERIFY(!tooLong.checksumOk());
}

void TestCanMessage::startsWith_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");

    QTest::newRow("prefix") << QByteArray("HELOBRO\xAE") << 0 << "HELO" << true;
    QTest::newRow("whole 8") << QByteArray("FLSHDATA") << 0 << "FLSHDATA" << true;
    QTest::newRow("case") << QByteArray("HELOBRO") << 0 << "helo" << false;
    QTest::newRow("stops at zero") << QByteArray("ACK\0S550", 8) << 0 << "ACKS" << false;
    QTest::newRow("zero after text") << QByteArray("ACK\0S550", 8) << 0 << "ACK" << true;
    QTest::newRow("offset") << QByteArray("\x01\x02KOL\0\0\0", 8) << 2 << "KOL" << true;
    QTest::newRow("offset 7") << QByteArray("1234567X") << 7 << "X" << true;
    QTest::newRow("offset 8") << QByteArray("12345678") << 8 << "" << false;
    QTest::newRow("negative offset") << QByteArray("12345678") << -1 << "1" << false;
    QTest::newRow("empty text") << QByteArray(8, '\0') << 0 << "" << true;
}

void TestCanMessage::startsWith()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QFETCH(bool, result);

    CANMessage m = CANMessage::make(1);
    std::fill(std::begin(m.data), std::end(m.data), 0);
    m.setData(reinterpret_cast<const quint8 *>(bytes.constData()), qMin(bytes.size(), 8));
    if (offset == 0)
        QCOMPARE(m.startsWith(text), result);
    QCOMPARE(m.startsWith(offset, text), result);
}

void TestCanMessage::idString_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("text");
    QTest::newRow("0x12") << quint32(0x12) << false << "0012";
    QTest::newRow("0x7ff") << quint32(0x7FF) << false << "07FF";
    QTest::newRow("0x101001") << quint32(0x101001) << true << "00101001";
    QTest::newRow("0x1abcdef0") << quint32(0x1ABCDEF0) << true << "1ABCDEF0";
}

void TestCanMessage::idString()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(QString, text);
    CANMessage m = CANMessage::make(id);
    m.extended = extended;
    QCOMPARE(m.idString(), text);
}

void TestCanMessage::setData()
{
    CANMessage m = CANMessage::make(1);
    std::fill(std::begin(m.data), std::end(m.data), 0xEE);
    const quint8 ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    m.setData(ten, 3);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(m.data), 8),
             QByteArray("\x01\x02\x03\xEE\xEE\xEE\xEE\xEE", 8));
    m.setData(ten, 10); // never more than the 8 bytes a frame has
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(m.data), 8),
             QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    m.setData(ten + 2);
    QCOMPARE(m.data[0], quint8(3));
    QCOMPARE(m.data[7], quint8(10));
}

PAVEX_TEST_MAIN(TestCanMessage)
#include "tst_canmessage.moc"
