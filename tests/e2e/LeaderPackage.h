#pragma once

// A leader-light package written by pxfw-pack (the suite defines PAVEX_PXFW_PACK): the
// tests make the image, the packer reads it as a module maker's build would.

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The package's path in `dir`, empty when the image cannot be written or the packer
// refuses it. `extra` goes to pxfw-pack before the file names (e.g. --stamp-version).
inline QString packLeaderImage(const QTemporaryDir &dir, const QByteArray &image, const QString &packageName,
                               const QStringList &extra = {})
{
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    const QString packagePath = dir.filePath(packageName);
    QFile file(imagePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return {};
    file.close();
    QProcess pack;
    pack.start(QStringLiteral(PAVEX_PXFW_PACK),
               QStringList{QStringLiteral("--device"), QStringLiteral("KOLL")} + extra
                   + QStringList{imagePath, packagePath});
    if (!pack.waitForFinished(10000) || pack.exitCode() != 0) {
        qWarning() << pack.readAllStandardError();
        return {};
    }
    return packagePath;
}
