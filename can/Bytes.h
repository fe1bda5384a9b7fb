#pragma once

// The numbers and words inside frames and packages, read and written in one place,
// and the limit of the identifiers a frame can carry.

#include <QtEndian>
#include <QtGlobal>

#include <cstring>

namespace can {

constexpr quint32 kMaxStandardIdentifier = 0x7FF;
constexpr quint32 kMaxExtendedIdentifier = 0x1FFFFFFF;

// Whether a frame can carry this identifier at all: 29 bits. Identifiers are
// computed wide (base + step x serial), so a number past the range is refused
// instead of wrapping onto somebody else's identifier.
constexpr bool fitsOnWire(quint64 id)
{
    return id <= kMaxExtendedIdentifier;
}

inline quint16 bigEndian16(const quint8 *at)
{
    return qFromBigEndian<quint16>(at);
}

inline void putBigEndian16(quint8 *at, quint16 value)
{
    qToBigEndian(value, at);
}

inline quint16 littleEndian16(const quint8 *at)
{
    return qFromLittleEndian<quint16>(at);
}

inline quint32 littleEndian32(const quint8 *at)
{
    return qFromLittleEndian<quint32>(at);
}

inline void putLittleEndian32(quint8 *at, quint32 value)
{
    qToLittleEndian(value, at);
}

// Whether the bytes begin with the letters of `word` (its terminator not included).
inline bool startsWith(const quint8 *data, const char *word)
{
    return std::memcmp(data, word, std::strlen(word)) == 0;
}

} // namespace can
