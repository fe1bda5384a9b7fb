// The current board's identifier pairs and its channel filters on the wire.

#include "support/TestSupport.h"

#include "devices/CurrentBoard.h"

namespace {
// The serial number a board found through "COOLBRO" gets: the letters "LBRO".
constexpr quint32 kCoolbroSerial = 0x4F52424C;
constexpr quint32 kInvalid = Device::kInvalidIdentifier;
}

class tst_CurrentBoard : public QObject
{
    Q_OBJECT

private slots:
    void identifiers_data();
    void identifiers();
    void filterIndicesOutsideChannelsIgnored();
    void filterWireValue_data();
    void filterWireValue();
    void setFiltersFromFrame_data();
    void setFiltersFromFrame();
    void filtersRoundTripThroughTheWire_data();
    void filtersRoundTripThroughTheWire();
};

void tst_CurrentBoard::identifiers_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<quint32>("discoveryId");
    QTest::addColumn<quint32>("deviceToHost");
    QTest::addColumn<quint32>("hostToDevice");
    QTest::addColumn<quint32>("bootloader");

    QTest::newRow("unknown adapter uses the discovery reply")
        << 0 << 7u << 0x012u << 0x012u << 0x013u << 0x16F810E0u;
    QTest::newRow("unknown adapter uses the announcement")
        << 0 << 7u << 0x1ABCDE0u << 0x1ABCDE0u << 0x1ABCDE1u << 0x16F810E0u;
    QTest::newRow("standard board") << 1 << 7u << 0x012u << 0x13100Eu << 0x13100Fu << 0x16F810E0u;
    QTest::newRow("S550 adapter") << 2 << 7u << 0x012u << 0x23100Eu << 0x23100Fu << 0x16F810E0u;
    QTest::newRow("other adapter value") << 3 << 7u << 0x012u << 0x012u << 0x013u << 0x16F810E0u;

    // Found through "COOLBRO": the serial number is text, and every identifier
    // built from it lies past 29 bits. Only the discovery pair is usable.
    QTest::newRow("coolbro, adapter unknown")
        << 0 << kCoolbroSerial << 0x012u << 0x012u << 0x013u << kInvalid;
    QTest::newRow("coolbro, standard board")
        << 1 << kCoolbroSerial << 0x012u << kInvalid << kInvalid << kInvalid;
    QTest::newRow("coolbro, S550 adapter")
        << 2 << kCoolbroSerial << 0x012u << kInvalid << kInvalid << kInvalid;

    // The edges of the 29-bit space. (0x1FFFFFFF - 0x231001) / 2 = 267286527 is the
    // last serial whose S550 pair fits; (0x1FFFFFFF - 0x16F81000) / 32 = 4734847 the
    // last whose bootloader request fits.
    QTest::newRow("S550, last serial that fits")
        << 2 << 267286527u << 0x012u << 0x1FFFFFFEu << 0x1FFFFFFFu << kInvalid;
    QTest::newRow("S550, first serial past 29 bits")
        << 2 << 267286528u << 0x012u << kInvalid << kInvalid << kInvalid;
    QTest::newRow("bootloader, last serial that fits")
        << 1 << 4734847u << 0x012u << 0x131000u + 2 * 4734847u << 0x131001u + 2 * 4734847u
        << 0x1FFFFFE0u;
    QTest::newRow("bootloader, first serial past 29 bits")
        << 1 << 4734848u << 0x012u << 0x131000u + 2 * 4734848u << 0x131001u + 2 * 4734848u
        << kInvalid;
    // 0x131000 + 2 × 0x80000000 wraps to 0x131000 in 32 bits.
    QTest::newRow("serial that would wrap to a valid id")
        << 1 << 0x80000000u << 0x012u << kInvalid << kInvalid << kInvalid;
}

void tst_CurrentBoard::identifiers()
{
    QFETCH(int, adapter);
    QFETCH(quint32, serial);
    QFETCH(quint32, discoveryId);
    QFETCH(quint32, deviceToHost);
    QFETCH(quint32, hostToDevice);
    QFETCH(quint32, bootloader);

    CurrentBoard board;
    board.adapter = adapter;
    board.serialNumber = serial;
    board.discoveryId = discoveryId;
    QCOMPARE(board.deviceToHostId(), deviceToHost);
    QCOMPARE(board.hostToDeviceId(), hostToDevice);
    QCOMPARE(board.bootloaderRequestId(), bootloader);
    QCOMPARE(board.acceptsIdentifier(deviceToHost), deviceToHost != kInvalid);
}

void tst_CurrentBoard::filterIndicesOutsideChannelsIgnored()
{
    CurrentBoard board;
    for (int i = 0; i < 6; ++i)
        board.setFilter(i, 0.25f * float(i + 1));
    board.setFilter(-1, 9.0f);
    board.setFilter(6, 9.0f);
    board.setFilter(1000, 9.0f);

    for (int i = 0; i < 6; ++i) {
        QCOMPARE(board.filter(i), 0.25f * float(i + 1));
        QCOMPARE(board.filters[i], 0.25f * float(i + 1));
    }
    QCOMPARE(board.filter(-1), 0.0f);
    QCOMPARE(board.filter(6), 0.0f);
    QCOMPARE(board.filterWireValue(-1), 200);
    QCOMPARE(board.filterWireValue(6), 200);
}

void tst_CurrentBoard::filterWireValue_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<float>("filter");
    QTest::addColumn<int>("wire");

    QTest::newRow("standard 0.5") << 1 << 0.5f << 100;
    // 0.35 as a float is just below 0.35: truncating would send 69.
    QTest::newRow("standard 0.35 rounds") << 1 << 0.35f << 70;
    QTest::newRow("standard 0.0") << 1 << 0.0f << 0;
    QTest::newRow("standard 1.275") << 1 << 1.275f << 255;
    QTest::newRow("standard 0.0049 rounds up") << 1 << 0.0049f << 1;
    QTest::newRow("adapter unknown scales like standard") << 0 << 0.5f << 100;
    QTest::newRow("S550 5") << 2 << 5.0f << 5;
    QTest::newRow("S550 4.6 rounds") << 2 << 4.6f << 5;
    QTest::newRow("S550 4.4 rounds") << 2 << 4.4f << 4;
    QTest::newRow("S550 200") << 2 << 200.0f << 200;
    QTest::newRow("huge value saturates") << 1 << 1e30f << std::numeric_limits<int>::max();
}

void tst_CurrentBoard::filterWireValue()
{
    QFETCH(int, adapter);
    QFETCH(float, filter);
    QFETCH(int, wire);

    CurrentBoard board;
    board.adapter = adapter;
    for (int i = 0; i < 6; ++i) {
        board.setFilter(i, filter);
        QCOMPARE(board.filterWireValue(i), wire);
    }
}

void tst_CurrentBoard::setFiltersFromFrame_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVector<float>>("filters");

    // Byte 0 is the "K" of the reply, byte 7 its check byte; neither is a filter.
    const QByteArray reply = QByteArray::fromHex("4b64c800ff0146aa");
    QTest::newRow("standard board, 1/200 steps")
        << 1 << reply << QVector<float>{0.5f, 1.0f, 0.0f, 1.275f, 0.005f, 0.35f};
    QTest::newRow("adapter unknown, 1/200 steps")
        << 0 << reply << QVector<float>{0.5f, 1.0f, 0.0f, 1.275f, 0.005f, 0.35f};
    QTest::newRow("S550 adapter, milliseconds")
        << 2 << reply << QVector<float>{100.0f, 200.0f, 0.0f, 255.0f, 1.0f, 70.0f};
}

void tst_CurrentBoard::setFiltersFromFrame()
{
    QFETCH(int, adapter);
    QFETCH(QByteArray, data);
    QFETCH(QVector<float>, filters);

    CurrentBoard board;
    board.adapter = adapter;
    board.setFiltersFromFrame(reinterpret_cast<const quint8 *>(data.constData()));
    for (int i = 0; i < 6; ++i)
        QCOMPARE(board.filter(i), filters.at(i));

    board.setFiltersFromFrame(nullptr);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(board.filter(i), filters.at(i));
}

void tst_CurrentBoard::filtersRoundTripThroughTheWire_data()
{
    QTest::addColumn<int>("adapter");
    QTest::newRow("standard board") << 1;
    QTest::newRow("S550 adapter") << 2;
}

void tst_CurrentBoard::filtersRoundTripThroughTheWire()
{
    QFETCH(int, adapter);

    // What the board reports must go back out unchanged when the user sends
    // the filters without touching them, for every byte value.
    CurrentBoard board;
    board.adapter = adapter;
    for (int value = 0; value < 256; ++value) {
        quint8 reply[8] = {'K', 0, 0, 0, 0, 0, 0, 0};
        for (int i = 1; i <= 6; ++i)
            reply[i] = quint8(value);
        board.setFiltersFromFrame(reply);
        for (int i = 0; i < 6; ++i)
            QVERIFY2(board.filterWireValue(i) == value,
                     qPrintable(QStringLiteral("byte %1 comes back as %2")
                                    .arg(value)
                                    .arg(board.filterWireValue(i))));
    }
}

PAVEX_TEST_MAIN(tst_CurrentBoard)
#include "tst_currentboard.moc"
