// pavex-icons: writes the window icon (resources/app.ico) as the PNG files a desktop's
// icon theme looks for, so the menu shows the same picture as the window. Each size is
// drawn from the icon's smallest image at least that large, or scaled up smoothly from
// its largest.
//
//   pavex-icons ICON DIRECTORY NAME SIZE...   writes DIRECTORY/<S>x<S>/apps/NAME.png

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QVector>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: pavex-icons ICON DIRECTORY NAME SIZE...\n");
        return 2;
    }

    QImageReader reader(args.at(1));
    QVector<QImage> images;
    do {
        QImage image = reader.read();
        if (!image.isNull())
            images << image.convertToFormat(QImage::Format_ARGB32);
    } while (reader.jumpToNextImage());
    if (images.isEmpty()) {
        std::fprintf(stderr, "pavex-icons: cannot read %s: %s\n", qPrintable(args.at(1)),
                     qPrintable(reader.errorString()));
        return 1;
    }

    for (int i = 4; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "pavex-icons: not a size: %s\n", qPrintable(args.at(i)));
            return 2;
        }
        const QImage *best = nullptr;
        for (const QImage &image : qAsConst(images)) {
            const bool largeEnough = image.width() >= size;
            if (!best || (largeEnough && (best->width() < size || image.width() < best->width()))
                || (!largeEnough && best->width() < size && image.width() > best->width()))
                best = &image;
        }
        const QImage picture = best->size() == QSize(size, size)
            ? *best
            : best->scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, args.at(3));
        if (!QDir().mkpath(folder) || !picture.save(file, "PNG")) {
            std::fprintf(stderr, "pavex-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
