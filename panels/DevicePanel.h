#pragma once

// What the window asks of every module panel, whatever the module: to let go of its
// record before the record is freed, and to give the readings its plots show.

#include "panels/ReadingsTable.h"

namespace panels {

// Which of a panel's plotted samples its readings take.
enum class ReadingsSpan {
    ShownWindow, // those inside the time window the plots show now (zoomed in, the zoom's)
    AllHeld,     // every sample the plots still hold, shown or not
};

class DevicePanel
{
public:
    virtual ~DevicePanel() = default;

    // The record is about to go. The panel drops it, stops whatever talks to the
    // module on its own (keep-alives), and from then on ignores frames and clicks:
    // one of its boxes may still be open and return later.
    virtual void detach() = 0;

    // A table of the plotted readings in the span: a row per sample set, a column (name with unit) per plotted quantity.
    //
    // Times are the panel's clock in seconds; series fed from one decoded frame share a
    // row; a cell is empty where its quantity has no sample at that row's time. This
    // default, for a panel that plots nothing, has no columns and no rows. Works as well
    // on a detached panel (what its plots still hold).
    virtual ReadingsTable readings(ReadingsSpan /*span*/) const { return ReadingsTable(); }

protected:
    DevicePanel() = default;
    DevicePanel(const DevicePanel &) = delete;
    DevicePanel &operator=(const DevicePanel &) = delete;
};

} // namespace panels
