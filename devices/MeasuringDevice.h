#pragma once

// Record of a measuring module (IMU, KV8, Baro8): it answers the window's discovery
// request with its identity and configuration, and streams its readings on its CAN ID
// and the identifiers after it.

#include "devices/Device.h"

class CANMessage;

// How a family's discovery reply reads: the CAN ID in the first two bytes and the
// configuration in the third, then the serial number (big-endian) and version x 100
// where the family puts them, and the session key in the last two. Modules before
// `firstVersion` belong to the previous program; versions are compared as the byte
// (151 / 100 as a float lies just below 1.51).
struct ReplyFormat
{
    int serialAt;
    int versionAt;
    quint8 firstVersion;
};

// What a measuring module says of itself in its discovery reply.
struct DiscoveryReply
{
    quint16 canId = 0;
    quint8 configuration = 0; // the family's settings: modes, ranges, rates
    quint8 versionByte = 0;   // version x 100
    quint16 serial = 0;

    static DiscoveryReply read(const CANMessage &frame, const ReplyFormat &format);
};

// The family's record class gives its reply's format as kReplyFormat.
template<typename Record, DeviceKind Kind>
class MeasuringDevice : public Device
{
public:
    static constexpr DeviceKind kKind = Kind;
    using Reply = DiscoveryReply;

    static Reply readReply(const CANMessage &frame)
    {
        return Reply::read(frame, Record::kReplyFormat);
    }
    static bool isSupported(const Reply &reply)
    {
        return reply.versionByte >= Record::kReplyFormat.firstVersion;
    }
    // The module's identity, then what its configuration byte says.
    void takeReply(const Reply &reply)
    {
        serialNumber = reply.serial;
        canId = reply.canId;
        firmwareVersion = float(reply.versionByte / 100.0);
        takeReplyConfiguration(reply.configuration);
    }

protected:
    MeasuringDevice()
        : Device(Kind)
    {
    }

    virtual void takeReplyConfiguration(quint8 configuration) = 0;

    // True for the CAN ID and the `following` identifiers after it. Wide arithmetic: a
    // CAN ID near the top of the 11-bit space must not wrap.
    bool isInDataBlock(quint32 id, quint32 following) const
    {
        const quint32 base = canId;
        return id >= base && id <= base + following;
    }
};
