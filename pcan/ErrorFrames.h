#pragma once

// What an error frame says about the bus. Adapters that report errors as frames
// (SocketCAN, and Qt's virtual bus carrying the simulated bench's faults) put the
// error class in the identifier and the details in the data bytes:
//
//   identifier bits  0x001 transmit timeout      0x040 bus-off
//                    0x002 lost arbitration      0x080 bus error
//                    0x004 controller problem    0x100 controller restarted
//                    0x008 protocol violation    0x200 error counters present
//                    0x010 transceiver           0x020 no acknowledgement
//   data[1]          controller: 0x01 receive overflow, 0x02 transmit overflow,
//                    0x04/0x08 receive/transmit warning, 0x10/0x20 receive/transmit
//                    passive, 0x40 back to error active
//   data[6], data[7] transmit and receive error counters
//
// On Qt's virtual bus the simulated bench sends such a frame as a CAN FD frame with
// the error state indicator set: a classic bus carries no FD frames, so it never
// passes for traffic.

#include "pcan/Backend.h"

#include <QtGlobal>

namespace pcan {

namespace errorclass {
constexpr quint32 kTransmitTimeout = 0x001;
constexpr quint32 kLostArbitration = 0x002;
constexpr quint32 kController = 0x004;
constexpr quint32 kProtocol = 0x008;
constexpr quint32 kTransceiver = 0x010;
constexpr quint32 kNoAcknowledge = 0x020;
constexpr quint32 kBusOff = 0x040;
constexpr quint32 kBusError = 0x080;
constexpr quint32 kRestarted = 0x100;
constexpr quint32 kCounters = 0x200;
} // namespace errorclass

struct ErrorFrameEffect
{
    // The bus state the frame tells of; Unknown when it tells of none.
    BusState state = BusState::Unknown;
    int transmitErrorCounter = -1; // -1: not in this frame
    int receiveErrorCounter = -1;
    bool receiveOverflow = false; // the controller lost received frames
    bool transmitOverflow = false;
    bool noAcknowledge = false; // nobody acknowledged a frame we sent
};

// Reads one error frame. Any identifier and any bytes are taken: bits it does not
// know are ignored, and a short frame has no details, only its class. `data` may be
// null when `length` is 0.
ErrorFrameEffect readErrorFrame(quint32 classBits, const quint8 *data, int length);

} // namespace pcan
