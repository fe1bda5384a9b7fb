#include "devices/CurrentBoard.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {
constexpr quint32 kStandardBase = 0x131000;
constexpr quint32 kS550Base = 0x231000;
constexpr quint32 kBootloaderBase = 0x16F81000;
constexpr quint32 kBootloaderStep = 32;

const char *commandWord(CurrentBoard::Command which)
{
    switch (which) {
    case CurrentBoard::EnterConfiguration: return "KZ6PX@P";
    case CurrentBoard::BusSpeedRequest: return "NEEDSPD";
    case CurrentBoard::CanIdRequest: return "NEEDCAN";
    case CurrentBoard::FilterRequest: return "FILT3R$";
    case CurrentBoard::KeepAlive: return "KEEPALV";
    case CurrentBoard::WriteAndReset: return "RESETCB";
    }
    return "KEEPALV";
}

// The frame's eight data bytes with those at and past its length as 0, whoever
// built the frame: a reused driver record must not lend a short frame its tail.
std::array<quint8, 8> bytesOf(const CANMessage &frame)
{
    std::array<quint8, 8> bytes = {};
    std::memcpy(bytes.data(), frame.data, qMin<size_t>(frame.length, bytes.size()));
    return bytes;
}

// A command frame to `id` that begins with `word`; the check byte is left to the caller.
CANMessage frameWithWord(quint32 id, const char *word)
{
    CANMessage frame = CANMessage::make(id);
    std::memcpy(frame.data, word, std::strlen(word));
    return frame;
}
} // namespace

CurrentBoard::CurrentBoard()
    : Device(DeviceKind::CurrentBoard)
{
}

bool CurrentBoard::acceptsIdentifier(quint32 id) const
{
    return frameKind(id) != Frame::Other;
}

CurrentBoard::Frame CurrentBoard::frameKind(quint32 id) const
{
    // Replies first: a board may report a data identifier equal to its reply identifier.
    const quint32 replyId = deviceToHostId();
    if (can::fitsOnWire(replyId) && id == replyId)
        return Frame::Reply;
    const quint32 base = canId;
    if (id == base)
        return Frame::ChannelsOneToFour;
    if (id == base + 1)
        return Frame::ChannelsFiveAndSix;
    if (id == base + 4)
        return Frame::Status;
    // Besides its reply identifier the board answers next to where it takes
    // the bootloader request.
    const quint32 bootloaderId = bootloaderRequestId();
    if (can::fitsOnWire(bootloaderId) && id == bootloaderId + 1)
        return Frame::FlashMode;
    return Frame::Other;
}

quint32 CurrentBoard::deviceToHostId() const
{
    switch (adapter) {
    case StandardBoard: return serialIdentifier(kStandardBase, 2, serialNumber);
    case S550Adapter: return serialIdentifier(kS550Base, 2, serialNumber);
    default: return discoveryId;
    }
}

quint32 CurrentBoard::hostToDeviceId() const
{
    switch (adapter) {
    case StandardBoard: return serialIdentifier(kStandardBase + 1, 2, serialNumber);
    case S550Adapter: return serialIdentifier(kS550Base + 1, 2, serialNumber);
    default:
        return can::fitsOnWire(quint64(discoveryId) + 1) ? discoveryId + 1 : kInvalidIdentifier;
    }
}

quint32 CurrentBoard::bootloaderRequestId() const
{
    return serialIdentifier(kBootloaderBase, kBootloaderStep, serialNumber);
}

float CurrentBoard::filter(int index) const
{
    return isChannel(index) ? filters[index] : 0.0f;
}

void CurrentBoard::setFilter(int index, float value)
{
    if (isChannel(index))
        filters[index] = value;
}

int CurrentBoard::filterWireValue(int index) const
{
    if (!isChannel(index))
        return 200;
    // Rounded, not truncated: 0.35 is stored as a float just below 0.35 and
    // must still go out as 70.
    const double value = std::round(double(filters[index]) * wireScale());
    if (std::isnan(value))
        return 0;
    return int(qBound(double(std::numeric_limits<int>::min()), value,
                      double(std::numeric_limits<int>::max())));
}

void CurrentBoard::setFiltersFromFrame(const quint8 *data)
{
    if (!data)
        return;
    quint8 wire[kChannelCount];
    std::memcpy(wire, data + 1, sizeof wire);
    setFiltersFromWire(wire);
}

void CurrentBoard::setFiltersFromWire(const quint8 (&wire)[kChannelCount])
{
    for (int i = 0; i < kChannelCount; ++i)
        filters[i] = float(wire[i] / wireScale());
}

CANMessage CurrentBoard::command(Command which) const
{
    CANMessage frame = frameWithWord(hostToDeviceId(), commandWord(which));
    frame.setChecksum();
    return frame;
}

CANMessage CurrentBoard::configurationCommand(quint16 newId, int bitRateIndex,
                                              int transmitRate) const
{
    CANMessage frame = frameWithWord(hostToDeviceId(), "CFG");
    can::putBigEndian16(frame.data + 3, newId);
    frame.data[5] = quint8(bitRateIndex);
    frame.data[6] = quint8(transmitRate);
    frame.setChecksum();
    return frame;
}

CANMessage CurrentBoard::sampleBlockCommand(bool sampleBlockTx, quint8 s550Type) const
{
    CANMessage frame = frameWithWord(quint32(canId) + 2, "ADC");
    frame.length = 4;
    quint8 setting = sampleBlockTx ? 0x01 : 0x00;
    if (adapter == S550Adapter)
        setting |= quint8((s550Type & 0x07) << 5);
    frame.data[3] = setting;
    return frame;
}

CANMessage CurrentBoard::zeroCommand(quint16 sessionKey) const
{
    // Bytes 3 and 6 carry nothing; they stay 0 under the check byte.
    CANMessage frame = frameWithWord(hostToDeviceId(), "ZER");
    can::putBigEndian16(frame.data + 4, sessionKey);
    frame.setChecksum();
    return frame;
}

CANMessage CurrentBoard::filtersCommand() const
{
    CANMessage frame = frameWithWord(hostToDeviceId(), "K");
    for (int i = 0; i < kChannelCount; ++i)
        frame.data[i + 1] = quint8(qBound(0, filterWireValue(i), 255));
    frame.setChecksum();
    return frame;
}

CurrentBoard::Reply CurrentBoard::readReply(const CANMessage &frame)
{
    Reply reply;
    if (!frame.checksumOk())
        return reply;
    const std::array<quint8, 8> bytes = bytesOf(frame);
    const quint8 *data = bytes.data();
    if (can::startsWith(data, "CUR")) {
        reply.kind = Reply::Announcement;
    } else if (can::startsWith(data, "ACK")) {
        reply.kind = Reply::Acknowledgement;
        reply.s550 = can::startsWith(data + 3, "S550");
    } else if (can::startsWith(data, "BUS")) {
        reply.kind = Reply::BusSettings;
        reply.bitRateIndex = data[3] == 8 ? 2 : 1;
        reply.transmitRate = data[4];
        reply.firmwareVersion = float(can::bigEndian16(data + 5) / 100.0);
    } else if (can::startsWith(data, "BS2")) {
        reply.kind = Reply::BlockSetting;
        reply.sampleBlockTx = data[3] & 0x01;
        reply.s550Type = quint8(data[3] >> 5);
    } else if (can::startsWith(data, "CAND")) {
        reply.kind = Reply::CanIdentifier;
        reply.canId = can::bigEndian16(data + 4);
    } else if (can::startsWith(data, "K")) {
        reply.kind = Reply::Filters;
        std::memcpy(reply.filterWire, data + 1, kChannelCount);
    }
    return reply;
}

std::array<double, 4> CurrentBoard::readCurrents(const CANMessage &frame)
{
    const std::array<quint8, 8> bytes = bytesOf(frame);
    std::array<double, 4> currents = {};
    for (int i = 0; i < 4; ++i)
        currents[size_t(i)] = can::bigEndian16(bytes.data() + 2 * i) / 5000.0 - 1.0;
    return currents;
}

void CurrentBoard::readStatus(const CANMessage &frame)
{
    const std::array<quint8, 8> bytes = bytesOf(frame);
    temperature = float(can::bigEndian16(bytes.data() + 2) / 10.0 - 40.0);
    cpuLoad = float(can::bigEndian16(bytes.data() + 6) / 100.0);
}
