#pragma once

// Frames handed straight to a window, the way its controller's signal delivers
// them, for suites, benchmarks and fuzzers that play the modules' side.

#include "can/CANMessage.h"

#include <initializer_list>

class Manager;

namespace pavex::test {

// An 8-byte frame on `id` whose first bytes are `bytes` (the rest zero); extended
// exactly when the identifier needs it.
CANMessage bytesFrame(quint32 id, std::initializer_list<int> bytes);

// The high and low byte of a 16-bit value.
inline int hiByte(int v) { return (v >> 8) & 0xFF; }
inline int loByte(int v) { return v & 0xFF; }

// Calls the window's receive slot directly, on this thread, as from channel 0.
void deliverToWindow(Manager &window, const CANMessage &msg);

} // namespace pavex::test
