#pragma once

// Byte helpers shared by the simulated modules: a received frame padded to eight
// bytes, the check byte, big- and little-endian numbers, and the ASCII words the
// modules compare against.

#include <QByteArray>
#include <QCanBusFrame>
#include <QLoggingCategory>
#include <QtGlobal>

#include <array>

Q_DECLARE_LOGGING_CATEGORY(lcSim)

namespace sim {

// A received data frame as the modules read it: bytes at and beyond the length
// read as 0, whatever the sender put on the wire.
struct Frame
{
    quint32 id = 0;
    bool extended = false;
    int length = 0;
    std::array<quint8, 8> d{};

    static Frame from(const QCanBusFrame &frame);

    // The first `word.size()` bytes equal the ASCII word.
    bool startsWith(const char *word) const;
    quint16 be16(int at) const { return quint16((d[at] << 8) | d[at + 1]); }
    quint32 le32(int at) const
    {
        return quint32(d[at]) | (quint32(d[at + 1]) << 8) | (quint32(d[at + 2]) << 16)
               | (quint32(d[at + 3]) << 24);
    }
    // The last byte of the frame is NOT(XOR of the bytes before it).
    bool checkByteOk() const;
};

// NOT of the XOR of `n` bytes.
quint8 checkByte(const quint8 *bytes, int n);

// Builders for outgoing payloads.
void putBe16(QByteArray &b, int at, quint16 v);
void putLe16(QByteArray &b, int at, quint16 v);
void putLe32(QByteArray &b, int at, quint32 v);
// Sets the last byte of `b` to the check byte of the bytes before it.
void sealCheckByte(QByteArray &b);
// An 8-byte payload starting with `word`, the rest zero.
QByteArray word8(const char *word);

// Identifiers above 0x7FF travel in the extended format.
inline bool needsExtended(quint32 id) { return id > 0x7FF; }
constexpr quint32 kMaxExtendedId = 0x1FFFFFFF;

} // namespace sim
