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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pxfw-pack"));
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a Pavex firmware package from a raw image.\n"
        "  pxfw-pack --device KOLL image.bin leader.pxfw\n"
        "  pxfw-pack --device current --demo-image 20000 --stamp-version 1.40 demo.pxfw"));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(
        {QStringLiteral("d"), QStringLiteral("device")},
        QStringLiteral("Module type: CURB, S550, KOLL, PMXU, PXCI, C7AD (or current, s550, leader, mxu, caniso, "
                       "c7, or a 0x-prefixed number)."),
        QStringLiteral("code"));
    const QCommandLineOption serialOption({QStringLiteral("s"), QStringLiteral("serial")},
                                          QStringLiteral("Serial number programmed into a chip-bound package's "
                                                         "module (default 0)."),
                                          QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption chipOption(QStringLiteral("chip"),
                                        QStringLiteral("Bind the package to one chip: three hexadecimal words, "
                                                       "W0:W1:W2 (default: unbound)."),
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
                                         QStringLiteral("Write a version tag (\"PXVERS\", version x 100) at image "
                                                        "offset 0x200; the simulated modules report it after "
                                                        "flashing."),
                                         QStringLiteral("version"));
    const QCommandLineOption demoOption(QStringLiteral("demo-image"),
                                        QStringLiteral("Make up an image of this many bytes instead of reading one."),
                                        QStringLiteral("bytes"));
    parser.addOptions({deviceOption, serialOption, chipOption, newerOption, reservedOption, formatOption, stampOption,
                       demoOption});
    parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("Raw image file (not with --demo-image)."));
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

    QByteArray image;
    if (demo) {
        bool ok = false;
        const int size = parser.value(demoOption).toInt(&ok);
        if (!ok || size < 0 || size > 64 * 1024 * 1024) {
            err << "pxfw-pack: --demo-image takes a size in bytes\n";
            return 2;
        }
        image = PackageWriter::demoImage(size);
    } else {
        QFile in(args.at(0));
        if (!in.open(QIODevice::ReadOnly)) {
            err << "pxfw-pack: cannot read " << args.at(0) << ": " << in.errorString() << "\n";
            return 1;
        }
        image = in.readAll();
    }
    if (parser.isSet(stampOption)) {
        bool ok = false;
        const double v = parser.value(stampOption).toDouble(&ok);
        if (!ok || v < 0 || v > 655.35) {
            err << "pxfw-pack: --stamp-version takes a version like 1.40\n";
            return 2;
        }
        PackageWriter::stampVersion(image, quint16(std::lround(v * 100.0)));
    }

    QSaveFile out(args.last());
    if (!out.open(QIODevice::WriteOnly) || out.write(writer.build(image)) < 0 || !out.commit()) {
        err << "pxfw-pack: cannot write " << args.last() << ": " << out.errorString() << "\n";
        return 1;
    }
    return 0;
}
