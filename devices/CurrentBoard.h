#pragma once

// Record of a 6-channel current board (standard or S550): identifiers, filters, its frames.

#include "devices/Device.h"

#include <array>

class CANMessage;

class CurrentBoard : public Device
{
public:
    enum Adapter : qint32 { AdapterUnknown = 0, StandardBoard = 1, S550Adapter = 2 };
    static constexpr int kChannelCount = 6;

    // The seven-letter commands of the exchange, each closed by a check byte.
    enum Command {
        EnterConfiguration, // "KZ6PX@P"
        BusSpeedRequest,    // "NEEDSPD"
        CanIdRequest,       // "NEEDCAN"
        FilterRequest,      // "FILT3R$"
        KeepAlive,          // "KEEPALV"
        WriteAndReset,      // "RESETCB"
    };

    // What a frame on one of the board's identifiers is.
    enum class Frame {
        Other,
        Reply,              // on deviceToHostId
        ChannelsOneToFour,  // on canId
        ChannelsFiveAndSix, // on canId + 1
        Status,             // on canId + 4
        FlashMode,          // next to where the bootloader request goes
    };

    // One reply of the board, read with the bytes past the frame's length as 0.
    struct Reply
    {
        enum Kind {
            Unknown,         // a word the program does not know, or a wrong check byte
            Announcement,    // "CUR"
            Acknowledgement, // "ACK"
            BusSettings,     // "BUS"
            BlockSetting,    // "BS2"
            CanIdentifier,   // "CAND"
            Filters,         // "K"
        };
        Kind kind = Unknown;
        bool s550 = false;            // Acknowledgement: "S550" follows the word
        quint8 bitRateIndex = 0;      // BusSettings: 1 = 1M, 2 = 500K
        quint8 transmitRate = 0;      // BusSettings
        float firmwareVersion = 0.0f; // BusSettings
        quint8 sampleBlockTx = 0;     // BlockSetting: 0 or 1
        quint8 s550Type = 0;          // BlockSetting: 0 to 7
        quint16 canId = 0;            // CanIdentifier
        quint8 filterWire[kChannelCount] = {}; // Filters: as filterWireValue sends them
    };

    CurrentBoard();

    // True exactly for the identifiers frameKind tells a kind of (anything but Other).
    bool acceptsIdentifier(quint32 id) const override;
    Frame frameKind(quint32 id) const;

    // The board's reply and command identifiers. They follow the announcement's
    // identifier until the board has said which adapter it is. kInvalidIdentifier
    // when the serial number puts them past the 29-bit space.
    quint32 deviceToHostId() const;
    quint32 hostToDeviceId() const;

    // Where the board listens for the bootloader request (sendBootloaderRequest),
    // kInvalidIdentifier when past the 29-bit space.
    quint32 bootloaderRequestId() const;

    float filter(int index) const;
    void setFilter(int index, float value);
    // The filter as the "K" command carries it: milliseconds on the S550 adapter,
    // 1/200 ms steps on the standard board, rounded to the nearest step.
    int filterWireValue(int index) const;
    // Reads the six filters from a "K" reply (data bytes 1 to 6), or from its six
    // wire values as readReply gives them.
    void setFiltersFromFrame(const quint8 *data);
    void setFiltersFromWire(const quint8 (&wire)[kChannelCount]);

    // Frames to the board. Commands go to hostToDeviceId, so they carry
    // kInvalidIdentifier while that does not fit in 29 bits; the sender drops them.
    CANMessage command(Command which) const;
    // "CFG": the new identifier, the bit rate (1 = 1M, 2 = 500K) and the transmit rate.
    CANMessage configurationCommand(quint16 newId, int bitRateIndex, int transmitRate) const;
    // "ADC" on the data identifier + 2, four bytes without a check byte: the sample-block
    // setting, and on the S550 adapter its type (0 to 7) in the top three bits.
    CANMessage sampleBlockCommand(bool sampleBlockTx, quint8 s550Type) const;
    // "ZER" and the session key.
    CANMessage zeroCommand(quint16 sessionKey) const;
    // "K" and the six filters as filterWireValue gives them, held to a byte.
    CANMessage filtersCommand() const;

    // Frames from the board.
    static Reply readReply(const CANMessage &frame);
    // Channels 1 to 4 from the frame on canId, or 5 and 6 (the first two) from the
    // one on canId + 1, in amperes.
    static std::array<double, 4> readCurrents(const CANMessage &frame);
    // The status frame on canId + 4: temperature and CPU load.
    void readStatus(const CANMessage &frame);

    quint8 transmitRate = 10;
    float temperature = 0.0f;
    float cpuLoad = 0.0f;
    quint8 sampleBlockTx = 1;
    qint32 adapter = AdapterUnknown;
    quint32 discoveryId = 0;
    float filters[kChannelCount] = {};

private:
    static bool isChannel(int index) { return index >= 0 && index < kChannelCount; }
    double wireScale() const { return adapter == S550Adapter ? 1.0 : 200.0; }
};
