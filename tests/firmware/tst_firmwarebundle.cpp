// Reading firmware package files: every refusal with its message, the fields of a
// good package, and what a refused file leaves behind.

#include "firmware/FirmwareBundle.h"
#include "support/TestSupport.h"
#include "PackageWriter.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <array>

Q_DECLARE_METATYPE(PackageWriter)

namespace {

// Peak resident memory of this process in KiB, or -1 where the kernel does not say.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A package with every header field chosen; a null digest is the writer's own.
PackageWriter packageOf(quint32 deviceCode, quint32 serial, quint8 newer, quint16 reserved,
                        const std::array<quint32, 3> &chip, const QByteArray &image,
                        const QByteArray &digest = QByteArray())
{
    PackageWriter p;
    p.deviceCode = deviceCode;
    p.serialNumber = serial;
    p.newerFormat = newer;
    p.reserved = reserved;
    std::copy(chip.begin(), chip.end(), p.chipId);
    p.image = image;
    p.digest = digest;
    return p;
}

// A different, good package to load first, so a refusal that touched the object shows.
PackageWriter previousPackage()
{
    return packageOf(0x4B4F4C4C, 777, 0, 0x1234, {0x11111111, 0x22222222, 0x33333333}, // "KOLL"
                     patternImage(300, 99));
}

} // namespace

class TestFirmwareBundle : public QObject
{
    Q_OBJECT

private slots:
    void freshBundle();
    void refusals_data();
    void refusals();
    void unopenable_data();
    void unopenable();
    void loadsFields_data();
    void loadsFields();
    void hugeFileIsNotRead_data();
    void hugeFileIsNotRead();
    void moduleType_data();
    void moduleType();

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void TestFirmwareBundle::freshBundle()
{
    FirmwareBundle b;
    QCOMPARE(b.deviceCode(), 0u);
    QCOMPARE(b.newerFormatFlag(), quint8(0));
    QCOMPARE(b.serialNumber(), 0xFFFFFFFFu);
    QCOMPARE(b.reservedWord(), quint16(0xFFFF));
    QCOMPARE(b.chipIdWord(0), 0xFFFFFFFFu);
    QVERIFY(!b.isChipBound());
    QVERIFY(b.image().isEmpty());
    QVERIFY(b.errorText().isEmpty());
}

void TestFirmwareBundle::refusals_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");

    PackageWriter good;
    good.image = patternImage(500);
    const QByteArray full = good.bytes();
    const QByteArray magic = QByteArrayLiteral("@!PXBND&LM~+");

    auto withByte = [](QByteArray b, int at, char v) {
        b[at] = v;
        return b;
    };

    QTest::newRow("empty file") << QByteArray() << "Could not identify file.";
    QTest::newRow("3 bytes of magic") << magic.left(3) << "Could not identify file.";
    QTest::newRow("second word of magic cut") << magic.left(6) << "Could not identify file.";
    QTest::newRow("11 bytes of magic") << magic.left(11) << "Could not identify file.";
    QTest::newRow("first word wrong") << withByte(full, 0, '#') << "Not a valid bundle.";
    QTest::newRow("last magic byte wrong") << withByte(full, 11, '-') << "Not a valid bundle.";
    QTest::newRow("wrong word before a short one") << QByteArray("@!PXBNX&LM") << "Not a valid bundle.";
    QTest::newRow("magic only") << magic << "Could not get version information.";
    QTest::newRow("half a version") << full.left(14) << "Could not get version information.";

    PackageWriter v = good;
    v.version = 0x101;
    QTest::newRow("version 0x101") << v.bytes() << "Unknown file version.";
    v.version = 0x00010000; // 0x100 stored big-endian
    QTest::newRow("version big-endian") << v.bytes() << "Unknown file version.";
    v.version = 0;
    QTest::newRow("version 0") << v.bytes() << "Unknown file version.";

    QTest::newRow("no definition") << full.left(16) << "Could not read file definition.";
    QTest::newRow("definition one short") << full.left(67) << "Could not read file definition.";

    const QString badLength = QStringLiteral("Data is of incorrect length, bundle is corrupt.");
    QTest::newRow("one extra byte") << full + QByteArray(1, '\0') << badLength;
    QTest::newRow("one byte missing") << full.left(full.size() - 1) << badLength;
    QTest::newRow("header only, length 500") << full.left(68) << badLength;
    PackageWriter huge = good;
    huge.lengthField = 0xFFFFFFFF;
    QTest::newRow("length field 4 GiB") << huge.bytes() << badLength;

    QTest::newRow("changed image byte") << withByte(full, 68 + 250, char(full.at(68 + 250) ^ 0x01))
                                        << "Data integrity error.";
    QTest::newRow("changed digest byte") << withByte(full, 48 + 19, char(full.at(48 + 19) ^ 0x80))
                                         << "Data integrity error.";
    PackageWriter swapped = good;
    swapped.image = patternImage(500, 2);
    swapped.digest = QCryptographicHash::hash(good.image, QCryptographicHash::Sha1);
    QTest::newRow("digest of another image") << swapped.bytes() << "Data integrity error.";
}

void TestFirmwareBundle::refusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    const PackageWriter before = previousPackage();
    QVERIFY(before.write(path("before.pxfw")));
    QVERIFY(PackageWriter::writeFile(path("bad.pxfw"), content));

    FirmwareBundle b;
    QVERIFY(b.load(path("before.pxfw")));
    QVERIFY(!b.load(path("bad.pxfw")));
    QCOMPARE(b.errorText(), message);

    // Nothing of the refused file is kept: a later run still sends the old package.
    QCOMPARE(b.image(), before.image);
    QCOMPARE(b.deviceCode(), before.deviceCode);
    QCOMPARE(b.serialNumber(), before.serialNumber);
    QCOMPARE(b.reservedWord(), before.reserved);
    QCOMPARE(b.chipIdWord(2), before.chipId[2]);
}

void TestFirmwareBundle::unopenable_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "does-not-exist.pxfw";
    QTest::newRow("a directory") << "folder.pxfw";
}

void TestFirmwareBundle::unopenable()
{
    QFETCH(QString, name);
    QVERIFY(QDir(m_dir.path()).mkpath("folder.pxfw"));
    FirmwareBundle b;
    QVERIFY(!b.load(path(name)));
    QCOMPARE(b.errorText(), QString("Could not open file."));
    QVERIFY(b.image().isEmpty());
}

void TestFirmwareBundle::loadsFields_data()
{
    QTest::addColumn<PackageWriter>("package");

    QTest::newRow("bound, every field distinct")
        << packageOf(0x53353530u, 0xA1B2C3D4u, quint8(0x7E), quint16(0xCAFE),
                     {0x00000001, 0xABCDEF01, 0x80000000}, patternImage(5000));
    QTest::newRow("unbound after a bound one")
        << packageOf(0x43555242u, 42u, quint8(0), quint16(0),
                     {0xFFFFFFFF, 0x12345678, 0x9ABCDEF0}, patternImage(1));
    QTest::newRow("empty image, digest of nothing")
        << packageOf(0x43374144u, 1u, quint8(0), quint16(0xFFFF),
                     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, QByteArray(),
                     QByteArray::fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    QTest::newRow("unknown device code loads")
        << packageOf(0x42525543u, 5u, quint8(1), quint16(1), {0, 0, 0}, patternImage(121));
}

void TestFirmwareBundle::loadsFields()
{
    QFETCH(PackageWriter, package);

    QVERIFY(package.write(path("good.pxfw")));
    if (package.image.isEmpty())
        QCOMPARE(package.bytes().size(), 68);
    QVERIFY(previousPackage().write(path("before.pxfw")));

    FirmwareBundle b;
    QVERIFY(b.load(path("before.pxfw")));
    QVERIFY2(b.load(path("good.pxfw")), qPrintable(b.errorText()));
    QCOMPARE(b.deviceCode(), package.deviceCode);
    QCOMPARE(b.serialNumber(), package.serialNumber);
    QCOMPARE(b.newerFormatFlag(), package.newerFormat);
    QCOMPARE(b.reservedWord(), package.reserved);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(b.chipIdWord(i), package.chipId[i]);
    QCOMPARE(b.chipIdWord(3), 0xFFFFFFFFu);
    QCOMPARE(b.chipIdWord(-1), 0xFFFFFFFFu);
    QCOMPARE(b.isChipBound(), package.chipId[0] != 0xFFFFFFFF);
    QCOMPARE(b.image(), package.image);
}

void TestFirmwareBundle::hugeFileIsNotRead_data()
{
    QTest::addColumn<qint64>("lengthField");
    QTest::addColumn<qint64>("imageBytesOnDisk");

    // A gigabyte behind a header that promises 16 bytes.
    QTest::newRow("file far longer than its header says") << qint64(16) << (qint64(1) << 30);
    // A header and file that agree on an image no module could hold.
    QTest::newRow("consistent but absurd length") << qint64(512) * 1024 * 1024 << qint64(512) * 1024 * 1024;
}

void TestFirmwareBundle::hugeFileIsNotRead()
{
    QFETCH(qint64, lengthField);
    QFETCH(qint64, imageBytesOnDisk);

    const qint64 peakBefore = peakResidentKiB();
    if (peakBefore < 0)
        QSKIP("no peak memory figure on this platform");

    PackageWriter p;
    p.lengthField = lengthField;
    const QString file = path("huge.pxfw");
    QVERIFY(p.write(file));
    {
        QFile f(file); // sparse: the file is long without using the disk
        QVERIFY(f.resize(68 + imageBytesOnDisk));
    }

    FirmwareBundle b;
    QVERIFY(!b.load(file));
    QCOMPARE(b.errorText(), QString("Data is of incorrect length, bundle is corrupt."));
    const qint64 grownKiB = peakResidentKiB() - peakBefore;
    QVERIFY2(grownKiB < 64 * 1024, qPrintable(QString("peak memory grew by %1 KiB").arg(grownKiB)));
    QFile::remove(file);
}

void TestFirmwareBundle::moduleType_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<int>("type");
    QTest::newRow("CURB") << 0x43555242u << 1;
    QTest::newRow("S550") << 0x53353530u << 2;
    QTest::newRow("KOLL") << 0x4B4F4C4Cu << 3;
    QTest::newRow("PMXU") << 0x504D5855u << 4;
    QTest::newRow("PXCI") << 0x50584349u << 5;
    QTest::newRow("C7AD") << 0x43374144u << 6;
    QTest::newRow("CURB byte-swapped") << 0x42525543u << 0;
    QTest::newRow("zero") << 0u << 0;
}

void TestFirmwareBundle::moduleType()
{
    QFETCH(quint32, code);
    QFETCH(int, type);
    QCOMPARE(FirmwareBundle::moduleType(code), type);
}

PAVEX_TEST_MAIN(TestFirmwareBundle)
#include "tst_firmwarebundle.moc"
