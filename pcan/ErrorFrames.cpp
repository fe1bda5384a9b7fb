#include "pcan/ErrorFrames.h"

namespace pcan {

namespace {
// Controller status bits of data[1].
constexpr quint8 kReceiveOverflow = 0x01;
constexpr quint8 kTransmitOverflow = 0x02;
constexpr quint8 kWarning = 0x04 | 0x08;
constexpr quint8 kPassive = 0x10 | 0x20;
constexpr quint8 kActive = 0x40;
} // namespace

ErrorFrameEffect readErrorFrame(quint32 classBits, const quint8 *data, int length)
{
    ErrorFrameEffect effect;
    effect.noAcknowledge = classBits & errorclass::kNoAcknowledge;
    const int n = data ? qBound(0, length, 8) : 0;
    if ((classBits & errorclass::kController) && n > 1) {
        const quint8 status = data[1];
        effect.receiveOverflow = status & kReceiveOverflow;
        effect.transmitOverflow = status & kTransmitOverflow;
        if (status & kPassive)
            effect.state = BusState::Passive;
        else if (status & kWarning)
            effect.state = BusState::Warning;
        else if (status & kActive)
            effect.state = BusState::Active;
    }
    if ((classBits & errorclass::kCounters) && n > 7) {
        effect.transmitErrorCounter = data[6];
        effect.receiveErrorCounter = data[7];
    }
    // A restart brings the controller back; a bus-off in the same frame wins.
    if (classBits & errorclass::kRestarted)
        effect.state = BusState::Active;
    if (classBits & errorclass::kBusOff)
        effect.state = BusState::BusOff;
    return effect;
}

} // namespace pcan
