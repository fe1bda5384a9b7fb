// pxfw-pack against packages laid out by hand from the documented format, and against
// what the program refuses when it loads a package.

#include "support/TestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int kMinImage = 0x1000 + 4; // the serial number goes at 0x1000
constexpr int kStampAt = 0x200;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// An image full of code-like bytes: nothing at 0x200 is erased or a tag.
QByteArray codeImage(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    return image;
}

QByteArray withAt(QByteArray image, int at, const QByteArray &bytes)
{
    image.replace(at, bytes.size(), bytes);
    return image;
}

} // namespace

class TestPxfwPack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesTheDocumentedLayout_data();
    void writesTheDocumentedLayout();
    void stampsTheVersionTag_data();
    void stampsTheVersionTag();
    void refusesBadArguments_data();
    void refusesBadArguments();

private:
    int run(const QStringList &args, QString *stderrText = nullptr);
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void writeImage(const QByteArray &image);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPxfwPack::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

int TestPxfwPack::run(const QStringList &args, QString *stderrText)
{
    QProcess p;
    p.start(QStringLiteral(PXFW_PACK), args);
    if (!p.waitForFinished(30000))
        return -1;
    if (stderrText)
        *stderrText = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestPxfwPack::writeImage(const QByteArray &image)
{
    QFile in(path("image.bin"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    QCOMPARE(in.write(image), qint64(image.size()));
}

void TestPxfwPack::writesTheDocumentedLayout_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("expectedHeader");

    // The header up to the digest, which is checked against the image's own.
    const QByteArray magicAndVersion = hex("40 21 50 58 42 4E 44 26 4C 4D 7E 2B  00 01 00 00");

    QTest::newRow("leader light, unbound")
        << QStringList{"--device", "KOLL", "--serial", "0x1234"}
        << magicAndVersion + hex("4C4C4F4B 34120000 00 000000 04100000 0000 0000 FFFFFFFF FFFFFFFF FFFFFFFF");
    QTest::newRow("current board bound to a chip, newer format")
        << QStringList{"--device", "current", "--serial", "70001", "--chip", "1:abcdef01:0", "--newer-format"}
        << magicAndVersion + hex("42525543 71110100 01 000000 04100000 0000 0000 01000000 01EFCDAB 00000000");
    // The program reads word 0 all ones as unbound, and then takes no serial number
    // from the package.
    QTest::newRow("chip word 0 all ones is unbound, no serial needed")
        << QStringList{"--device", "mxu", "--chip", "FFFFFFFF:0:0"}
        << magicAndVersion + hex("55584D50 00000000 00 000000 04100000 0000 0000 FFFFFFFF 00000000 00000000");
    QTest::newRow("device code as a number, reserved word")
        << QStringList{"-d", "0x43374144", "--reserved", "0xBEEF"}
        << magicAndVersion + hex("44413743 00000000 00 000000 04100000 EFBE 0000 FFFFFFFF FFFFFFFF FFFFFFFF");
    QTest::newRow("S550")
        << QStringList{"--device", "s550"}
        << magicAndVersion + hex("30353553 00000000 00 000000 04100000 0000 0000 FFFFFFFF FFFFFFFF FFFFFFFF");
    QTest::newRow("a format version the program refuses")
        << QStringList{"--device", "PXCI", "--format-version", "0x101"}
        << hex("40 21 50 58 42 4E 44 26 4C 4D 7E 2B  01 01 00 00")
               + hex("49435850 00000000 00 000000 04100000 0000 0000 FFFFFFFF FFFFFFFF FFFFFFFF");
}

void TestPxfwPack::writesTheDocumentedLayout()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, expectedHeader);

    // The shortest image the program takes.
    const QByteArray image = codeImage(kMinImage);
    writeImage(image);
    QString err;
    QCOMPARE(run(options + QStringList{path("image.bin"), path("out.pxfw")}, &err), 0);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QFile out(path("out.pxfw"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    QCOMPARE(written.size(), 68 + image.size());
    QCOMPARE(written.left(48).toHex(' '), expectedHeader.toHex(' '));
    QCOMPARE(written.mid(48, 20), sha1(image));
    QVERIFY(written.mid(68) == image);
}

void TestPxfwPack::stampsTheVersionTag_data()
{
    QTest::addColumn<QByteArray>("image"); // empty: --demo-image 20000
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("stamp");
    QTest::addColumn<QString>("over");

    const QByteArray code = codeImage(5000);
    QTest::newRow("over erased bytes")
        << withAt(code, kStampAt, QByteArray(8, char(0xFF))) << QStringList{"--stamp-version", "1.23"}
        << QByteArray("PXVERS\x7B\x00", 8) << "over erased bytes (0xFF)";
    QTest::newRow("over an earlier stamp")
        << withAt(code, kStampAt, QByteArray("PXVERS\x0A\x00", 8)) << QStringList{"--stamp-version", "1.40"}
        << QByteArray("PXVERS\x8C\x00", 8) << "over an earlier stamp of version 0.10";
    QTest::newRow("over image data, when asked to")
        << code << QStringList{"--stamp-version", "2.05", "--overwrite-stamp-area"}
        << QByteArray("PXVERS\xCD\x00", 8) << QString("over image data (" + code.mid(kStampAt, 8).toHex(' ') + ")");
    QTest::newRow("a made-up image leaves the place erased")
        << QByteArray() << QStringList{"--stamp-version", "655.35"} << QByteArray("PXVERS\xFF\xFF", 8)
        << "over erased bytes (0xFF)";
}

void TestPxfwPack::stampsTheVersionTag()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, stamp);
    QFETCH(QString, over);

    QStringList args = QStringList{"--device", "KOLL"} + options;
    if (image.isEmpty()) {
        args << "--demo-image" << "20000";
    } else {
        writeImage(image);
        args << path("image.bin");
    }
    QString err;
    QCOMPARE(run(args << path("out.pxfw"), &err), 0);
    // One line that says which bytes were overwritten and what they held.
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("pxfw-pack: ") && err.contains("8 bytes at image offset 0x200 to 0x207")
                 && err.contains(over),
             qPrintable(err));

    QFile out(path("out.pxfw"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    const QByteArray stamped = written.mid(68);
    QCOMPARE(stamped.size(), image.isEmpty() ? 20000 : image.size());
    QCOMPARE(stamped.mid(kStampAt, 8).toHex(' '), stamp.toHex(' '));
    // The digest covers the stamped image, and nothing else in it changed.
    QCOMPARE(written.mid(48, 20), sha1(stamped));
    if (!image.isEmpty())
        QVERIFY(stamped == withAt(image, kStampAt, stamp));
}

void TestPxfwPack::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says");

    const QByteArray good = codeImage(kMinImage);
    QTest::newRow("unknown device") << QStringList{"--device", "XXXX", "@image", "@out"} << good << 2
                                    << QStringList{"--device"};
    QTest::newRow("no device") << QStringList{"@image", "@out"} << good << 2 << QStringList{"--device"};
    QTest::newRow("chip of two words") << QStringList{"--device", "KOLL", "--chip", "1:2", "@image", "@out"} << good
                                       << 2 << QStringList{"--chip takes three hexadecimal words"};
    QTest::newRow("serial past 32 bits") << QStringList{"--device", "KOLL", "--serial", "0x100000000", "@image", "@out"}
                                         << good << 2 << QStringList{"--serial takes a 32-bit number"};
    QTest::newRow("no package file") << QStringList{"--device", "KOLL", "@image"} << good << 2
                                     << QStringList{"expected"};
    QTest::newRow("missing image") << QStringList{"--device", "KOLL", "@missing", "@out"} << good << 1
                                   << QStringList{"cannot read"};

    // The program refuses a chip-bound package whose serial number is 0.
    const QStringList noSerial{"--serial", "0x1000", "serial number is 0"};
    QTest::newRow("chip-bound, no serial")
        << QStringList{"--device", "KOLL", "--chip", "1:abcdef01:0", "@image", "@out"} << good << 2 << noSerial;
    QTest::newRow("chip-bound, serial 0")
        << QStringList{"--device", "KOLL", "--chip", "0:0:0", "--serial", "0", "@image", "@out"} << good << 2
        << noSerial;
    QTest::newRow("chip-bound, serial 0x0")
        << QStringList{"--device", "KOLL", "--chip", "1:2:3", "--serial", "0x0", "@image", "@out"} << good << 2
        << noSerial;

    // The program writes the serial number into the image at 0x1000.
    QTest::newRow("image one byte short")
        << QStringList{"--device", "KOLL", "@image", "@out"} << good.left(kMinImage - 1) << 2
        << QStringList{"4099 bytes", "at least 4100 bytes", "0x1000"};
    QTest::newRow("empty image") << QStringList{"--device", "KOLL", "@image", "@out"} << QByteArray() << 2
                                 << QStringList{"0 bytes", "at least 4100 bytes", "0x1000"};
    QTest::newRow("made-up image one byte short") << QStringList{"--device", "KOLL", "--demo-image", "4099", "@out"}
                                                  << good << 2
                                                  << QStringList{"4099 bytes", "at least 4100 bytes", "0x1000"};
    QTest::newRow("stamp on a short image")
        << QStringList{"--device", "KOLL", "--stamp-version", "1.0", "@image", "@out"} << QByteArray(100, char(0xFF))
        << 2 << QStringList{"100 bytes", "at least 4100 bytes"};
    // @huge: an image one byte larger than the program reads.
    QTest::newRow("image over 64 MiB") << QStringList{"--device", "KOLL", "@huge", "@out"} << good << 2
                                       << QStringList{"67108865 bytes", "67108864"};

    // The version tag takes only erased bytes or an earlier tag without being asked.
    const QStringList stampOver{"--stamp-version would overwrite the 8 bytes at image offset 0x200 to 0x207",
                                "--overwrite-stamp-area"};
    const QStringList stamp{"--device", "KOLL", "--stamp-version", "1.23", "@image", "@out"};
    QTest::newRow("stamp over image data") << stamp << good << 2 << stampOver;
    // Zeros are code or data in a flash image; erased flash reads 0xFF.
    QTest::newRow("stamp over zeros") << stamp << withAt(good, kStampAt, QByteArray(8, '\0')) << 2
                                      << (stampOver + QStringList{"00 00 00 00 00 00 00 00"});
    QTest::newRow("stamp over seven erased bytes and one of data")
        << stamp << withAt(good, kStampAt, QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 8)) << 2 << stampOver;
    QTest::newRow("stamp over a tag of another name")
        << stamp << withAt(good, kStampAt, QByteArray("PXVERZ\x01\x00", 8)) << 2 << stampOver;
    QTest::newRow("stamp over a tag one byte off")
        << stamp << withAt(good, kStampAt + 1, QByteArray("PXVERS\x01\x00", 8)) << 2 << stampOver;
    QTest::newRow("overwrite without a stamp")
        << QStringList{"--device", "KOLL", "--overwrite-stamp-area", "@image", "@out"}
        << withAt(good, kStampAt, QByteArray(8, char(0xFF))) << 2
        << QStringList{"--overwrite-stamp-area only goes with --stamp-version"};
}

void TestPxfwPack::refusesBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, image);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);

    QFile in(path("image"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    QCOMPARE(in.write(image), qint64(image.size()));
    in.close();
    for (QString &a : args) {
        if (a == "@huge") {
            QFile huge(path("huge"));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(64 * 1024 * 1024 + 1));
        }
        if (a.startsWith('@'))
            a = path(a.mid(1));
    }
    QString err;
    QCOMPARE(run(args, &err), exitCode);
    QVERIFY2(err.startsWith("pxfw-pack: ") && err.count('\n') == 1 && err.endsWith('\n'), qPrintable(err));
    for (const QString &s : says)
        QVERIFY2(err.contains(s), qPrintable(QStringLiteral("no \"%1\" in: %2").arg(s, err)));
    QVERIFY(!QFile::exists(path("out")));
}

PAVEX_TEST_MAIN(TestPxfwPack)
#include "tst_pxfwpack.moc"
