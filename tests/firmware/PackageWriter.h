#pragma once

// Writes firmware package files for tests, byte by byte from the documented
// layout, so the product's reader is checked against an independent writer.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QtGlobal>

struct PackageWriter
{
    QByteArray magic = QByteArrayLiteral("@!PXBND&LM~+");
    quint32 version = 0x100;
    quint32 deviceCode = 0x43555242; // "CURB"
    quint32 serialNumber = 1234;
    quint8 newerFormat = 0;
    quint16 reserved = 0xBEEF;
    quint32 chipId[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    QByteArray image;
    // Left unset, the length field and the digest describe `image`.
    qint64 lengthField = -1;
    QByteArray digest;

    static void put32(QByteArray &out, quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            out.append(char(quint8(v >> (8 * i))));
    }

    // Header and image, exactly as a package file holds them.
    QByteArray bytes() const
    {
        QByteArray out = magic;
        put32(out, version);
        put32(out, deviceCode);
        put32(out, serialNumber);
        out.append(char(newerFormat));
        out.append(QByteArray(3, '\x55')); // unused, must not be read
        put32(out, lengthField < 0 ? quint32(image.size()) : quint32(lengthField));
        out.append(char(quint8(reserved)));
        out.append(char(quint8(reserved >> 8)));
        out.append(QByteArray(2, '\x55')); // unused
        for (quint32 w : chipId)
            put32(out, w);
        out.append(digest.isNull() ? QCryptographicHash::hash(image, QCryptographicHash::Sha1)
                                   : digest);
        out.append(image);
        return out;
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
               && f.write(content) == content.size();
    }

    bool write(const QString &path) const { return writeFile(path, bytes()); }

    // For one chip only (a package is unbound while word 0 is 0xFFFFFFFF).
    void bindTo(quint32 word0, quint32 word1, quint32 word2)
    {
        chipId[0] = word0;
        chipId[1] = word1;
        chipId[2] = word2;
    }
};

// An image whose bytes differ from block to block and from their neighbours.
inline QByteArray patternImage(int size, quint8 seed = 1)
{
    QByteArray img(size, '\0');
    for (int i = 0; i < size; ++i)
        img[i] = char(quint8(i * 7 + (i >> 8) * 13 + seed));
    return img;
}

// `image` carrying the firmware's version tag at `at`: the letters PXVERS, then the
// version x 100 as a little-endian 16-bit number.
inline QByteArray withVersionTag(QByteArray image, quint16 versionTimes100, int at = 0x200)
{
    QByteArray tag = QByteArrayLiteral("PXVERS");
    tag.append(char(quint8(versionTimes100)));
    tag.append(char(quint8(versionTimes100 >> 8)));
    image.replace(at, tag.size(), tag);
    return image;
}
