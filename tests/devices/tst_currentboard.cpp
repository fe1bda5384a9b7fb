// The current board's identifier pairs, its channel filters on the wire, and every
// frame of its exchange and data byte for byte.

#include "support/TestSupport.h"

#include "can/CANMessage.h"
#include "devices/CurrentBoard.h"

#include <memory>

namespace {
// The serial number a board found through "COOLBRO" gets: the letters "LBRO".
constexpr quint32 kCoolbroSerial = 0x4F52424C;
constexpr quint32 kInvalid = Device::kInvalidIdentifier;
// Serial 4711: its standard pair is 0x1334CE/0x1334CF, its S550 pair 0x2334CE/0x2334CF,
// its bootloader request 0x16FA5CE0.
constexpr quint32 kSerial = 4711;
constexpr quint32 kAnnouncementId = 0x1A2B3C00;

using Frame = CurrentBoard::Frame;

std::unique_ptr<CurrentBoard> makeBoard(int adapter, quint32 serial = kSerial,
                                        quint32 discoveryId = kAnnouncementId)
{
    auto board = std::make_unique<CurrentBoard>();
    board->adapter = adapter;
    board->serialNumber = serial;
    board->discoveryId = discoveryId;
    return board;
}

// The frame's eight data bytes as hex.
QByteArray dataOf(const CANMessage &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data), 8).toHex();
}

// A received frame of `length` whose record still holds all eight bytes given, as a
// reused driver record would: the bytes past the length must not be read.
CANMessage received(const QByteArray &hex, int length)
{
    CANMessage frame = CANMessage::make(0x1334CE);
    const QByteArray bytes = QByteArray::fromHex(hex);
    frame.setData(reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size());
    frame.length = quint8(length);
    return frame;
}

// A reply's fields for its kind, readable in a failure message.
QString describe(const CurrentBoard::Reply &r)
{
    switch (r.kind) {
    case CurrentBoard::Reply::Unknown: return QStringLiteral("unknown");
    case CurrentBoard::Reply::Announcement: return QStringLiteral("CUR");
    case CurrentBoard::Reply::Acknowledgement:
        return r.s550 ? QStringLiteral("ACK S550") : QStringLiteral("ACK");
    case CurrentBoard::Reply::BusSettings:
        return QStringLiteral("BUS rate %1 transmit %2 version %3")
            .arg(r.bitRateIndex)
            .arg(r.transmitRate)
            .arg(double(r.firmwareVersion), 0, 'f', 2);
    case CurrentBoard::Reply::BlockSetting:
        return QStringLiteral("BS2 block %1 type %2").arg(r.sampleBlockTx).arg(r.s550Type);
    case CurrentBoard::Reply::CanIdentifier:
        return QStringLiteral("CAND %1").arg(r.canId, 0, 16);
    case CurrentBoard::Reply::Filters:
        return QStringLiteral("K ")
            + QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(r.filterWire), 6).toHex(' '));
    }
    return QStringLiteral("kind %1").arg(int(r.kind));
}
} // namespace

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

    void frameKind_data();
    void frameKind();
    void commands_data();
    void commands();
    void configurationCommand_data();
    void configurationCommand();
    void sampleBlockCommand_data();
    void sampleBlockCommand();
    void zeroCommand_data();
    void zeroCommand();
    void filtersCommand_data();
    void filtersCommand();
    void readReply_data();
    void readReply();
    void readCurrents_data();
    void readCurrents();
    void readStatus_data();
    void readStatus();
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

    const auto board = makeBoard(adapter, serial, discoveryId);
    QCOMPARE(board->deviceToHostId(), deviceToHost);
    QCOMPARE(board->hostToDeviceId(), hostToDevice);
    QCOMPARE(board->bootloaderRequestId(), bootloader);
    QCOMPARE(board->acceptsIdentifier(deviceToHost), deviceToHost != kInvalid);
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

// ---------------------------------------------------------------- frames

void tst_CurrentBoard::frameKind_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<quint32>("discoveryId");
    QTest::addColumn<int>("canId");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("kind");

    const struct
    {
        const char *name;
        quint32 id;
        Frame kind;
    } standard[] = {
        {"reply", 0x1334CE, Frame::Reply},
        {"own command identifier", 0x1334CF, Frame::Other},
        {"channels 1-4", 0x520, Frame::ChannelsOneToFour},
        {"channels 5-6", 0x521, Frame::ChannelsFiveAndSix},
        {"data + 2 (sample-block setting)", 0x522, Frame::Other},
        {"data + 3", 0x523, Frame::Other},
        {"status", 0x524, Frame::Status},
        {"data + 5", 0x525, Frame::Other},
        {"flash mode", 0x16FA5CE1, Frame::FlashMode},
        {"bootloader request itself", 0x16FA5CE0, Frame::Other},
        {"announcement once the adapter is known", kAnnouncementId, Frame::Other},
    };
    for (const auto &row : standard) {
        QTest::addRow("standard board: %s", row.name)
            << 1 << kSerial << kAnnouncementId << 0x520 << row.id << int(row.kind);
    }
    QTest::newRow("S550: reply") << 2 << kSerial << kAnnouncementId << 0x520 << 0x2334CEu
                                 << int(Frame::Reply);
    QTest::newRow("S550: standard reply") << 2 << kSerial << kAnnouncementId << 0x520
                                          << 0x1334CEu << int(Frame::Other);
    QTest::newRow("adapter unknown: announcement")
        << 0 << kSerial << kAnnouncementId << 0 << kAnnouncementId << int(Frame::Reply);
    QTest::newRow("adapter unknown: standard reply")
        << 0 << kSerial << kAnnouncementId << 0 << 0x1334CEu << int(Frame::Other);
    // A reply identifier that is also the data identifier carries replies.
    QTest::newRow("reply identifier is the data identifier")
        << 0 << kSerial << 0x012u << 0x012 << 0x012u << int(Frame::Reply);
    QTest::newRow("data identifier at the top of 16 bits: status")
        << 1 << kSerial << kAnnouncementId << 0xFFFF << 0x10003u << int(Frame::Status);

    // Identifiers past 29 bits exist on no bus: nothing may match them.
    QTest::newRow("coolbro, standard: the invalid identifier is no reply")
        << 1 << kCoolbroSerial << 0x012u << 0x001 << kInvalid << int(Frame::Other);
    QTest::newRow("coolbro, standard: data still routed")
        << 1 << kCoolbroSerial << 0x012u << 0x001 << 0x001u << int(Frame::ChannelsOneToFour);
    QTest::newRow("coolbro, adapter unknown: discovery reply")
        << 0 << kCoolbroSerial << 0x012u << 0x001 << 0x012u << int(Frame::Reply);
    QTest::newRow("first serial whose bootloader request is past 29 bits")
        << 1 << 4734848u << 0x012u << 0x520 << 0x20000001u << int(Frame::Other);
    QTest::newRow("last serial whose bootloader request fits")
        << 1 << 4734847u << 0x012u << 0x520 << 0x1FFFFFE1u << int(Frame::FlashMode);
}

void tst_CurrentBoard::frameKind()
{
    QFETCH(int, adapter);
    QFETCH(quint32, serial);
    QFETCH(quint32, discoveryId);
    QFETCH(int, canId);
    QFETCH(quint32, id);
    QFETCH(int, kind);

    const auto board = makeBoard(adapter, serial, discoveryId);
    board->canId = quint16(canId);
    QCOMPARE(int(board->frameKind(id)), kind);
    // The window hands the panel exactly the frames that have a kind.
    QCOMPARE(board->acceptsIdentifier(id), kind != int(Frame::Other));
}

void tst_CurrentBoard::commands_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<quint32>("discoveryId");
    QTest::addColumn<int>("command");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");

    const struct
    {
        const char *word;
        CurrentBoard::Command command;
        const char *data;
    } words[] = {
        {"KZ6PX@P", CurrentBoard::EnterConfiguration, "4b5a3650584050c0"},
        {"NEEDSPD", CurrentBoard::BusSpeedRequest, "4e454544535044b2"},
        {"NEEDCAN", CurrentBoard::CanIdRequest, "4e45454443414eb9"},
        {"FILT3R$", CurrentBoard::FilterRequest, "46494c54335224ad"},
        {"KEEPALV", CurrentBoard::KeepAlive, "4b454550414c56bf"},
        {"RESETCB", CurrentBoard::WriteAndReset, "52455345544342ab"},
    };
    for (const auto &w : words) {
        QTest::addRow("%s, standard board", w.word)
            << 1 << kSerial << kAnnouncementId << int(w.command) << 0x1334CFu
            << QByteArray(w.data);
        QTest::addRow("%s, S550 adapter", w.word)
            << 2 << kSerial << kAnnouncementId << int(w.command) << 0x2334CFu
            << QByteArray(w.data);
        QTest::addRow("%s, adapter unknown", w.word)
            << 0 << kSerial << kAnnouncementId << int(w.command) << kAnnouncementId + 1
            << QByteArray(w.data);
    }
    QTest::newRow("found through COOLBRO, adapter unknown")
        << 0 << kCoolbroSerial << 0x012u << int(CurrentBoard::KeepAlive) << 0x013u
        << QByteArray("4b454550414c56bf");
    QTest::newRow("S550, last serial whose pair fits")
        << 2 << 267286527u << 0x012u << int(CurrentBoard::KeepAlive) << 0x1FFFFFFFu
        << QByteArray("4b454550414c56bf");
    QTest::newRow("S550, first serial past 29 bits")
        << 2 << 267286528u << 0x012u << int(CurrentBoard::KeepAlive) << kInvalid
        << QByteArray("4b454550414c56bf");
    QTest::newRow("found through COOLBRO, standard board")
        << 1 << kCoolbroSerial << 0x012u << int(CurrentBoard::KeepAlive) << kInvalid
        << QByteArray("4b454550414c56bf");
    QTest::newRow("announcement at the top of 29 bits")
        << 0 << kSerial << 0x1FFFFFFFu << int(CurrentBoard::KeepAlive) << kInvalid
        << QByteArray("4b454550414c56bf");
}

void tst_CurrentBoard::commands()
{
    QFETCH(int, adapter);
    QFETCH(quint32, serial);
    QFETCH(quint32, discoveryId);
    QFETCH(int, command);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);

    const CANMessage frame =
        makeBoard(adapter, serial, discoveryId)->command(CurrentBoard::Command(command));
    QCOMPARE(frame.id, id);
    QCOMPARE(frame.extended, id > 0x7FF);
    QCOMPARE(int(frame.length), 8);
    QCOMPARE(dataOf(frame), data);
}

void tst_CurrentBoard::configurationCommand_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<int>("newId");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<int>("transmitRate");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("standard, 6a0, 500K, 25")
        << 1 << 0x6A0 << 2 << 25 << 0x1334CFu << QByteArray("43464706a0021900");
    QTest::newRow("standard, fff, 1M, 250")
        << 1 << 0xFFF << 1 << 250 << 0x1334CFu << QByteArray("4346470fff01fab6");
    // No bit rate chosen in the form: index -1 + 1.
    QTest::newRow("standard, 0, no rate, 1")
        << 1 << 0x000 << 0 << 1 << 0x1334CFu << QByteArray("43464700000001bc");
    QTest::newRow("S550, ffff, 500K, 1")
        << 2 << 0xFFFF << 2 << 1 << 0x2334CFu << QByteArray("434647ffff0201be");
    QTest::newRow("found through COOLBRO: past 29 bits")
        << 1 << 0x6A0 << 2 << 25 << kInvalid << QByteArray("43464706a0021900");
}

void tst_CurrentBoard::configurationCommand()
{
    QFETCH(int, adapter);
    QFETCH(int, newId);
    QFETCH(int, bitRate);
    QFETCH(int, transmitRate);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);

    const quint32 serial = id == kInvalid ? kCoolbroSerial : kSerial;
    const CANMessage frame =
        makeBoard(adapter, serial)->configurationCommand(quint16(newId), bitRate, transmitRate);
    QCOMPARE(frame.id, id);
    QCOMPARE(int(frame.length), 8);
    QCOMPARE(dataOf(frame), data);
}

void tst_CurrentBoard::sampleBlockCommand_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<int>("canId");
    QTest::addColumn<bool>("blockTx");
    QTest::addColumn<int>("s550Type");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("standard, on") << 1 << 0x520 << true << 0 << 0x522u << QByteArray("41444301");
    QTest::newRow("standard, off") << 1 << 0x520 << false << 0 << 0x522u << QByteArray("41444300");
    // Only the adapter has a type; a standard board's byte carries the flag alone.
    QTest::newRow("standard, a type is not sent")
        << 1 << 0x520 << true << 5 << 0x522u << QByteArray("41444301");
    QTest::newRow("S550 6R80, on") << 2 << 0x520 << true << 0 << 0x522u << QByteArray("41444301");
    QTest::newRow("S550 GT350, on") << 2 << 0x520 << true << 1 << 0x522u << QByteArray("41444321");
    QTest::newRow("S550 type 5, on") << 2 << 0x520 << true << 5 << 0x522u << QByteArray("414443a1");
    QTest::newRow("S550 type 7, off") << 2 << 0x520 << false << 7 << 0x522u << QByteArray("414443e0");
    QTest::newRow("S550 type 9 cut to three bits")
        << 2 << 0x520 << true << 9 << 0x522u << QByteArray("41444321");
    QTest::newRow("data identifier at the top of 16 bits")
        << 1 << 0xFFFF << true << 0 << 0x10001u << QByteArray("41444301");
}

void tst_CurrentBoard::sampleBlockCommand()
{
    QFETCH(int, adapter);
    QFETCH(int, canId);
    QFETCH(bool, blockTx);
    QFETCH(int, s550Type);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);

    const auto board = makeBoard(adapter);
    board->canId = quint16(canId);
    const CANMessage frame = board->sampleBlockCommand(blockTx, quint8(s550Type));
    QCOMPARE(frame.id, id);
    QCOMPARE(frame.extended, id > 0x7FF);
    // Four bytes, no check byte.
    QCOMPARE(int(frame.length), 4);
    QCOMPARE(dataOf(frame), data + "00000000");
}

void tst_CurrentBoard::zeroCommand_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<int>("key");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("standard, key 9c4b") << 1 << 0x9C4B << 0x1334CFu << QByteArray("5a4552009c4b0065");
    QTest::newRow("S550, key 0") << 2 << 0x0000 << 0x2334CFu << QByteArray("5a455200000000b2");
    QTest::newRow("adapter unknown, key ffff")
        << 0 << 0xFFFF << kAnnouncementId + 1 << QByteArray("5a455200ffff00b2");
}

void tst_CurrentBoard::zeroCommand()
{
    QFETCH(int, adapter);
    QFETCH(int, key);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);

    const CANMessage frame = makeBoard(adapter)->zeroCommand(quint16(key));
    QCOMPARE(frame.id, id);
    QCOMPARE(int(frame.length), 8);
    QCOMPARE(dataOf(frame), data);
}

void tst_CurrentBoard::filtersCommand_data()
{
    QTest::addColumn<int>("adapter");
    QTest::addColumn<QVector<float>>("filters");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("standard 0.5 is 100") << 1 << QVector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}
                                         << 0x1334CFu << QByteArray("4b646464646464b4");
    QTest::newRow("standard, rounded steps")
        << 1 << QVector<float>{0.35f, 0.05f, 1.0f, 0.0f, 0.25f, 0.7f} << 0x1334CFu
        << QByteArray("4b460ac800328c8e");
    // A value past a byte is held to it, never wrapped.
    QTest::newRow("standard, held to a byte")
        << 1 << QVector<float>{2.0f, -0.5f, 1.3f, 0.0f, 0.005f, 1.0f} << 0x1334CFu
        << QByteArray("4bff00ff0001c87d");
    QTest::newRow("S550 milliseconds")
        << 2 << QVector<float>{5.0f, 200.0f, 0.0f, 17.0f, 1.0f, 99.0f} << 0x2334CFu
        << QByteArray("4b05c8001101630a");
    QTest::newRow("S550, held to a byte")
        << 2 << QVector<float>{300.0f, -1.0f, 5.0f, 5.0f, 5.0f, 5.0f} << 0x2334CFu
        << QByteArray("4bff00050505054b");
}

void tst_CurrentBoard::filtersCommand()
{
    QFETCH(int, adapter);
    QFETCH(QVector<float>, filters);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);

    const auto board = makeBoard(adapter);
    for (int i = 0; i < 6; ++i)
        board->setFilter(i, filters.at(i));
    const CANMessage frame = board->filtersCommand();
    QCOMPARE(frame.id, id);
    QCOMPARE(int(frame.length), 8);
    QCOMPARE(dataOf(frame), data);
}

void tst_CurrentBoard::readReply_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("reply");

    QTest::newRow("CUR") << QByteArray("43555200000000bb") << 8 << "CUR";
    QTest::newRow("CUR, wrong check byte") << QByteArray("43555200000000bc") << 8 << "unknown";
    QTest::newRow("ACK") << QByteArray("41434b00000000b6") << 8 << "ACK";
    QTest::newRow("ACK S550") << QByteArray("41434b53353530d5") << 8 << "ACK S550";
    QTest::newRow("ACK S551 is a standard board") << QByteArray("41434b53353531d4") << 8 << "ACK";
    QTest::newRow("ACK S550, wrong check byte") << QByteArray("41434b53353530d4") << 8
                                                << "unknown";
    QTest::newRow("ACK of four bytes") << QByteArray("41434bb6") << 4 << "ACK";
    QTest::newRow("BUS 500K") << QByteArray("4255530819012c87") << 8
                              << "BUS rate 2 transmit 25 version 3.00";
    QTest::newRow("BUS, anything but 8 is 1M") << QByteArray("425553090a00972f") << 8
                                               << "BUS rate 1 transmit 10 version 1.51";
    QTest::newRow("BUS 0 is 1M, highest version") << QByteArray("42555300faffff41") << 8
                                                  << "BUS rate 1 transmit 250 version 655.35";
    // Six bytes: the check byte is byte 5, and byte 6 reads as 0, not as the 2c left behind.
    QTest::newRow("BUS of six bytes") << QByteArray("4255530819aa2cff") << 6
                                      << "BUS rate 2 transmit 25 version 435.20";
    QTest::newRow("BS2 block on") << QByteArray("42533201000000dd") << 8 << "BS2 block 1 type 0";
    QTest::newRow("BS2 GT350") << QByteArray("42533221000000fd") << 8 << "BS2 block 1 type 1";
    QTest::newRow("BS2 type 5, block off") << QByteArray("425332a00000007c") << 8
                                           << "BS2 block 0 type 5";
    QTest::newRow("BS2 type 7, other bits") << QByteArray("425332fe00000022") << 8
                                            << "BS2 block 0 type 7";
    QTest::newRow("CAND 5a0") << QByteArray("43414e4405a00052") << 8 << "CAND 5a0";
    QTest::newRow("CAND ffff") << QByteArray("43414e44ffff00f7") << 8 << "CAND ffff";
    QTest::newRow("CAND of five bytes") << QByteArray("43414e44f7a000ff") << 5 << "CAND f700";
    QTest::newRow("K") << QByteArray("4b6446c800280a7c") << 8 << "K 64 46 c8 00 28 0a";
    QTest::newRow("K, wrong check byte") << QByteArray("4b6446c800280a7d") << 8 << "unknown";
    QTest::newRow("unknown word") << QByteArray("48454c4c4f0000bd") << 8 << "unknown";
    QTest::newRow("empty frame") << QByteArray("43555200000000bb") << 0 << "unknown";
    QTest::newRow("length past 8") << QByteArray("43555200000000bb") << 9 << "unknown";
}

void tst_CurrentBoard::readReply()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(QString, reply);

    QCOMPARE(describe(CurrentBoard::readReply(received(data, length))), reply);
}

void tst_CurrentBoard::readCurrents_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<QVector<double>>("currents");

    QTest::newRow("5000 is 0, 0 is -1") << QByteArray("13880000ffff2710") << 8
                                        << QVector<double>{0.0, -1.0, 65535 / 5000.0 - 1.0, 1.0};
    QTest::newRow("six bytes: channel 4 reads 0")
        << QByteArray("1388138813881388") << 6 << QVector<double>{0.0, 0.0, 0.0, -1.0};
    QTest::newRow("channels 5 and 6 in four bytes")
        << QByteArray("0000138813881388") << 4 << QVector<double>{-1.0, 0.0, -1.0, -1.0};
    QTest::newRow("odd length: half a pair") << QByteArray("1388138813881388") << 3
                                             << QVector<double>{0.0, 0x1300 / 5000.0 - 1.0,
                                                                -1.0, -1.0};
    QTest::newRow("empty frame") << QByteArray("1388138813881388") << 0
                                 << QVector<double>{-1.0, -1.0, -1.0, -1.0};
}

void tst_CurrentBoard::readCurrents()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(QVector<double>, currents);

    const std::array<double, 4> read = CurrentBoard::readCurrents(received(data, length));
    QCOMPARE(QVector<double>(read.begin(), read.end()), currents);
}

void tst_CurrentBoard::readStatus_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<float>("cpuLoad");

    QTest::newRow("600 is 20 degrees, 4000 is 40 %") << QByteArray("aabb0258ccdd0fa0") << 8
                                                     << 20.0f << 40.0f;
    QTest::newRow("highest values") << QByteArray("0000ffff0000ffff") << 8 << 6513.5f << 655.35f;
    QTest::newRow("two bytes: -40 degrees, no load") << QByteArray("aabb0258ccdd0fa0") << 2
                                                     << -40.0f << 0.0f;
    QTest::newRow("seven bytes: the load's low byte reads 0")
        << QByteArray("aabb0258ccdd0fa0") << 7 << 20.0f << 38.4f;
}

void tst_CurrentBoard::readStatus()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(float, temperature);
    QFETCH(float, cpuLoad);

    CurrentBoard board;
    board.temperature = 99.0f;
    board.cpuLoad = 99.0f;
    board.readStatus(received(data, length));
    QCOMPARE(board.temperature, temperature);
    QCOMPARE(board.cpuLoad, cpuLoad);
}

PAVEX_TEST_MAIN(tst_CurrentBoard)
#include "tst_currentboard.moc"
