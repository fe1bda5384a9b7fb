#include "can/TraceFrame.h"

#include <cstring>

namespace can {

bool TraceFrame::operator==(const TraceFrame &other) const
{
    if (timeUs != other.timeUs || id != other.id || extended != other.extended
        || remote != other.remote || length != other.length || transmitted != other.transmitted)
        return false;
    return remote || length > 8 || std::memcmp(data, other.data, length) == 0;
}

} // namespace can
