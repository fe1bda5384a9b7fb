#pragma once

// Our bus library layer: the calls, status codes, handles and frame record the
// bus controller is written against. Every call is forwarded to the installed
// backend (real adapters through Qt SerialBus, or a scripted one in tests).

#include <QtGlobal>

namespace pcan {

using Handle = quint16;
using Status = quint32;

// Channel handles of the 16 USB channels, channel index 0..15.
constexpr Handle kUsbBus[16] = {0x51,  0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,
                                0x509, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510};

// Returns 0..15 for a USB channel handle, -1 for anything else.
int channelIndexOf(Handle handle);

// Status codes.
constexpr Status kOk = 0x0;
constexpr Status kXmtFull = 0x1;
constexpr Status kOverrun = 0x2;
constexpr Status kBusLight = 0x4;
constexpr Status kBusHeavy = 0x8;
constexpr Status kBusOff = 0x10;
constexpr Status kQueueReceiveEmpty = 0x20;
constexpr Status kQueueOverrun = 0x40;
constexpr Status kQueueTransmitFull = 0x80;
constexpr Status kRegTest = 0x100;
constexpr Status kNoDriver = 0x200;
constexpr Status kHardwareInUse = 0x400;
constexpr Status kNetInUse = 0x800;
constexpr Status kIllegalHardware = 0x1400;
constexpr Status kIllegalNet = 0x1800;
constexpr Status kIllegalClient = 0x1C00;
constexpr Status kResource = 0x2000;
constexpr Status kIllegalParamType = 0x4000;
constexpr Status kIllegalParamValue = 0x8000;
constexpr Status kUnknown = 0x10000;
constexpr Status kIllegalData = 0x20000;
constexpr Status kBusPassive = 0x40000;
constexpr Status kAnyBusError = 0x4001C;
constexpr Status kCaution = 0x2000000;
constexpr Status kInitialize = 0x4000000;
constexpr Status kIllegalOperation = 0x8000000;

// Bit-rate codes (BTR0/BTR1).
constexpr quint16 kBaud1M = 0x0014;
constexpr quint16 kBaud500K = 0x001C;
constexpr quint16 kBaud250K = 0x011C;
constexpr quint16 kBaud125K = 0x031C;

// Message types.
constexpr quint8 kMessageStandard = 0x00;
constexpr quint8 kMessageRemote = 0x01;
constexpr quint8 kMessageExtended = 0x02;
constexpr quint8 kMessageStatus = 0x80;

// Parameters of CAN_GetValue.
constexpr quint8 kParamChannelCondition = 13;
constexpr quint32 kChannelAvailable = 0x01;
constexpr quint32 kChannelOccupied = 0x02;

// The 16-byte frame record.
struct Msg
{
    quint32 ID;
    quint8 MSGTYPE;
    quint8 LEN;
    quint8 DATA[8];
};
static_assert(sizeof(Msg) == 16, "the frame record is 16 bytes");

Status CAN_Initialize(Handle channel, quint16 btr0btr1, quint8 hwType = 0, quint32 ioPort = 0,
                      quint16 interrupt = 0);
Status CAN_Uninitialize(Handle channel);
Status CAN_GetStatus(Handle channel);
Status CAN_Read(Handle channel, Msg *message, void *timestamp = nullptr);
Status CAN_Write(Handle channel, Msg *message);
Status CAN_GetValue(Handle channel, quint8 parameter, void *buffer, quint32 bufferLength);

} // namespace pcan
