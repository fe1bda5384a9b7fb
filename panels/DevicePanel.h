#pragma once

// What the window asks of every module panel, whatever the module: to let go of its
// record before the record is freed.

namespace panels {

class DevicePanel
{
public:
    virtual ~DevicePanel() = default;

    // The record is about to go. The panel drops it, stops whatever talks to the
    // module on its own (keep-alives), and from then on ignores frames and clicks:
    // one of its boxes may still be open and return later.
    virtual void detach() = 0;

protected:
    DevicePanel() = default;
    DevicePanel(const DevicePanel &) = delete;
    DevicePanel &operator=(const DevicePanel &) = delete;
};

} // namespace panels
