#include "PackageWriter.h"

#include <QCryptographicHash>
#include <QHash>

namespace {

void appendLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

void appendLe16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

} // namespace

bool PackageWriter::parseDeviceCode(const QString &text, quint32 *code)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("current"), QStringLiteral("CURB")}, {QStringLiteral("s550"), QStringLiteral("S550")},
        {QStringLiteral("leader"), QStringLiteral("KOLL")},  {QStringLiteral("mxu"), QStringLiteral("PMXU")},
        {QStringLiteral("caniso"), QStringLiteral("PXCI")},  {QStringLiteral("c7"), QStringLiteral("C7AD")},
    };
    QString letters = names.value(text.toLower(), text);
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        bool ok = false;
        const uint v = text.mid(2).toUInt(&ok, 16);
        if (!ok)
            return false;
        *code = v;
        return true;
    }
    static const QStringList known = {QStringLiteral("CURB"), QStringLiteral("S550"), QStringLiteral("KOLL"),
                                      QStringLiteral("PMXU"), QStringLiteral("PXCI"), QStringLiteral("C7AD")};
    letters = letters.toUpper();
    if (!known.contains(letters))
        return false;
    // The four letters read from the most significant byte down.
    const QByteArray l = letters.toLatin1();
    *code = (quint32(quint8(l[0])) << 24) | (quint32(quint8(l[1])) << 16) | (quint32(quint8(l[2])) << 8)
            | quint32(quint8(l[3]));
    return true;
}

PackageWriter::StampArea PackageWriter::stampArea(const QByteArray &image, quint16 *earlierVersion)
{
    if (image.size() < kStampOffset + kStampLength)
        return StampArea::OutOfImage;
    const QByteArray area = image.mid(kStampOffset, kStampLength);
    if (area == QByteArray(kStampLength, char(0xFF)))
        return StampArea::Erased;
    const int tagLength = int(sizeof kStampTag) - 1;
    if (area.startsWith(QByteArray(kStampTag, tagLength))) {
        if (earlierVersion)
            *earlierVersion = quint16(quint8(area[tagLength]) | quint8(area[tagLength + 1]) << 8);
        return StampArea::EarlierStamp;
    }
    return StampArea::ImageData;
}

bool PackageWriter::stampVersion(QByteArray &image, quint16 versionTimes100)
{
    if (stampArea(image) == StampArea::OutOfImage)
        return false;
    const int tagLength = int(sizeof kStampTag) - 1;
    image.replace(kStampOffset, tagLength, QByteArray(kStampTag, tagLength));
    image[kStampOffset + tagLength] = char(versionTimes100 & 0xFF);
    image[kStampOffset + tagLength + 1] = char(versionTimes100 >> 8);
    return true;
}

QByteArray PackageWriter::demoImage(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 13 + (i >> 8)) & 0xFF);
    // The tag's place reads as erased flash does, so that --stamp-version can take it.
    for (int i = kStampOffset; i < qMin(size, kStampOffset + kStampLength); ++i)
        image[i] = char(0xFF);
    return image;
}

QByteArray PackageWriter::build(const QByteArray &image) const
{
    QByteArray out;
    out.reserve(68 + image.size());
    out.append("@!PXBND&LM~+", 12);
    appendLe32(out, formatVersion);
    appendLe32(out, deviceCode);
    appendLe32(out, serialNumber);
    out.append(char(newerFormat ? 1 : 0));
    out.append(QByteArray(3, '\0'));
    appendLe32(out, quint32(image.size()));
    appendLe16(out, reservedWord);
    out.append(QByteArray(2, '\0'));
    for (quint32 w : chipId)
        appendLe32(out, w);
    out.append(QCryptographicHash::hash(image, QCryptographicHash::Sha1));
    out.append(image);
    return out;
}
