// pxfw-pack: writes a firmware package (*.pxfw) from a raw image, for tests, demos
// and module makers.

#include "PackageWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace {

bool parseNumber(const QString &text, quint32 *out)
{
    bool ok = false;
    const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                                  : text.toULongLong(&ok, 10);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *out = quint32(v);
    return true;
}

QString hexOffset(int offset)
{
    return QStringLiteral("0x%1").arg(offset, 0, 16);
}

// Why an image is refused, or an empty string when the program can take it.
QString imageSizeProblem(qint64 size)
{
    if (size < PackageWriter::kMinImageBytes)
        return QStringLiteral("%1 bytes is too short: an image needs at least %2 bytes, because the program writes "
                              "the module's serial number into the 4 bytes at %3 and refuses shorter images")
            .arg(size)
            .arg(PackageWriter::kMinImageBytes)
            .arg(hexOffset(PackageWriter::kSerialOffset));
    if (size > PackageWriter::kMaxImageBytes)
        return QStringLiteral("%1 bytes is too long: the program refuses images over %2 bytes")
            .arg(size)
            .arg(PackageWriter::kMaxImageBytes);
    return {};
}

QString versionText(quint16 versionTimes100)
{
    return QStringLiteral("%1.%2").arg(versionTimes100 / 100).arg(versionTimes100 % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pxfw-pack"));
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a Pavex firmware package from a raw image of at least 4100 bytes (the program writes the "
        "module's serial number at 0x1000).\n"
        "  pxfw-pack --device KOLL image.bin leader.pxfw\n"
        "  pxfw-pack --device KOLL --chip 1:abcdef01:0 --serial 5601 image.bin leader.pxfw\n"
        "  pxfw-pack --device current --demo-image 20000 --stamp-version 1.40 demo.pxfw\n"
        "Exit status: 0 when the package is written; 1 when a file cannot be read or written; 2 when the "
        "arguments are refused, and then nothing is written (the reason goes to standard error)."));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(
        {QStringLiteral("d"), QStringLiteral("device")},
        QStringLiteral("Module type: CURB, S550, KOLL, PMXU, PXCI, C7AD (or current, s550, leader, mxu, caniso, "
                       "c7, or a 0x-prefixed number)."),
        QStringLiteral("code"));
    const QCommandLineOption serialOption({QStringLiteral("s"), QStringLiteral("serial")},
                                          QStringLiteral("Serial number of the module a chip-bound package is "
                                                         "for; the program writes it into the image at 0x1000. "
                                                         "Needed, and not 0, with --chip."),
                                          QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption chipOption(QStringLiteral("chip"),
                                        QStringLiteral("Bind the package to one chip: three hexadecimal words, "
                                                       "W0:W1:W2 (default: unbound; W0 FFFFFFFF is unbound too). Needs "
                                                       "--serial."),
                                        QStringLiteral("words"));
    const QCommandLineOption newerOption(QStringLiteral("newer-format"),
                                         QStringLiteral("Mark the package as needing a newer program."));
    const QCommandLineOption reservedOption(QStringLiteral("reserved"),
                                            QStringLiteral("The header's reserved word (default 0)."),
                                            QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption formatOption(QStringLiteral("format-version"),
                                          QStringLiteral("Header format version (default 0x100; others make "
                                                         "packages the program refuses)."),
                                          QStringLiteral("n"), QStringLiteral("0x100"));
    const QCommandLineOption stampOption(QStringLiteral("stamp-version"),
                                         QStringLiteral("Write a version tag into the image's 8 bytes at offset "
                                                        "0x200: \"PXVERS\", then version x 100 (16-bit, "
                                                        "little-endian); the simulated modules report it after "
                                                        "flashing. Those bytes must be erased (all 0xFF) or hold an "
                                                        "earlier tag, unless --overwrite-stamp-area is given."),
                                         QStringLiteral("version"));
    const QCommandLineOption overwriteStampOption(
        QStringLiteral("overwrite-stamp-area"),
        QStringLiteral("Let --stamp-version overwrite the image's bytes 0x200 to 0x207 whatever they hold."));
    const QCommandLineOption demoOption(QStringLiteral("demo-image"),
                                        QStringLiteral("Make up an image of this many bytes (at least 4100) instead "
                                                       "of reading one; its bytes 0x200 to 0x207 are left erased "
                                                       "(0xFF) for --stamp-version."),
                                        QStringLiteral("bytes"));
    parser.addOptions({deviceOption, serialOption, chipOption, newerOption, reservedOption, formatOption, stampOption,
                       overwriteStampOption, demoOption});
    parser.addPositionalArgument(QStringLiteral("image"),
                                 QStringLiteral("Raw image file, at least 4100 bytes (not with --demo-image)."));
    parser.addPositionalArgument(QStringLiteral("package"), QStringLiteral("Package file to write."));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    const bool demo = parser.isSet(demoOption);
    if (args.size() != (demo ? 1 : 2)) {
        err << "pxfw-pack: expected " << (demo ? "the package file" : "an image file and a package file")
            << " (see --help)\n";
        return 2;
    }

    PackageWriter writer;
    if (!parser.isSet(deviceOption) || !PackageWriter::parseDeviceCode(parser.value(deviceOption), &writer.deviceCode)) {
        err << "pxfw-pack: --device needs a known module type (see --help)\n";
        return 2;
    }
    quint32 n = 0;
    if (!parseNumber(parser.value(serialOption), &writer.serialNumber)) {
        err << "pxfw-pack: --serial takes a 32-bit number\n";
        return 2;
    }
    if (!parseNumber(parser.value(reservedOption), &n) || n > 0xFFFF) {
        err << "pxfw-pack: --reserved takes a 16-bit number\n";
        return 2;
    }
    writer.reservedWord = quint16(n);
    if (!parseNumber(parser.value(formatOption), &writer.formatVersion)) {
        err << "pxfw-pack: --format-version takes a 32-bit number\n";
        return 2;
    }
    writer.newerFormat = parser.isSet(newerOption);
    if (parser.isSet(chipOption)) {
        const QStringList words = parser.value(chipOption).split(QLatin1Char(':'));
        bool ok = words.size() == 3;
        for (int i = 0; ok && i < 3; ++i)
            ok = parseNumber(QStringLiteral("0x") + words[i], &writer.chipId[size_t(i)]);
        if (!ok) {
            err << "pxfw-pack: --chip takes three hexadecimal words, W0:W1:W2\n";
            return 2;
        }
    }
    // The program puts a chip-bound package's own serial number into the module and
    // refuses the package when that number is 0.
    if (writer.isChipBound() && writer.serialNumber == 0) {
        err << "pxfw-pack: --chip needs --serial with the module's serial number (not 0): the program writes it "
               "into the image at 0x1000 and refuses a chip-bound package whose serial number is 0\n";
        return 2;
    }
    const bool stamp = parser.isSet(stampOption);
    quint16 versionTimes100 = 0;
    if (stamp) {
        bool ok = false;
        const double v = parser.value(stampOption).toDouble(&ok);
        if (!ok || v < 0 || v > 655.35) {
            err << "pxfw-pack: --stamp-version takes a version like 1.40\n";
            return 2;
        }
        versionTimes100 = quint16(std::lround(v * 100.0));
    } else if (parser.isSet(overwriteStampOption)) {
        err << "pxfw-pack: --overwrite-stamp-area only goes with --stamp-version\n";
        return 2;
    }

    QByteArray image;
    if (demo) {
        bool ok = false;
        const int size = parser.value(demoOption).toInt(&ok);
        if (!ok || size < 0) {
            err << "pxfw-pack: --demo-image takes a size in bytes\n";
            return 2;
        }
        const QString problem = imageSizeProblem(size);
        if (!problem.isEmpty()) {
            err << "pxfw-pack: --demo-image " << problem << "\n";
            return 2;
        }
        image = PackageWriter::demoImage(size);
    } else {
        QFile in(args.at(0));
        if (!in.open(QIODevice::ReadOnly)) {
            err << "pxfw-pack: cannot read " << args.at(0) << ": " << in.errorString() << "\n";
            return 1;
        }
        // Sized before reading, so that a wrong file is not read into memory whole.
        if (in.size() > PackageWriter::kMaxImageBytes) {
            err << "pxfw-pack: image " << args.at(0) << ": " << imageSizeProblem(in.size()) << "\n";
            return 2;
        }
        image = in.readAll();
        const QString problem = imageSizeProblem(image.size());
        if (!problem.isEmpty()) {
            err << "pxfw-pack: image " << args.at(0) << ": " << problem << "\n";
            return 2;
        }
    }
    QString stampNote;
    if (stamp) {
        // The tag replaces eight bytes of the image: only bytes that carry nothing, or
        // an earlier tag, go without being asked for.
        const QString where = QStringLiteral("%1 bytes at image offset %2 to %3")
                                  .arg(PackageWriter::kStampLength)
                                  .arg(hexOffset(PackageWriter::kStampOffset),
                                       hexOffset(PackageWriter::kStampOffset + PackageWriter::kStampLength - 1));
        quint16 earlier = 0;
        QString over;
        switch (PackageWriter::stampArea(image, &earlier)) {
        case PackageWriter::StampArea::Erased:
            over = QStringLiteral("erased bytes (0xFF)");
            break;
        case PackageWriter::StampArea::EarlierStamp:
            over = QStringLiteral("an earlier stamp of version %1").arg(versionText(earlier));
            break;
        case PackageWriter::StampArea::ImageData:
            if (!parser.isSet(overwriteStampOption)) {
                err << "pxfw-pack: --stamp-version would overwrite the " << where << ", which hold image data ("
                    << image.mid(PackageWriter::kStampOffset, PackageWriter::kStampLength).toHex(' ')
                    << "), not erased bytes (0xFF) or an earlier stamp; give --overwrite-stamp-area to overwrite "
                       "them\n";
                return 2;
            }
            over = QStringLiteral("image data (%1), as --overwrite-stamp-area allows")
                       .arg(QString::fromLatin1(
                           image.mid(PackageWriter::kStampOffset, PackageWriter::kStampLength).toHex(' ')));
            break;
        case PackageWriter::StampArea::OutOfImage:
            // The size check above keeps every image past the tag.
            err << "pxfw-pack: the image is too short for the version tag\n";
            return 2;
        }
        PackageWriter::stampVersion(image, versionTimes100);
        stampNote = QStringLiteral("pxfw-pack: --stamp-version %1 overwrote the %2 with \"PXVERS\" and %3, over %4\n")
                        .arg(versionText(versionTimes100), where)
                        .arg(versionTimes100)
                        .arg(over);
    }

    QSaveFile out(args.last());
    if (!out.open(QIODevice::WriteOnly) || out.write(writer.build(image)) < 0 || !out.commit()) {
        err << "pxfw-pack: cannot write " << args.last() << ": " << out.errorString() << "\n";
        return 1;
    }
    err << stampNote;
    return 0;
}
