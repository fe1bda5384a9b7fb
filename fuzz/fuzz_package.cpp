// Package loading from arbitrary bytes: the file a technician picks can be
// anything. Besides crashes, checks that a refused file leaves the bundle as it
// was and that an accepted one holds exactly the image its header announces.

#include "FuzzSupport.h"

#include "firmware/FirmwareBundle.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QString packagePath()
{
    static QTemporaryDir *dir = new QTemporaryDir(QStringLiteral("/tmp/pavex-fuzz-package-XXXXXX"));
    return dir->filePath(QStringLiteral("input.pxfw"));
}

quint32 le32(const uint8_t *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = packagePath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    FirmwareBundle bundle;
    const bool ok = bundle.load(path);
    if (ok) {
        // The image length sits after the 12-byte magic and four header words.
        if (size < 32 || quint32(bundle.image().size()) != le32(data + 28))
            abort();
    } else {
        if (bundle.errorText().isEmpty() || !bundle.image().isEmpty() || bundle.deviceCode() != 0)
            abort();
    }

    // A second load into a used bundle: a refusal must keep the first package.
    if (ok) {
        const QByteArray before = bundle.image();
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(reinterpret_cast<const char *>(data), qint64(size / 2));
        f.close();
        if (!bundle.load(path) && bundle.image() != before)
            abort();
    }
    return 0;
}
