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

    // Device codes by their four letters ("CURB", "S550", "KOLL", "PMXU", "PXCI",
    // "C7AD"), by the module's short name, or as a number; false when unknown.
    static bool parseDeviceCode(const QString &text, quint32 *code);
    // Writes "PXVERS" and version × 100 at offset 0x200 of the image, extending it
    // with 0xFF when it is shorter: the simulated bootloaders read the version there.
    static void stampVersion(QByteArray &image, quint16 versionTimes100);
    // A filler image for demonstrations: a byte pattern of the given size.
    static QByteArray demoImage(int size);

    quint32 deviceCode = 0;
    quint32 serialNumber = 0;
    bool newerFormat = false;
    quint16 reservedWord = 0;
    std::array<quint32, 3> chipId{{kUnbound, kUnbound, kUnbound}};
    quint32 formatVersion = kFormatVersion;

    QByteArray build(const QByteArray &image) const;
};
