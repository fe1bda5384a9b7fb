#pragma once

// One classic CAN frame as the bus carried it: when, which way, and its bytes. The
// worker hands these to a frame tap; recordings are made of them.

#include <QtGlobal>

namespace can {

struct TraceFrame
{
    qint64 timeUs = 0; // microseconds, from a start the owner of the frame knows
    quint32 id = 0;
    bool extended = false;
    bool remote = false;
    quint8 length = 0; // 0-8; a remote frame asks for this many bytes and carries none
    quint8 data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool transmitted = false; // sent by us (Tx), else received (Rx)

    // Bytes past the length (and all bytes of a remote frame) are not compared.
    bool operator==(const TraceFrame &other) const;
    bool operator!=(const TraceFrame &other) const { return !(*this == other); }
};

} // namespace can
