#include "can/CANMessage.h"

#include <cstring>

namespace {
constexpr quint8 kMessageTypeExtended = 0x02;
}

CANMessage::CANMessage(quint32 frameId, quint8 frameLength, quint8 messageType,
                       const quint8 *bytes, qint64 elapsedMs)
    : id(frameId)
    , length(frameLength >= 1 && frameLength <= 8 ? frameLength : 0)
    , extended(messageType == kMessageTypeExtended)
    , timestamp(float(double(elapsedMs) / 1000.0))
{
    if (bytes)
        std::memcpy(data, bytes, length);
}

CANMessage CANMessage::make(quint32 frameId)
{
    CANMessage m;
    m.id = frameId;
    m.length = 8;
    m.extended = frameId > 0x7FF;
    return m;
}

void CANMessage::setChecksum()
{
    if (length < 1 || length > 8)
        return;
    quint8 x = 0;
    for (int i = 0; i < length - 1; ++i)
        x ^= data[i];
    data[length - 1] = quint8(~x);
}

bool CANMessage::checksumOk() const
{
    if (length < 1 || length > 8)
        return false;
    quint8 x = 0;
    for (int i = 0; i < length - 1; ++i)
        x ^= data[i];
    return data[length - 1] == quint8(~x);
}

bool CANMessage::startsWith(const QString &text) const
{
    return startsWith(0, text);
}

bool CANMessage::startsWith(int offset, const QString &text) const
{
    if (offset < 0 || offset > 7)
        return false;
    const char *begin = reinterpret_cast<const char *>(data) + offset;
    int n = 0;
    while (offset + n < 8 && begin[n] != 0)
        ++n;
    return QString::fromUtf8(begin, n).startsWith(text);
}

QString CANMessage::idString() const
{
    return QStringLiteral("%1").arg(id, extended ? 8 : 4, 16, QLatin1Char('0')).toUpper();
}

void CANMessage::setData(const quint8 *bytes, int n)
{
    if (!bytes || n <= 0)
        return;
    std::memcpy(data, bytes, size_t(qMin(n, 8)));
}

void CANMessage::setData(const quint8 *bytes)
{
    setData(bytes, 8);
}
