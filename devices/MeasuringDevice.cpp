#include "devices/MeasuringDevice.h"

#include "can/Bytes.h"
#include "can/CANMessage.h"

DiscoveryReply DiscoveryReply::read(const CANMessage &frame, const ReplyFormat &format)
{
    DiscoveryReply r;
    r.canId = can::bigEndian16(frame.data);
    r.configuration = frame.data[2];
    r.versionByte = frame.data[format.versionAt];
    r.serial = can::bigEndian16(frame.data + format.serialAt);
    return r;
}
