#pragma once

// Lays out a firmware package (*.pxfw): the 68-byte header with its SHA-1 digest,
// then the image.

#include <QByteArray>
#include <QString>

#include <array>

class PackageWriter
{
public:
    static constexpr quint32 kFormatVersion = 0x100;
    static constexpr quint32 kUnbound = 0xFFFFFFFFu;

    // The program writes the module's serial number into the image's four bytes at
    // 0x1000 before flashing, and refuses an image that cannot hold them.
    static constexpr int kSerialOffset = 0x1000;
    static constexpr int kMinImageBytes = kSerialOffset + 4;
    // The program refuses larger images without reading them.
    static constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;

    // The version tag: "PXVERS", then version × 100 as a little-endian 16-bit number.
    static constexpr int kStampOffset = 0x200;
    static constexpr int kStampLength = 8;
    static constexpr char kStampTag[] = "PXVERS";

    // Device codes by their four letters ("CURB", "S550", "KOLL", "PMXU", "PXCI",
    // "C7AD"), by the module's short name, or as a number; false when unknown.
    static bool parseDeviceCode(const QString &text, quint32 *code);

    // What the eight bytes at kStampOffset hold before stamping.
    enum class StampArea {
        Erased,       // all 0xFF, as flash reads after an erase: nothing to lose
        EarlierStamp, // a version tag already; its version in *earlierVersion
        ImageData,    // anything else, 0x00 included: code or data of the image
        OutOfImage,   // the image ends before the area does
    };
    static StampArea stampArea(const QByteArray &image, quint16 *earlierVersion = nullptr);
    // Writes the version tag at kStampOffset; false, leaving the image alone, when
    // the image is too short to hold it. Whatever was there is overwritten: callers
    // decide with stampArea() whether that is acceptable.
    static bool stampVersion(QByteArray &image, quint16 versionTimes100);
    // A filler image for demonstrations: a byte pattern of the given size, with the
    // version tag's area left erased (0xFF) so that it can be stamped.
    static QByteArray demoImage(int size);

    quint32 deviceCode = 0;
    quint32 serialNumber = 0;
    bool newerFormat = false;
    quint16 reservedWord = 0;
    std::array<quint32, 3> chipId{{kUnbound, kUnbound, kUnbound}};
    quint32 formatVersion = kFormatVersion;

    // The program treats a package as bound to one chip exactly when word 0 is set.
    bool isChipBound() const { return chipId[0] != kUnbound; }

    QByteArray build(const QByteArray &image) const;
};
