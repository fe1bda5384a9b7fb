#pragma once

// How much of the bus the traffic takes: the exact on-wire length of classic CAN 2.0
// frames, bit stuffing and CRC included, and a meter that turns the frames seen into
// a load in percent of the bit rate.

#include <QtGlobal>

#include <array>
#include <limits>

class CANMessage;

namespace can {

// Bits between two frames (intermission), counted with the frame before them so that
// back-to-back frames add up to the time the bus is busy.
constexpr int kInterframeBits = 3;

// CRC-15 of CAN (x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1, 0x4599, register
// starting at 0) over the first `bitCount` bits of `bytes`, most significant bit of
// each byte first. Null bytes or a negative count give 0.
quint16 crc15(const quint8 *bytes, int bitCount);

// The bits a classic CAN data frame (or a remote frame, `remote`) occupies on the
// wire, the 3 bits of intermission after it included: SOF, arbitration and control
// fields, data, CRC sequence with every stuff bit a transmitter inserts from SOF to
// the end of the CRC, then CRC delimiter, ACK slot and delimiter and end of frame.
//
// `length` is the data length code. 0-8 are that many bytes; 9-15 are sent as they
// are in the 4-bit field and carry 8 bytes, as classic CAN defines them (the code's
// bits change the stuffing and the CRC, so they are not rounded to 8). A remote
// frame sends its code and no data; `data` is then not read and may be null.
//
// Returns 0 for a frame that cannot exist on the wire: a length outside 0-15, an
// identifier past 11 bits (standard) or 29 bits (extended), or missing data bytes.
int frameBits(quint32 id, bool extended, bool remote, int length, const quint8 *data);

// The same for a frame of this program (always a data frame).
int frameBits(const CANMessage &message);

// The bus load over the last second, from the frames seen and the bit rate the bus
// is open with.
//
// Frames are summed into ten 100 ms slices (plus the one being filled), so adding a
// frame costs one frame-length computation and a few additions, with no allocation:
// enough for a full 1 Mbit/s bus (about 9,000 frames/s) on the thread that reads it.
// The window is the ten whole slices before the one `nowMs` falls in, so a reading
// covers exactly 1000 ms of traffic and lags the newest frames by at most 100 ms.
//
// Not thread-safe, and takes no locks: the owner feeds and reads it from one thread
// or guards it itself. Times are milliseconds on one monotonic clock (an elapsed
// timer); a frame older than the slices kept is dropped.
class BusLoad
{
public:
    static constexpr qint64 kSliceMs = 100;
    static constexpr int kWindowSlices = 10;
    static constexpr qint64 kWindowMs = kSliceMs * kWindowSlices;

    explicit BusLoad(quint32 bitRate = 0);

    // The bit rate in bit/s the bus is open with; 0 when it is closed or unknown,
    // which reads as no load.
    void setBitRate(quint32 bitRate);
    quint32 bitRate() const { return m_bitRate; }

    // Count one frame seen at `nowMs`. Returns its bits on the wire, or 0 when the
    // frame cannot exist on the wire and was not counted.
    int add(const CANMessage &message, qint64 nowMs);
    int add(quint32 id, bool extended, bool remote, int length, const quint8 *data,
            qint64 nowMs);

    // Forget every frame seen, for a bus that was closed or reopened.
    void clear();

    // Bits on the wire in the window ending at the slice `nowMs` falls in.
    quint64 bitsInWindow(qint64 nowMs) const;
    // Those bits as a share of the bit rate, in percent; 0 when the bit rate is 0.
    // It reads above 100 only if the bus really runs faster than the stated rate.
    double percent(qint64 nowMs) const;
    // Frames in the window, per second.
    double framesPerSecond(qint64 nowMs) const;

private:
    struct Slice
    {
        qint64 index = std::numeric_limits<qint64>::min(); // none yet
        quint64 bits = 0;
        quint32 frames = 0;
    };

    void count(int bits, qint64 nowMs);
    template <typename F>
    void forWindow(qint64 nowMs, F f) const;

    // The window's slices and the one being filled.
    std::array<Slice, kWindowSlices + 1> m_slices;
    quint32 m_bitRate = 0;
};

} // namespace can
