#include "firmware/FirmwareBundle.h"

#include "can/Bytes.h"
#include "devices/ModuleFamily.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstring>

namespace {

constexpr char kMagic[] = "@!PXBND&LM~+";
constexpr int kMagicChunk = 4;
constexpr int kMagicChunks = 3;
constexpr quint32 kFormatVersion = 0x100;
constexpr int kDefinitionSize = 52;
constexpr int kDigestSize = 20;

// Offsets inside the definition record (file offset minus 16).
constexpr int kOffDeviceCode = 0;
constexpr int kOffSerial = 4;
constexpr int kOffNewerFormat = 8;
constexpr int kOffImageLength = 12;
constexpr int kOffReserved = 16;
constexpr int kOffChipId = 20;
constexpr int kOffDigest = 32;

quint32 le32(const char *p)
{
    return can::littleEndian32(reinterpret_cast<const quint8 *>(p));
}

quint16 le16(const char *p)
{
    return can::littleEndian16(reinterpret_cast<const quint8 *>(p));
}

} // namespace

bool FirmwareBundle::load(const QString &fileName)
{
    auto fail = [this](const char *text) {
        m_errorText = QString::fromLatin1(text);
        return false;
    };

    QFile file(fileName); // closed by its destructor on every path
    if (!file.open(QIODevice::ReadOnly))
        return fail("Could not open file.");

    for (int i = 0; i < kMagicChunks; ++i) {
        char chunk[kMagicChunk];
        if (file.read(chunk, kMagicChunk) != kMagicChunk)
            return fail("Could not identify file.");
        if (memcmp(chunk, kMagic + i * kMagicChunk, kMagicChunk) != 0)
            return fail("Not a valid bundle.");
    }

    char version[4];
    if (file.read(version, sizeof version) != qint64(sizeof version))
        return fail("Could not get version information.");
    if (le32(version) != kFormatVersion)
        return fail("Unknown file version.");

    char def[kDefinitionSize];
    if (file.read(def, kDefinitionSize) != kDefinitionSize)
        return fail("Could not read file definition.");

    // The length is checked against the file before the image is read, so the
    // size of what gets allocated is bounded by the header, and that by a sane limit.
    const qint64 imageLength = le32(def + kOffImageLength);
    const qint64 remaining = file.size() - file.pos();
    if (remaining != imageLength || imageLength > kMaxImageBytes)
        return fail("Data is of incorrect length, bundle is corrupt.");

    QByteArray image = file.read(imageLength);
    if (image.size() != imageLength || !file.atEnd())
        return fail("Data is of incorrect length, bundle is corrupt.");

    const QByteArray digest = QCryptographicHash::hash(image, QCryptographicHash::Sha1);
    if (digest != QByteArray::fromRawData(def + kOffDigest, kDigestSize))
        return fail("Data integrity error.");

    // Only a package that passed every check replaces what the object held, so a
    // bad file never leaves half of itself behind for a later programming run.
    m_deviceCode = le32(def + kOffDeviceCode);
    m_serialNumber = le32(def + kOffSerial);
    m_newerFormat = quint8(def[kOffNewerFormat]);
    m_reservedWord = le16(def + kOffReserved);
    for (int i = 0; i < 3; ++i)
        m_chipId[i] = le32(def + kOffChipId + 4 * i);
    m_digest = digest;
    m_image = std::move(image);
    m_versionTagged = findVersion(m_image, &m_imageVersion);
    return true;
}

bool FirmwareBundle::findVersion(const QByteArray &image, quint16 *versionTimes100)
{
    static const QByteArray tag = QByteArrayLiteral("PXVERS");
    const int at = image.indexOf(tag);
    if (at < 0 || at + tag.size() + 2 > image.size())
        return false;
    *versionTimes100 = le16(image.constData() + at + tag.size());
    return true;
}

quint32 FirmwareBundle::chipIdWord(int index) const
{
    if (index < 0 || index > 2)
        return 0xFFFFFFFF;
    return m_chipId[index];
}

int FirmwareBundle::moduleType(quint32 deviceCode)
{
    const ModuleFamily *family = families::byFirmwareCode(deviceCode);
    return family ? family->firmwareType : 0;
}
