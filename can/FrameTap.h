#pragma once

// Something that wants every frame the bus worker reads or writes (a recorder).

#include "can/TraceFrame.h"

namespace can {

class FrameTap
{
public:
    virtual ~FrameTap() = default;

    // Called on the bus worker's thread, once per frame, in the order the worker saw
    // them. It must return at once: never block, never wait on a lock held for long,
    // never call back into the bus controller.
    virtual void tap(const TraceFrame &frame) = 0;

protected:
    FrameTap() = default;
    FrameTap(const FrameTap &) = delete;
    FrameTap &operator=(const FrameTap &) = delete;
};

} // namespace can
