// pxfw-pack against packages laid out by hand from the documented format.

#include "support/TestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

class TestPxfwPack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesTheDocumentedLayout_data();
    void writesTheDocumentedLayout();
    void stampsTheVersionTag();
    void refusesBadArguments_data();
    void refusesBadArguments();

private:
    int run(const QStringList &args, QString *stderrText = nullptr);
    QString path(const QString &name) const { return m_dir->filePath(name); }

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

void TestPxfwPack::writesTheDocumentedLayout_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray magicAndVersion = hex("40 21 50 58 42 4E 44 26 4C 4D 7E 2B  00 01 00 00");
    const QByteArray abcDigest = hex("a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d");

    QTest::newRow("leader light, unbound")
        << QByteArray("abc") << QStringList{"--device", "KOLL", "--serial", "0x1234"}
        << magicAndVersion + hex("4C4C4F4B 34120000 00 000000 03000000 0000 0000 FFFFFFFF FFFFFFFF FFFFFFFF")
               + abcDigest + QByteArray("abc");
    QTest::newRow("current board bound to a chip, newer format")
        << QByteArray("abc")
        << QStringList{"--device", "current", "--serial", "70001", "--chip", "1:abcdef01:0", "--newer-format"}
        << magicAndVersion + hex("42525543 71110100 01 000000 03000000 0000 0000 01000000 01EFCDAB 00000000")
               + abcDigest + QByteArray("abc");
    QTest::newRow("device code as a number, reserved word")
        << QByteArray("abc") << QStringList{"-d", "0x43374144", "--reserved", "0xBEEF"}
        << magicAndVersion + hex("44413743 00000000 00 000000 03000000 EFBE 0000 FFFFFFFF FFFFFFFF FFFFFFFF")
               + abcDigest + QByteArray("abc");
    QTest::newRow("S550, empty image")
        << QByteArray() << QStringList{"--device", "s550"}
        << magicAndVersion + hex("30353553 00000000 00 000000 00000000 0000 0000 FFFFFFFF FFFFFFFF FFFFFFFF")
               + hex("da39a3ee 5e6b4b0d 3255bfef 95601890 afd80709");
    QTest::newRow("a format version the program refuses")
        << QByteArray("abc") << QStringList{"--device", "PXCI", "--format-version", "0x101"}
        << hex("40 21 50 58 42 4E 44 26 4C 4D 7E 2B  01 01 00 00")
               + hex("49435850 00000000 00 000000 03000000 0000 0000 FFFFFFFF FFFFFFFF FFFFFFFF") + abcDigest
               + QByteArray("abc");
}

void TestPxfwPack::writesTheDocumentedLayout()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, expected);

    QFile in(path("image.bin"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(image);
    in.close();
    QString err;
    QCOMPARE(run(options + QStringList{path("image.bin"), path("out.pxfw")}, &err), 0);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QFile out(path("out.pxfw"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    QCOMPARE(written.size(), 68 + image.size());
    QCOMPARE(written.toHex(' '), expected.toHex(' '));
}

void TestPxfwPack::stampsTheVersionTag()
{
    QCOMPARE(run({"--device", "KOLL", "--demo-image", "100", "--stamp-version", "1.40", path("demo.pxfw")}), 0);
    QFile out(path("demo.pxfw"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    const QByteArray image = written.mid(68);
    // A short image grows with 0xFF up to the tag at 0x200.
    QCOMPARE(image.size(), 0x200 + 8);
    QCOMPARE(written.mid(28, 4), hex("08020000"));
    QCOMPARE(image.mid(0x200), QByteArray("PXVERS\x8C\x00", 8));
    QCOMPARE(image.mid(100, 0x200 - 100), QByteArray(0x200 - 100, char(0xFF)));
    QCOMPARE(written.mid(48, 20), QCryptographicHash::hash(image, QCryptographicHash::Sha1));
}

void TestPxfwPack::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("unknown device") << QStringList{"--device", "XXXX", "@image", "@out"} << 2;
    QTest::newRow("no device") << QStringList{"@image", "@out"} << 2;
    QTest::newRow("chip of two words") << QStringList{"--device", "KOLL", "--chip", "1:2", "@image", "@out"} << 2;
    QTest::newRow("serial past 32 bits") << QStringList{"--device", "KOLL", "--serial", "0x100000000", "@image", "@out"}
                                         << 2;
    QTest::newRow("no package file") << QStringList{"--device", "KOLL", "@image"} << 2;
    QTest::newRow("missing image") << QStringList{"--device", "KOLL", "@missing", "@out"} << 1;
}

void TestPxfwPack::refusesBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFile in(path("image"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write("abc");
    in.close();
    for (QString &a : args) {
        if (a.startsWith('@'))
            a = path(a.mid(1));
    }
    QString err;
    QCOMPARE(run(args, &err), exitCode);
    QVERIFY(err.startsWith("pxfw-pack: "));
    QVERIFY(!QFile::exists(path("out")));
}

PAVEX_TEST_MAIN(TestPxfwPack)
#include "tst_pxfwpack.moc"
