#include "FrameBytes.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcSim, "pavex.sim")

namespace sim {

Frame Frame::from(const QCanBusFrame &frame)
{
    Frame f;
    f.id = frame.frameId();
    f.extended = frame.hasExtendedFrameFormat();
    const QByteArray payload = frame.payload();
    f.length = qMin(payload.size(), 8);
    for (int i = 0; i < f.length; ++i)
        f.d[i] = quint8(payload.at(i));
    return f;
}

bool Frame::startsWith(const char *word) const
{
    const int n = int(std::strlen(word));
    if (n > 8)
        return false;
    return std::memcmp(d.data(), word, size_t(n)) == 0;
}

bool Frame::checkByteOk() const
{
    if (length < 2)
        return false;
    return d[length - 1] == checkByte(d.data(), length - 1);
}

quint8 checkByte(const quint8 *bytes, int n)
{
    quint8 x = 0;
    for (int i = 0; i < n; ++i)
        x ^= bytes[i];
    return quint8(~x);
}

void putBe16(QByteArray &b, int at, quint16 v)
{
    b[at] = char(v >> 8);
    b[at + 1] = char(v & 0xFF);
}

void putLe16(QByteArray &b, int at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

void putLe32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void sealCheckByte(QByteArray &b)
{
    if (b.isEmpty())
        return;
    b[b.size() - 1] = char(checkByte(reinterpret_cast<const quint8 *>(b.constData()), b.size() - 1));
}

QByteArray word8(const char *word)
{
    QByteArray b(8, '\0');
    const int n = qMin(int(std::strlen(word)), 8);
    std::memcpy(b.data(), word, size_t(n));
    return b;
}

} // namespace sim
