#pragma once

// A network interface's link settings as the Linux kernel reports them over rtnetlink,
// the same answer `ip -details link show can0` prints: which kind of link it is and the
// CAN bit rate the system set on it. Asking needs no privileges (setting does). Qt's
// socketcan plugin cannot tell: its BitRateKey holds the value a program set, or its
// own default, never the interface's rate.

#include <QByteArray>
#include <QString>

namespace pcan {

struct SocketCanLink
{
    bool found = false;  // the kernel answered for this interface
    QString kind;        // "can", "vcan", "vxcan", ...; empty when the driver names none
    quint32 bitRate = 0; // the CAN bit rate in bit/s; 0 when none is set or none is reported
};

// Asks the kernel about `interface`. Nothing found on a system without rtnetlink, or
// when the kernel does not answer within a second.
SocketCanLink readSocketCanLink(const QString &interface);

// Reads the kernel's answer to one link request: an RTM_NEWLINK message, or an error
// message for an interface it does not know. Anything else, or anything cut short,
// reads as nothing found.
SocketCanLink parseSocketCanLinkReply(const QByteArray &reply);

} // namespace pcan
