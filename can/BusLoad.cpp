#include "can/BusLoad.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"

namespace can {

namespace {

constexpr quint16 kCrcPolynomial = 0x4599;
constexpr int kCrcBits = 15;
constexpr int kStuffRun = 5;
// CRC delimiter, ACK slot, ACK delimiter and end of frame: fixed form, never stuffed.
constexpr int kTrailerBits = 1 + 1 + 1 + 7;

quint16 crcStep(quint16 crc, bool bit)
{
    const bool feedback = bit != bool((crc >> (kCrcBits - 1)) & 1);
    crc = quint16((crc << 1) & 0x7FFF);
    return feedback ? quint16(crc ^ kCrcPolynomial) : crc;
}

// The stuffing state between bits: the level of the current run and its length
// (0 before the first bit, else 1 to kStuffRun - 1: a run of kStuffRun is cut at once).
struct StuffState
{
    int run = 0;
    bool level = false;
};

// Sends one bit; returns the stuff bits it caused (0 or 1).
int stuffBit(StuffState &state, bool bit)
{
    if (state.run > 0 && bit == state.level) {
        ++state.run;
    } else {
        state.level = bit;
        state.run = 1;
    }
    if (state.run < kStuffRun)
        return 0;
    state.level = !bit;
    state.run = 1;
    return 1;
}

// Whole data bytes go eight bits at a time: their CRC step and what they do to the
// stuffing depend only on the register or the run state and the byte, so both come
// from tables made once.
struct ByteTables
{
    static constexpr int kStates = 2 * kStuffRun; // level x run 0..4

    ByteTables()
    {
        for (int byte = 0; byte < 256; ++byte) {
            quint16 crc = quint16(byte << (kCrcBits - 8));
            for (int i = 0; i < 8; ++i)
                crc = crcStep(crc, false);
            crcOf[byte] = crc;
            for (int st = 0; st < kStates; ++st) {
                StuffState state{st % kStuffRun, st >= kStuffRun};
                int added = 0;
                for (int i = 7; i >= 0; --i)
                    added += stuffBit(state, (byte >> i) & 1);
                stuffed[st][byte] = quint8(added);
                next[st][byte] = quint8((state.level ? kStuffRun : 0) + state.run);
            }
        }
    }

    quint16 crcOf[256];
    quint8 stuffed[kStates][256];
    quint8 next[kStates][256];
};

const ByteTables &byteTables()
{
    static const ByteTables tables;
    return tables;
}

// The bits of a frame as a transmitter sends them from SOF to the end of the CRC
// sequence. A stuff bit is the complement of the run it ends and is the first bit of
// the next run, so a stuff bit can itself begin a run that needs stuffing.
class StuffedStream
{
public:
    // Frame bits covered by the CRC, most significant first.
    void put(quint32 value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            const bool bit = (value >> i) & 1;
            m_crc = crcStep(m_crc, bit);
            send(bit);
        }
    }

    // One whole byte, most significant bit first: the same as put(byte, 8).
    void putByte(quint8 byte)
    {
        const ByteTables &t = byteTables();
        m_crc = quint16(((m_crc << 8) & 0x7FFF) ^ t.crcOf[((m_crc >> (kCrcBits - 8)) ^ byte) & 0xFF]);
        const int st = (m_state.level ? kStuffRun : 0) + m_state.run;
        m_bits += 8 + t.stuffed[st][byte];
        const int after = t.next[st][byte];
        m_state.level = after >= kStuffRun;
        m_state.run = after % kStuffRun;
    }

    // The CRC sequence of everything put so far; the last run is stuffed too, even
    // when it ends on the sequence's last bit.
    void putCrc()
    {
        const quint16 crc = m_crc;
        for (int i = kCrcBits - 1; i >= 0; --i)
            send((crc >> i) & 1);
    }

    int bits() const { return m_bits; }

private:
    void send(bool bit) { m_bits += 1 + stuffBit(m_state, bit); }

    quint16 m_crc = 0;
    int m_bits = 0;
    StuffState m_state;
};

// Floor division, so that slices stay 100 ms wide on both sides of 0.
qint64 sliceOf(qint64 ms)
{
    qint64 q = ms / BusLoad::kSliceMs;
    if (ms % BusLoad::kSliceMs < 0)
        --q;
    return q;
}

} // namespace

quint16 crc15(const quint8 *bytes, int bitCount)
{
    if (!bytes || bitCount <= 0)
        return 0;
    quint16 crc = 0;
    for (int i = 0; i < bitCount; ++i)
        crc = crcStep(crc, (bytes[i / 8] >> (7 - i % 8)) & 1);
    return crc;
}

int frameBits(quint32 id, bool extended, bool remote, int length, const quint8 *data)
{
    if (length < 0 || length > 15)
        return 0;
    if (id > (extended ? kMaxExtendedIdentifier : kMaxStandardIdentifier))
        return 0;
    const int dataBytes = remote ? 0 : qMin(length, 8);
    if (dataBytes > 0 && !data)
        return 0;

    constexpr bool dominant = false;
    constexpr bool recessive = true;
    const bool rtr = remote ? recessive : dominant;

    StuffedStream s;
    s.put(dominant, 1); // SOF
    if (extended) {
        s.put(id >> 18, 11);  // base identifier
        s.put(recessive, 1);  // SRR
        s.put(recessive, 1);  // IDE
        s.put(id & 0x3FFFF, 18);
        s.put(rtr, 1);
        s.put(dominant, 1);   // r1
        s.put(dominant, 1);   // r0
    } else {
        s.put(id, 11);
        s.put(rtr, 1);
        s.put(dominant, 1);   // IDE
        s.put(dominant, 1);   // r0
    }
    s.put(quint32(length), 4);
    for (int i = 0; i < dataBytes; ++i)
        s.putByte(data[i]);
    s.putCrc();
    return s.bits() + kTrailerBits + kInterframeBits;
}

int frameBits(const CANMessage &message)
{
    return frameBits(message.id, message.extended, false, message.length, message.data);
}

BusLoad::BusLoad(quint32 bitRate)
    : m_bitRate(bitRate)
{
}

void BusLoad::setBitRate(quint32 bitRate)
{
    m_bitRate = bitRate;
}

int BusLoad::add(const CANMessage &message, qint64 nowMs)
{
    const int bits = frameBits(message);
    count(bits, nowMs);
    return bits;
}

int BusLoad::add(quint32 id, bool extended, bool remote, int length, const quint8 *data,
                 qint64 nowMs)
{
    const int bits = frameBits(id, extended, remote, length, data);
    count(bits, nowMs);
    return bits;
}

void BusLoad::count(int bits, qint64 nowMs)
{
    if (bits <= 0)
        return;
    const qint64 index = sliceOf(nowMs);
    qint64 slot = index % qint64(m_slices.size());
    if (slot < 0)
        slot += qint64(m_slices.size());
    Slice &slice = m_slices[size_t(slot)];
    if (slice.index > index)
        return; // older than every slice kept
    if (slice.index < index)
        slice = Slice{index, 0, 0};
    slice.bits += quint64(bits);
    ++slice.frames;
}

void BusLoad::clear()
{
    m_slices.fill(Slice{});
}

template <typename F>
void BusLoad::forWindow(qint64 nowMs, F f) const
{
    const qint64 current = sliceOf(nowMs);
    for (const Slice &slice : m_slices) {
        if (slice.index < current && slice.index >= current - kWindowSlices)
            f(slice);
    }
}

quint64 BusLoad::bitsInWindow(qint64 nowMs) const
{
    quint64 bits = 0;
    forWindow(nowMs, [&bits](const Slice &s) { bits += s.bits; });
    return bits;
}

double BusLoad::percent(qint64 nowMs) const
{
    if (m_bitRate == 0)
        return 0.0;
    const double bitsPerSecond = double(bitsInWindow(nowMs)) * 1000.0 / double(kWindowMs);
    return bitsPerSecond * 100.0 / double(m_bitRate);
}

double BusLoad::framesPerSecond(qint64 nowMs) const
{
    quint64 frames = 0;
    forWindow(nowMs, [&frames](const Slice &s) { frames += s.frames; });
    return double(frames) * 1000.0 / double(kWindowMs);
}

} // namespace can
