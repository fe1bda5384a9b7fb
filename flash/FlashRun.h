#pragma once

// One run of pavex-flash: opens the bus, listens for the modules, picks the ones asked
// for, runs a FlashBatch over them through a FlashBus, prints the progress on stderr and
// one result line per module on stdout, and lets go of the bus.

class FlashOptions;

// Returns the exit status: 0 when every module picked ends on the package's version,
// 1 when any does not (or none was picked, or the bus could not be opened), 2 when the
// package cannot be read.
int runFlash(FlashOptions &options);
