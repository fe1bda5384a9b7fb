#pragma once

// A checked firmware package (*.pxfw) in memory: which module and chip it is for, and its image.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class FirmwareBundle
{
public:
    // Chip identifier word 0 of a package that may go to any chip of its type.
    static constexpr quint32 kUnbound = 0xFFFFFFFF;

    // No module's flash comes near this; a larger image is refused before it is
    // read, so a wrong or hostile file cannot make the program allocate gigabytes.
    static constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;

    // Reads and checks a package. On success every field is replaced by the
    // file's; on failure the object keeps what it held and errorText() says why.
    bool load(const QString &fileName);

    QByteArray &image() { return m_image; }
    const QByteArray &image() const { return m_image; }
    QString errorText() const { return m_errorText; }

    quint32 deviceCode() const { return m_deviceCode; }
    quint8 newerFormatFlag() const { return m_newerFormat; }
    quint32 serialNumber() const { return m_serialNumber; }
    quint16 reservedWord() const { return m_reservedWord; }
    // Word 0, 1 or 2 of the chip identifier; 0xFFFFFFFF for any other index.
    quint32 chipIdWord(int index) const;
    bool isChipBound() const { return m_chipId[0] != kUnbound; }
    // The SHA-1 of the image as the package gave it (before a serial number is
    // written into it).
    QByteArray digest() const { return m_digest; }
    // The firmware version the image carries: the letters PXVERS followed by the
    // version x 100 as a little-endian 16-bit number, written by the firmware's own
    // build (and pxfw-pack --stamp-version). -1 for an image without the tag.
    int imageVersion() const { return m_versionTagged ? int(m_imageVersion) : -1; }

    // The flash panel's module type (1 to 6) of a device code; 0 for a code no
    // module family has.
    static int moduleType(quint32 deviceCode);
    int moduleType() const { return moduleType(m_deviceCode); }

private:
    quint32 m_deviceCode = 0;
    quint8 m_newerFormat = 0;
    quint32 m_serialNumber = 0xFFFFFFFF;
    quint16 m_reservedWord = 0xFFFF;
    quint32 m_chipId[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    QByteArray m_image;
    QByteArray m_digest;
    bool m_versionTagged = false;
    quint16 m_imageVersion = 0;
    QString m_errorText;

    static bool findVersion(const QByteArray &image, quint16 *versionTimes100);
};
