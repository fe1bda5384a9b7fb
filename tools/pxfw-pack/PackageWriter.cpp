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

void PackageWriter::stampVersion(QByteArray &image, quint16 versionTimes100)
{
    constexpr int at = 0x200;
    const QByteArray tag("PXVERS");
    if (image.size() < at + tag.size() + 2)
        image.append(QByteArray(at + tag.size() + 2 - image.size(), char(0xFF)));
    image.replace(at, tag.size(), tag);
    image[at + tag.size()] = char(versionTimes100 & 0xFF);
    image[at + tag.size() + 1] = char(versionTimes100 >> 8);
}

QByteArray PackageWriter::demoImage(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 13 + (i >> 8)) & 0xFF);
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
