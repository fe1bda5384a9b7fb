#include "pcan/SocketCanLink.h"

#include <QScopeGuard>
#include <QtGlobal>

#include <cstring>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace pcan {

#ifdef Q_OS_LINUX

namespace {

// The kernel's answer for one link is a few kilobytes (its statistics are most of it).
constexpr int kReplyBytes = 64 * 1024;

// Calls take(type, payload, length) for each attribute in data[0, size), stopping at
// the first one that does not fit.
template<typename Take>
void forEachAttribute(const char *data, int size, Take take)
{
    constexpr int kHeader = int(RTA_LENGTH(0));
    while (size >= kHeader) {
        rtattr attribute;
        std::memcpy(&attribute, data, sizeof(attribute));
        const int length = attribute.rta_len;
        if (length < kHeader || length > size)
            return;
        take(attribute.rta_type & NLA_TYPE_MASK, data + kHeader, length - kHeader);
        const int step = int(RTA_ALIGN(length));
        if (step >= size)
            return;
        data += step;
        size -= step;
    }
}

} // namespace

SocketCanLink parseSocketCanLinkReply(const QByteArray &reply)
{
    SocketCanLink link;
    const char *message = reply.constData();
    int left = reply.size();
    while (left >= int(sizeof(nlmsghdr))) {
        nlmsghdr header;
        std::memcpy(&header, message, sizeof(header));
        const int length = int(header.nlmsg_len);
        if (length < int(sizeof(nlmsghdr)) || length > left)
            return link;
        if (header.nlmsg_type == RTM_NEWLINK) {
            constexpr int kAttributes = int(NLMSG_LENGTH(NLMSG_ALIGN(sizeof(ifinfomsg))));
            if (length < kAttributes)
                return link;
            link.found = true;
            const char *canData = nullptr;
            int canDataLength = 0;
            forEachAttribute(message + kAttributes, length - kAttributes, [&](int type, const char *p, int n) {
                if (type != IFLA_LINKINFO)
                    return;
                forEachAttribute(p, n, [&](int infoType, const char *q, int m) {
                    if (infoType == IFLA_INFO_KIND)
                        link.kind = QString::fromLatin1(q, int(qstrnlen(q, uint(m))));
                    else if (infoType == IFLA_INFO_DATA) {
                        canData = q;
                        canDataLength = m;
                    }
                });
            });
            // The kind says how its data is laid out; only a CAN link's is read.
            if (canData && link.kind == QLatin1String("can")) {
                forEachAttribute(canData, canDataLength, [&](int type, const char *p, int n) {
                    // struct can_bittiming starts with the bit rate.
                    if (type == IFLA_CAN_BITTIMING && n >= int(sizeof(quint32)))
                        std::memcpy(&link.bitRate, p, sizeof(quint32));
                });
            }
            return link;
        }
        if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_DONE)
            return link;
        const int step = int(NLMSG_ALIGN(length));
        if (step >= left)
            return link;
        message += step;
        left -= step;
    }
    return link;
}

SocketCanLink readSocketCanLink(const QString &interface)
{
    const QByteArray name = interface.toLatin1();
    if (name.isEmpty() || name.size() >= IFNAMSIZ)
        return {};
    const unsigned index = if_nametoindex(name.constData());
    if (index == 0)
        return {};
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return {};
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    struct
    {
        nlmsghdr header;
        ifinfomsg info;
    } request;
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = int(index);
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof(kernel))
        < 0)
        return {};

    QByteArray reply(kReplyBytes, '\0');
    ssize_t received;
    do {
        received = ::recv(fd, reply.data(), size_t(reply.size()), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return {};
    reply.truncate(int(received));
    return parseSocketCanLinkReply(reply);
}

#else

SocketCanLink parseSocketCanLinkReply(const QByteArray &)
{
    return {};
}

SocketCanLink readSocketCanLink(const QString &)
{
    return {};
}

#endif

} // namespace pcan
