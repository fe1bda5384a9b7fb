// The flash panel on a scripted bus: what it sends for each bootloader greeting,
// identification, the checks of Load, whole programming runs against a scripted
// bootloader, CRC retries, erase, keep-alive and time-out.

#include "firmware/FlashWidget.h"
#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"
#include "PackageWriter.h"
#include "ScriptedBootloader.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr quint32 kA = 0x0ABC0010;
constexpr quint32 kCurb = 0x43555242;
constexpr quint32 kS550 = 0x53353530;

// Block index -> times the bootloader asks for that block again.
using CrcRequests = QMap<int, int>;

// Packs an announcement frame: the device code goes little-endian into bytes 0 to 3 (0x11223344
// becomes 44 33 22 11) and the four state characters into bytes 4 to 7. The message type is 0x02
// for an extended frame and 0x00 for a standard one, which is the flag that the construction and
// identifiers tests turn off.
CANMessage announcement(quint32 code, const char *state, quint32 id = kA, bool extended = true)
{
    // `state` must point at four readable bytes; memcpy copies exactly four and needs no
    // terminator.
    quint8 d[8];
    for (int i = 0; i < 4; ++i)
        d[i] = quint8(code >> (8 * i));
    std::memcpy(d + 4, state, 4);
    return CANMessage(id, 8, extended ? 0x02 : 0x00, d, 0);
}

// Writes `serial` little-endian at offsets 0x1000 to 0x1003, the place where the panel is expected
// to put the serial in what it sends. Callers pass images of at least 4100 bytes (0x1000 + 4), so
// all four bytes lie inside. For example, serial 500 (0x1F4) puts F4 01 00 00 there.
QByteArray withSerial(QByteArray image, quint32 serial)
{
    for (int i = 0; i < 4; ++i)
        image[0x1000 + i] = char(quint8(serial >> (8 * i)));
    return image;
}

} // namespace

// Each private slot is one QtTest function, and init and cleanup run around every function and
// every data row. Every test drives a FlashWidget directly through handleMessage and reads back,
// through sentSinceLast or the scripted bootloader, what the panel wrote to the bus.
class TestFlashWidget : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so each row starts with a new controller
    // and an empty bus.
    void init();
    // Drops the controller that init created, so no frames or timers carry over into the next row.
    void cleanup();

    void form();
    void construction_data();
    void construction();
    void identifiers_data();
    void identifiers();
    void identification();
    void uuidContextMenuCopies();
    void loadOffersThePlatformDialog();

    void loadRefusals_data();
    void loadRefusals();
    void programmingRun_data();
    void programmingRun();
    void crcRetries_data();
    void crcRetries();
    void programTooBig();
    void refusedLoadDuringRunKeepsPackage_data();
    void refusedLoadDuringRunKeepsPackage();
    void repeatedRepliesUnderBoxesAskOnce();
    void repliesOutOfStateIgnored_data();
    void repliesOutOfStateIgnored();
    void erase_data();
    void erase();
    void reset();
    void packageVersionLabel_data();
    void packageVersionLabel();

    void keepAliveAndTimeout();
    void keepAlivePausedUnderBoxes_data();
    void keepAlivePausedUnderBoxes();
    void keepAlivePausedUnderNestedBoxes();
    void keepAlivePausedDuringErase();

private:
    // Builds a panel the way an incoming announcement would: on `id`, with `code` and `state`. The
    // constructor already sends its greeting words.
    std::unique_ptr<FlashWidget> makePanel(quint32 code, const char *state, quint32 id = kA,
                                           bool extended = true);
    // Everything written since the last call, up to a Reset pressed as an end
    // marker: words on A - 1 as text (keep-alives left out), other frames as "+offset".
    QStringList sentSinceLast(FlashWidget &panel, quint32 a = kA);
    // Writes `p` into the shared temporary directory under `name`. A failure only warns, so the
    // later Load still opens whatever is at the path. Calls that use the default name overwrite
    // the previous file.
    QString packageFile(const PackageWriter &p, const QString &name = "fw.pxfw");
    // A package file of an unbound image of `size` pattern bytes.
    QString imageFile(int size);
    // A programmed current board ("OLDD") that has told its serial number, with what
    // the panel sent so far taken off the bus.
    std::unique_ptr<FlashWidget> boardWithSerial(quint32 serial);
    // The module's replies on A, one frame each, in order.
    void receive(FlashWidget &panel, std::initializer_list<const char *> words);
    // Presses Load and picks `file`; `then` answers the boxes that follow, in order.
    void load(FlashWidget &panel, ModalAnswerer &answer, const QString &file,
              std::initializer_list<QMessageBox::StandardButton> then = {});
    // Word i goes out on A + i, carrying a UUID payload. The panel shows the chip id only after
    // the third word.
    void identifyChip(FlashWidget &panel, const quint32 (&words)[3]);

    // A controller on a scripted bus with channel 0 open.
    std::unique_ptr<ScriptedController> m_bench;
    // Shared by every test of this object; a file written under the same name as an earlier one
    // replaces it.
    QTemporaryDir m_dir;
};

void TestFlashWidget::init()
{
    // Channel 0 is the only open channel, and sentSinceLast flags any frame written on another
    // channel as malformed.
    m_bench = std::make_unique<ScriptedController>(QList<int>{0});
    QVERIFY(m_bench->opened && m_bench->polling);
}

void TestFlashWidget::cleanup()
{
    m_bench.reset();
}

// The panel is given the controller and the announcement frame; nothing else is needed for it to
// start talking.
std::unique_ptr<FlashWidget> TestFlashWidget::makePanel(quint32 code, const char *state, quint32 id,
                                                        bool extended)
{
    return std::make_unique<FlashWidget>(&m_bench->controller,
                                         announcement(code, state, id, extended));
}

// Presses Reset so that the panel's own "RSTCHIP!" on a - 1 marks where the collection stops. It
// then drains the bus for up to three seconds while pumping events, so that queued writes and
// timers get to run. Keep-alives are dropped, and every other frame is recorded in the order it
// was written.
QStringList TestFlashWidget::sentSinceLast(FlashWidget &panel, quint32 a)
{
    panel.findChild<QPushButton *>("_pbReset")->click();
    QStringList out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000) {
        for (const auto &w : m_bench->bus->takeWritten()) {
            const auto &m = w.message;
            QString text;
            // Words from the panel come on a - 1. The eight data bytes are read as Latin-1, so a
            // binary frame such as the size frame shows up as raw characters. The erase test
            // compares 4200 this way, as the bytes 0x68 0x10 followed by six zeros.
            if (m.ID == a - 1) {
                text = QString::fromLatin1(reinterpret_cast<const char *>(m.DATA), 8);
                if (text == "KEEPALVE")
                    continue;
                // The marker itself is not recorded, so a call made when nothing else was sent
                // returns an empty list.
                if (text == "RSTCHIP!")
                    return out;
            } else {
                // The subtraction is done in qint64, so an identifier below `a` stays negative
                // instead of wrapping. For example, a - 2 reads "+-2".
                text = QString("+%1").arg(qint64(m.ID) - a);
            }
            // Applies to both branches: every frame must be extended (type 0x02), eight bytes long
            // and on channel 0, or it is tagged.
            if (m.MSGTYPE != 0x02 || m.LEN != 8 || w.channel != 0)
                text += " (malformed)";
            out << text;
        }
        // Lets the panel's queued work and timers run between drains; the 1 ms sleep keeps the
        // loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    // Reached only when no Reset marker arrived within three seconds. The tag makes any comparison
    // against an expected list fail visibly.
    out << "(no end marker)";
    return out;
}

QString TestFlashWidget::packageFile(const PackageWriter &p, const QString &name)
{
    const QString path = m_dir.filePath(name);
    if (!p.write(path))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

// Each call goes through packageFile with the default name, so it replaces the file from the
// previous call.
QString TestFlashWidget::imageFile(int size)
{
    PackageWriter p;
    p.image = patternImage(size);
    return packageFile(p);
}

std::unique_ptr<FlashWidget> TestFlashWidget::boardWithSerial(quint32 serial)
{
    // An OLDD announcement with the current-board code, followed by the serial reply on A.
    // sentSinceLast then takes the greeting off the bus, so later comparisons see only new frames.
    auto panel = makePanel(kCurb, "OLDD");
    panel->handleMessage(busFrame(kA, "SERL", serial, true));
    sentSinceLast(*panel);
    return panel;
}

void TestFlashWidget::receive(FlashWidget &panel, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        panel.handleMessage(busFrame(kA, word));
}

// The answers are queued before the click, because the click opens the file dialog modally and
// does not return until the dialog is handled. The file dialog is answered first, then each
// following box in the order given in `then`.
void TestFlashWidget::load(FlashWidget &panel, ModalAnswerer &answer, const QString &file,
                           std::initializer_list<QMessageBox::StandardButton> then)
{
    answer.nextDialog(ModalAnswerer::chooseFile(file));
    for (auto button : then)
        answer.next(button);
    panel.findChild<QPushButton *>("_pbLoad")->click();
}

// Only these three identifiers carry UUID words; the identification test shows that a UUID frame
// on A + 3 is ignored.
void TestFlashWidget::identifyChip(FlashWidget &panel, const quint32 (&words)[3])
{
    for (int i = 0; i < 3; ++i)
        panel.handleMessage(busFrame(kA + quint32(i), "UUID", words[i], true));
}

// ---------------------------------------------------------------------------

void TestFlashWidget::form()
{
    // Checks the form as built, on a programmed board, before any reply has arrived.
    auto panel = makePanel(kCurb, "OLDD");
    QCOMPARE(panel->windowTitle(), QString("Form"));
    QCOMPARE(panel->size(), QSize(628, 507));

    // On an OLDD board the version label starts empty. A NEWD board gets "Unprogrammed device."
    // instead, as construction_data shows.
    const QList<QPair<QString, QString>> labels = {
        {"_lblWhoAmI", "Pavex 6 Channel Current Sensing Device"},
        {"_lblVersion", ""}, {"_lblSerial", ""}, {"_lblUUID", ""}};
    for (const auto &l : labels) {
        auto *label = panel->findChild<QLabel *>(l.first);
        QVERIFY2(label, qPrintable(l.first));
        QCOMPARE(label->text(), l.second);
    }
    for (const auto &b : {QPair<QString, QString>{"_pbLoad", "Load"}, {"_pbErase", "Erase"},
                          {"_pbReset", "Reset"}}) {
        auto *button = panel->findChild<QPushButton *>(b.first);
        QVERIFY2(button, qPrintable(b.first));
        QCOMPARE(button->text(), b.second);
    }
    // The serial spin box exists but is hidden, and its range runs from 1 to 32000.
    auto *spin = panel->findChild<QSpinBox *>("_sbNSerial");
    QVERIFY(spin);
    QVERIFY(spin->isHidden());
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 32000);
    auto *progress = panel->findChild<QProgressBar *>("_progress");
    QVERIFY(progress);
    QCOMPARE(progress->value(), 0);
    QCOMPARE(progress->format(), QString("%p%"));
    QVERIFY(progress->isTextVisible());
    QCOMPARE(progress->alignment(), Qt::AlignCenter);
    // The UUID label relies on the custom context-menu policy; uuidContextMenuCopies depends on
    // it.
    QCOMPARE(panel->findChild<QLabel *>("_lblUUID")->contextMenuPolicy(), Qt::CustomContextMenu);
    for (const char *box : {"groupBox", "groupBox_2", "groupBox_3"})
        QVERIFY2(panel->findChild<QWidget *>(box), box);
}

// Each row lists the words the constructor sends, the device name and version text it shows, and
// whether it counts the device as programmed.
void TestFlashWidget::construction_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("whoAmI");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("programmed");

    // This greeting is shared by NEWD boards, by unrecognised state words and by the
    // standard-frame row.
    const QStringList newd = {"CHIPUUID", "GIMESERL", "PXMGHELO"};
    QTest::newRow("NEWD current board") << kCurb << QByteArray("NEWD") << true << newd
                                        << "Pavex 6 Channel Current Sensing Device"
                                        << "Unprogrammed device." << false;
    QTest::newRow("OLDD S550") << kS550 << QByteArray("OLDD") << true
                               << QStringList{"GIMESERL", "PXMGHELO"} << "S550 Mustang Adapter"
                               << "" << true;
    // A FAIL board is asked for its chip id but not its serial, and its version label reads
    // "Failsafe mode.".
    QTest::newRow("FAIL leader light") << 0x4B4F4C4Cu << QByteArray("FAIL") << true
                                       << QStringList{"CHIPUUID", "PXMGHELO"} << "Kora Leader Light"
                                       << "Failsafe mode." << false;
    // "OLDd" differs from "OLDD" only in case, yet it is treated as an unprogrammed board, so the
    // state word is matched case-sensitively.
    QTest::newRow("unknown word, converter") << 0x504D5855u << QByteArray("OLDd") << true << newd
                                             << "PX MXU" << "Unprogrammed device." << false;
    QTest::newRow("OLDD isolation") << 0x50584349u << QByteArray("OLDD") << true
                                    << QStringList{"GIMESERL", "PXMGHELO"} << "PX Can Isolation"
                                    << "" << true;
    QTest::newRow("NEWD C7 adapter") << 0x43374144u << QByteArray("NEWD") << true << newd
                                     << "C7 Adapter" << "Unprogrammed device." << false;
    // A code the panel does not recognise still gets the greeting that matches its state word, and
    // its name shows as "Unknown".
    QTest::newRow("unknown code") << 0x42525543u << QByteArray("OLDD") << true
                                  << QStringList{"GIMESERL", "PXMGHELO"} << "Unknown" << "" << true;
    // The current-board code on a standard frame shows as "Unknown". The greeting still follows
    // the state word, so only the name depends on the frame type.
    QTest::newRow("standard frame") << kCurb << QByteArray("NEWD") << false << newd << "Unknown"
                                    << "Unprogrammed device." << false;
}

void TestFlashWidget::construction()
{
    QFETCH(quint32, code);
    QFETCH(QByteArray, state);
    QFETCH(bool, extended);
    QFETCH(QStringList, frames);
    QFETCH(QString, whoAmI);
    QFETCH(QString, version);
    QFETCH(bool, programmed);

    auto panel = makePanel(code, state.constData(), kA, extended);
    // Nothing was drained before this call, so the list holds exactly what the constructor sent.
    QCOMPARE(sentSinceLast(*panel), frames);
    QCOMPARE(panel->findChild<QLabel *>("_lblWhoAmI")->text(), whoAmI);
    QCOMPARE(panel->findChild<QLabel *>("_lblVersion")->text(), version);
    QCOMPARE(panel->isProgrammed(), programmed);
}

// The rows fix the window the panel claims: from A - 1 to A + 30 inclusive, which is 32
// identifiers. The rows also check that the window does not wrap at either end of the 32-bit
// range.
void TestFlashWidget::identifiers_data()
{
    QTest::addColumn<quint32>("a");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("handled");

    QTest::newRow("A - 2") << kA << kA - 2 << false;
    QTest::newRow("A - 1") << kA << kA - 1 << true;
    QTest::newRow("A") << kA << kA << true;
    QTest::newRow("A + 30") << kA << kA + 30 << true;
    QTest::newRow("A + 31") << kA << kA + 31 << false;
    // An announcement at 0 must not claim the top of the range by wrapping around.
    QTest::newRow("A = 0, top identifier") << 0u << 0xFFFFFFFFu << false;
    QTest::newRow("A = 0, 30") << 0u << 30u << true;
    // With A = 0xFFFFFFF0, A + 30 would wrap to 14, which would cover 5; the row requires 5 to be
    // refused.
    QTest::newRow("A at the top, small id") << 0xFFFFFFF0u << 5u << false;
}

// The second half checks the static announcement test. A recognised code on an extended frame is
// an announcement whatever the state word holds, and a standard frame or an unrecognised code is
// not.
void TestFlashWidget::identifiers()
{
    QFETCH(quint32, a);
    QFETCH(quint32, id);
    QFETCH(bool, handled);
    auto panel = makePanel(kCurb, "OLDD", a);
    QCOMPARE(panel->handlesIdentifier(id), handled);

    // Announcements: a known code on an extended frame, nothing else.
    QVERIFY(FlashWidget::isAnnouncement(announcement(kS550, "NEWD")));
    QVERIFY(FlashWidget::isAnnouncement(announcement(0x43374144, "XXXX")));
    QVERIFY(!FlashWidget::isAnnouncement(announcement(kCurb, "NEWD", 0x100, false)));
    QVERIFY(!FlashWidget::isAnnouncement(announcement(0x42525543, "NEWD")));
    // An ordinary data frame on A whose first bytes do not form a recognised code.
    QVERIFY(!FlashWidget::isAnnouncement(busFrame(kA, "CUR\x01\x02\x03\x04\x05")));
}

void TestFlashWidget::identification()
{
    auto panel = makePanel(kCurb, "NEWD");
    sentSinceLast(*panel);
    QSignalSpy titles(panel.get(), &FlashWidget::updateTitle);
    auto *serial = panel->findChild<QLabel *>("_lblSerial");
    auto *version = panel->findChild<QLabel *>("_lblVersion");
    auto *uuid = panel->findChild<QLabel *>("_lblUUID");

    // On the wrong identifier each reply is somebody else's.
    panel->handleMessage(busFrame(kA + 1, "SERL", 55, true));
    panel->handleMessage(busFrame(kA, "VERS", 123, true));
    panel->handleMessage(busFrame(kA + 3, "UUID", 1, true));
    QCOMPARE(serial->text(), QString());
    QCOMPARE(version->text(), QString("Unprogrammed device."));
    QCOMPARE(titles.count(), 0);
    // None of the misplaced replies draws a frame from the panel.
    QCOMPARE(sentSinceLast(*panel), QStringList());

    // 3000000000 lies above the signed 32-bit range and is shown unsigned. The updateTitle signal
    // carries the same digits.
    panel->handleMessage(busFrame(kA, "SERL", 3000000000u, true));
    QCOMPARE(serial->text(), QString("Serial #: 3000000000"));
    QCOMPARE(titles.count(), 1);
    QCOMPARE(titles.at(0).at(0).toString(), QString("3000000000"));

    // Only the low 16 bits count: 0xFFFF00CD keeps 205, which is shown as 205 / 100 = 2 and 205 %
    // 100 = 05, giving "2.05".
    panel->handleMessage(busFrame(kA + 1, "VERS", 0xFFFF0000u | 205u, true));
    QCOMPARE(version->text(), QString("Version: 2.05"));
    // A second CHIPUUID request follows the serial and version replies; the constructor's first
    // request was drained earlier.
    QCOMPARE(sentSinceLast(*panel), QStringList{"CHIPUUID"});

    panel->handleMessage(busFrame(kA, "UUID", 0x00000001, true));
    panel->handleMessage(busFrame(kA + 1, "UUID", 0xABCDEF01, true));
    QCOMPARE(uuid->text(), QString()); // shown once the last word is in
    panel->handleMessage(busFrame(kA + 2, "UUID", 0x00000000, true));
    // The three words are written as eight zero-padded lower-case hex digits each, word 0 first,
    // so 0x00000001 becomes "00000001".
    QCOMPARE(uuid->text(), QString("00000001abcdef0100000000"));
}

void TestFlashWidget::loadOffersThePlatformDialog()
{
    // Tests force Qt's own dialog for the whole application; the panel itself must
    // leave the choice to the platform (the native dialog on Windows).
    auto panel = makePanel(kCurb, "OLDD");
    ModalAnswerer answer;
    bool shown = false;
    bool forcedQtDialog = true;
    answer.nextDialog([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        shown = true;
        // The option is read from the panel's dialog before it is rejected. It must not be set by
        // the panel itself.
        forcedQtDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
        // Rejecting the dialog ends Load without a file, so no box follows.
        dialog->reject();
    });
    // The application-wide attribute is switched off only around the click, so the dialog's own
    // option is the only thing the check sees. It is then switched back on for the other tests.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
    panel->findChild<QPushButton *>("_pbLoad")->click();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    QVERIFY(shown);
    QVERIFY(!forcedQtDialog);
}

void TestFlashWidget::uuidContextMenuCopies()
{
    auto panel = makePanel(kCurb, "NEWD");
    // The panel is shown so that its context menu can become the active popup.
    panel->show();
    identifyChip(*panel, {0xDEADBEEF, 0x0000CAFE, 0x12345678});
    // The clipboard is seeded with other text, so that matching afterwards proves the menu copied
    // the id.
    QGuiApplication::clipboard()->setText("old");

    QString menuTitle;
    QStringList actions;
    // The timer fires inside the menu's own event loop. A popup that is not a QMenu is closed so
    // the test cannot hang; otherwise the first action is recorded, triggered, and the menu
    // closed.
    QTimer::singleShot(50, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            return;
        }
        menuTitle = menu->title();
        for (QAction *a : menu->actions())
            actions << a->text();
        if (!menu->actions().isEmpty())
            menu->actions().first()->trigger();
        menu->close();
    });
    auto *label = panel->findChild<QLabel *>("_lblUUID");
    // Emitting the signal directly runs the panel's handler, which opens the menu and blocks until
    // the timer closes it.
    emit label->customContextMenuRequested(QPoint(2, 2));

    QCOMPARE(menuTitle, QString("Context Menu"));
    QCOMPARE(actions, QStringList{"Copy UUID To Clipboard"});
    // The copied text uses the same format as the label: 0x0000CAFE becomes "0000cafe".
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("deadbeef0000cafe12345678"));
}

// ---------------------------------------------------------------------------

void TestFlashWidget::loadRefusals_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<quint32>("moduleSerial");   // 0: the module never said
    QTest::addColumn<bool>("chipReported");
    QTest::addColumn<quint32>("packageCode");
    QTest::addColumn<quint8>("newer");
    QTest::addColumn<quint32>("boundTo");        // 0xFFFFFFFF: unbound; else word 2 of the chip
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("standardAnnouncement");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString error = "Error";
    const QString shortImage =
        "The firmware image is too short to hold the serial number, bundle is corrupt.";
    // One bit of the last byte is flipped after the package is built, so the package's own
    // integrity check fails.
    QTest::newRow("corrupt package") << QByteArray("OLDD") << 77u << false << kCurb << quint8(0)
                                     << 0xFFFFFFFFu << 5000 << true << false << error
                                     << "Data integrity error.";
    QTest::newRow("newer format") << QByteArray("OLDD") << 77u << false << kCurb << quint8(1)
                                  << 0xFFFFFFFFu << 5000 << false << false << error
                                  << "This version of Pavex Manager cannot load this bundle.";
    QTest::newRow("other module type") << QByteArray("OLDD") << 77u << false << kS550 << quint8(0)
                                       << 0xFFFFFFFFu << 5000 << false << false << error
                                       << "The loaded bundle is not for this device.";
    // The module reported chip words 0x11, 0x22, 0x33, but the package is bound to 0x11, 0x22,
    // 0x99.
    QTest::newRow("bound to another chip") << QByteArray("NEWD") << 0u << true << kCurb << quint8(0)
                                           << 0x99u << 5000 << false << false << error
                                           << "This bundle is not for your device.";
    // With no chip id reported, a bound package is refused with the same text as a mismatch.
    QTest::newRow("bound, chip never reported") << QByteArray("NEWD") << 0u << false << kCurb
                                                << quint8(0) << 0x33u << 5000 << false << false
                                                << error << "This bundle is not for your device.";
    // The module has told serial 77, but a blank module still refuses an unbound package. Together
    // with the bound row of programmingRun_data, this shows that only a bound package is taken by
    // a blank module.
    QTest::newRow("blank module, unbound package")
        << QByteArray("NEWD") << 77u << true << kCurb << quint8(0) << 0xFFFFFFFFu << 5000 << false
        << false << "Serial Number"
        << "No serial number for device -- cannot flash ROM until this is addressed.";
    QTest::newRow("programmed module without serial")
        << QByteArray("OLDD") << 0u << false << kCurb << quint8(0) << 0xFFFFFFFFu << 5000 << false
        << false << "Serial Number"
        << "No serial number for device -- cannot flash ROM until this is addressed.";
    // The serial field ends at 0x1000 + 4 = 4100 bytes, so 4099 bytes is one byte short; 240 bytes
    // and 0 bytes fail the same check.
    QTest::newRow("image of 4099 bytes") << QByteArray("OLDD") << 77u << false << kCurb << quint8(0)
                                         << 0xFFFFFFFFu << 4099 << false << false << error
                                         << shortImage;
    QTest::newRow("image of 240 bytes") << QByteArray("OLDD") << 77u << false << kCurb << quint8(0)
                                        << 0xFFFFFFFFu << 240 << false << false << error
                                        << shortImage;
    QTest::newRow("empty image") << QByteArray("OLDD") << 77u << false << kCurb << quint8(0)
                                 << 0xFFFFFFFFu << 0 << false << false << error << shortImage;
    // An unrecognised code on a standard announcement is refused with a box titled "SERIAL SET".
    QTest::newRow("unknown module type") << QByteArray("OLDD") << 77u << false << 0x42525543u
                                         << quint8(0) << 0xFFFFFFFFu << 5000 << false << true
                                         << "SERIAL SET" << "ERROR";
}

void TestFlashWidget::loadRefusals()
{
    QFETCH(QByteArray, state);
    QFETCH(quint32, moduleSerial);
    QFETCH(bool, chipReported);
    QFETCH(quint32, packageCode);
    QFETCH(quint8, newer);
    QFETCH(quint32, boundTo);
    QFETCH(int, imageSize);
    QFETCH(bool, corrupt);
    QFETCH(bool, standardAnnouncement);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // `standardAnnouncement` switches off the extended flag of the announcement.
    auto panel = makePanel(kCurb, state.constData(), kA, !standardAnnouncement);
    if (moduleSerial)
        panel->handleMessage(busFrame(kA, "SERL", moduleSerial, true));
    if (chipReported)
        identifyChip(*panel, {0x11, 0x22, 0x33});
    // Drains the greeting and any replies, so the final check sees only what Load caused.
    sentSinceLast(*panel);

    PackageWriter p;
    p.deviceCode = packageCode;
    p.newerFormat = newer;
    p.serialNumber = 4242;
    // An unbound package leaves chipId as the writer has it; a bound one shares the first two
    // words with the reported chip.
    if (boundTo != 0xFFFFFFFF) {
        p.chipId[0] = 0x11;
        p.chipId[1] = 0x22;
        p.chipId[2] = boundTo;
    }
    p.image = patternImage(imageSize);
    QByteArray bytes = p.bytes();
    // The corruption is applied to the finished bytes, so the writer does not recompute anything
    // over them.
    if (corrupt)
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x40);
    const QString file = m_dir.filePath("refused.pxfw");
    QVERIFY(PackageWriter::writeFile(file, bytes));

    ModalAnswerer answer;
    load(*panel, answer, file, {QMessageBox::Ok});
    const auto boxes = answer.boxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).title, title);
    QCOMPARE(boxes.at(0).text, text);

    // Nothing reached the module and the flash state is still idle: the module's
    // invitation to send the size goes unanswered.
    panel->handleMessage(busFrame(kA, "FLSHSIZE"));
    QCOMPARE(sentSinceLast(*panel), QStringList());
    // Any further dialog would have raised the count of answered windows above two.
    QCOMPARE(answer.count(), 2); // the file dialog and the one box
}

void TestFlashWidget::programmingRun_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<bool>("eraseSettings");
    QTest::addColumn<bool>("settingsEraseFails");
    QTest::addColumn<quint32>("serial");       // what must land at 0x1000
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("format");

    // 4200 is a whole number of blocks; 4201 leaves one byte for a last, padded block.
    QTest::newRow("35 blocks, settings kept")
        << QByteArray("OLDD") << false << 4200 << false << false << 31337u
        << QStringList{"CMDPROGN", "size:4200", "FLSHDONE", "RSTCHIP!"} << "Flash Finished";
    QTest::newRow("36 blocks, settings erased")
        << QByteArray("OLDD") << false << 4201 << true << false << 31337u
        << QStringList{"CMDPROGN", "size:4201", "FLSHDONE", "SETERASE", "RSTCHIP!"}
        << "Settings erased.";
    // The package is bound, so its serial 0x00C0FFEE lands at 0x1000 even on a blank module.
    QTest::newRow("bound package on a blank module, settings erase fails")
        << QByteArray("NEWD") << true << 4321 << true << true << 0x00C0FFEEu
        << QStringList{"CMDPROGN", "size:4321", "FLSHDONE", "SETERASE", "RSTCHIP!"}
        << "Settings erase failed.";
    // On a board that told serial 31337, a bound package still writes its own serial rather than
    // the module's.
    QTest::newRow("bound package wins over the module's serial")
        << QByteArray("OLDD") << true << 4100 << false << false << 0x00C0FFEEu
        << QStringList{"CMDPROGN", "size:4100", "FLSHDONE", "RSTCHIP!"} << "Flash Finished";
}

void TestFlashWidget::programmingRun()
{
    QFETCH(QByteArray, state);
    QFETCH(bool, bound);
    QFETCH(int, imageSize);
    QFETCH(bool, eraseSettings);
    QFETCH(bool, settingsEraseFails);
    QFETCH(quint32, serial);
    QFETCH(QStringList, commands);
    QFETCH(QString, format);
    // The bootloader's own CRC, checked against the textbook value.
    QCOMPARE(referenceCrc32(reinterpret_cast<const quint8 *>("abc"), 3), 0x352441C2u);

    auto panel = makePanel(kCurb, state.constData());
    // The module's serial is 31337; unbound rows expect it at 0x1000.
    panel->handleMessage(busFrame(kA, "SERL", 31337, true));
    // These chip words match the binding the bound rows put in the package.
    identifyChip(*panel, {0xA, 0xB, 0xC});
    sentSinceLast(*panel);

    PackageWriter p;
    p.serialNumber = 0x00C0FFEE;
    if (bound) {
        p.chipId[0] = 0xA;
        p.chipId[1] = 0xB;
        p.chipId[2] = 0xC;
    }
    p.image = patternImage(imageSize);
    // This is the image the module must receive: the pattern with the expected serial placed at
    // 0x1000.
    const QByteArray expected = withSerial(p.image, serial);
    // Guards against a pattern that already holds the serial bytes at 0x1000, which would make the
    // serial check prove nothing.
    QVERIFY(expected != p.image);

    ScriptedBootloader boot(*m_bench->bus, *panel, kA);
    boot.settingsEraseFails = settingsEraseFails;
    ModalAnswerer answer;
    // The first box asks whether to erase the settings (Yes or No); the second, OK, acknowledges
    // the reset.
    load(*panel, answer, packageFile(p),
         {eraseSettings ? QMessageBox::Yes : QMessageBox::No, QMessageBox::Ok});

    QVERIFY(boot.run());
    QVERIFY2(boot.faults.isEmpty(), qPrintable(boot.faults.join("\n")));
    QCOMPARE(boot.commands, commands);

    // Blocks are 120 bytes, rounded up: 4321 bytes gives (4321 + 119) / 120 = 37 blocks, each sent
    // once with no CRC requests.
    const int blocks = (imageSize + 119) / 120;
    QCOMPARE(boot.sendsPerBlock.size(), blocks);
    QCOMPARE(boot.received.size(), blocks * 120);
    QCOMPARE(boot.received.left(imageSize), expected);
    // The tail of the last block is padded with 0xFF: for 4201 bytes that is 36 * 120 - 4201 = 119
    // bytes.
    QCOMPARE(boot.received.mid(imageSize), QByteArray(blocks * 120 - imageSize, '\xFF'));

    const auto boxes = answer.boxes();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).title, QString("Finished"));
    QCOMPARE(boxes.at(0).text, QString("Flash has been completed, erase device settings? This is "
                                       "recommended for major firmware updates."));
    QCOMPARE(boxes.at(1).title, QString("Finished"));
    QCOMPARE(boxes.at(1).text, QString("Flash has been completed, resetting device."));

    auto *progress = panel->findChild<QProgressBar *>("_progress");
    // The progress bar counts image bytes, not padded bytes, so it ends at imageSize.
    QCOMPARE(progress->maximum(), imageSize);
    QCOMPARE(progress->value(), imageSize);
    QCOMPARE(progress->format(), format);
}

void TestFlashWidget::crcRetries_data()
{
    // Ten requests for one block are tolerated and the eleventh ends the run. The count is kept
    // per block, as the row with ten for each of two blocks shows.
    QTest::addColumn<CrcRequests>("requests");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<int>("failedBlock");

    QTest::newRow("ten requests for the first block")
        << CrcRequests{{0, 10}} << true << -1;
    QTest::newRow("ten for each of two blocks")
        << CrcRequests{{1, 10}, {2, 10}} << true << -1;
    QTest::newRow("eleven for the first block") << CrcRequests{{0, 11}} << false << 0;
    QTest::newRow("eleven for a middle block") << CrcRequests{{3, 3}, {17, 11}} << false << 17;
    // Block 35 is the last, padded block of the 4201-byte image; asking 12 times fails just as 11
    // does.
    QTest::newRow("eleven for the padded last block")
        << CrcRequests{{35, 12}} << false << 35;
}

void TestFlashWidget::crcRetries()
{
    QFETCH(CrcRequests, requests);
    QFETCH(bool, completes);
    QFETCH(int, failedBlock);

    auto panel = boardWithSerial(500);
    ScriptedBootloader boot(*m_bench->bus, *panel, kA);
    boot.crcRequests = requests;
    ModalAnswerer answer;
    // 4201 bytes give 36 blocks, indexes 0 to 35. The answers are No to the settings erase and OK
    // to the reset box.
    load(*panel, answer, imageFile(4201), {QMessageBox::No, QMessageBox::Ok});

    QCOMPARE(boot.run(), completes);
    QVERIFY2(boot.faults.isEmpty(), qPrintable(boot.faults.join("\n")));
    auto *progress = panel->findChild<QProgressBar *>("_progress");
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        if (it.key() < boot.sendsPerBlock.size())
            QCOMPARE(boot.sendsPerBlock.at(it.key()), 1 + qMin(it.value(), 10));
    }
    if (completes) {
        QCOMPARE(boot.received.left(4201), withSerial(patternImage(4201), 500));
        QCOMPARE(boot.commands.last(), QString("RSTCHIP!"));
        return;
    }
    // The run stops at the failing block: it was the last one sent, and only the blocks before it
    // were accepted.
    QCOMPARE(boot.sendsPerBlock.size(), failedBlock + 1);
    // For example, a failure at block 17 leaves 17 * 120 = 2040 bytes accepted, and the progress
    // bar stops at the same count.
    QCOMPARE(boot.received.size(), failedBlock * 120);
    QVERIFY(!boot.commands.contains("FLSHDONE"));
    QCOMPARE(progress->format(), QString("Too many CRC errors, programming failed."));
    QCOMPARE(progress->value(), failedBlock * 120);

    // The run is over: the module's next request or acknowledgement gets no block.
    receive(*panel, {"FLSHDATA", "FLSHACKM"});
    QCOMPARE(sentSinceLast(*panel), QStringList());
}

void TestFlashWidget::programTooBig()
{
    auto panel = boardWithSerial(500);
    ScriptedBootloader boot(*m_bench->bus, *panel, kA);
    // The scripted bootloader rejects the size, so no box follows and Load needs no answers.
    boot.sizeTooBig = true;
    ModalAnswerer answer;
    load(*panel, answer, imageFile(5000));
    QVERIFY(!boot.run());
    QCOMPARE(boot.commands, (QStringList{"CMDPROGN", "size:5000"}));
    QCOMPARE(panel->findChild<QProgressBar *>("_progress")->format(),
             QString("Programming failed: program too big."));
    // Once the run has failed, late replies draw nothing.
    receive(*panel, {"CMDACKOK", "FLSHDATA"});
    QCOMPARE(sentSinceLast(*panel), QStringList());
}

void TestFlashWidget::refusedLoadDuringRunKeepsPackage_data()
{
    QTest::addColumn<QString>("intruder");
    QTest::addColumn<QString>("text");
    QTest::newRow("corrupt file") << "corrupt" << "Data integrity error.";
    QTest::newRow("package for another module") << "foreign" << "The loaded bundle is not for this device.";
    QTest::newRow("package for another chip") << "otherchip" << "This bundle is not for your device.";
}

void TestFlashWidget::refusedLoadDuringRunKeepsPackage()
{
    QFETCH(QString, intruder);
    QFETCH(QString, text);

    auto panel = makePanel(kCurb, "OLDD");
    panel->handleMessage(busFrame(kA, "SERL", 900, true));
    identifyChip(*panel, {1, 2, 3});
    sentSinceLast(*panel);

    PackageWriter good;
    // The second argument makes this image's bytes differ from those of the refused package below.
    good.image = patternImage(6000, 1);
    const QString goodFile = packageFile(good, "good.pxfw");

    // A package that fails a check, made from different bytes of the same length.
    PackageWriter other;
    other.image = patternImage(6000, 200);
    if (intruder == "foreign")
        other.deviceCode = kS550;
    if (intruder == "otherchip") {
        other.chipId[0] = 1;
        other.chipId[1] = 2;
        other.chipId[2] = 4;
    }
    QByteArray otherBytes = other.bytes();
    if (intruder == "corrupt")
        otherBytes[100] = char(otherBytes.at(100) ^ 1);
    const QString otherFile = m_dir.filePath("other.pxfw");
    QVERIFY(PackageWriter::writeFile(otherFile, otherBytes));

    ModalAnswerer answer;
    ScriptedBootloader boot(*m_bench->bus, *panel, kA);
    bool intruded = false;
    // Runs before the bootloader acknowledges block 10, so the second Load, with its file dialog
    // and error box, happens in the middle of the run. The flag limits it to one time.
    boot.beforeAck = [&](int block) {
        if (block != 10 || intruded)
            return;
        intruded = true;
        load(*panel, answer, otherFile, {QMessageBox::Ok});
    };
    load(*panel, answer, goodFile);
    QVERIFY(boot.run());
    QVERIFY(intruded);
    QVERIFY2(boot.faults.isEmpty(), qPrintable(boot.faults.join("\n")));
    // The refused package did not replace the one in flight: the module still receives the good
    // image, with the module's serial.
    QCOMPARE(boot.received.left(6000), withSerial(good.image, 900));

    const auto boxes = answer.boxes();
    QVERIFY(!boxes.isEmpty());
    // The first box answered is the refusal shown during the run.
    QCOMPARE(boxes.at(0).title, QString("Error"));
    QCOMPARE(boxes.at(0).text, text);
}

void TestFlashWidget::repeatedRepliesUnderBoxesAskOnce()
{
    auto panel = boardWithSerial(900);
    ScriptedBootloader boot(*m_bench->bus, *panel, kA);
    ModalAnswerer answer;
    // The answers are queued by hand, so that each box can first feed the panel a repeat of the
    // reply that opened it.
    answer.nextDialog(ModalAnswerer::chooseFile(imageFile(4500)));
    // While each box is open the module repeats the reply that opened it.
    answer.nextDialog([&](QWidget *w) {
        // This repeat arrives while the box is still open; it must not open a second box or send
        // anything again.
        panel->handleMessage(busFrame(kA, "CMDACKOK"));
        ModalAnswerer::press(w, QMessageBox::Yes);
    });
    answer.nextDialog([&](QWidget *w) {
        panel->handleMessage(busFrame(kA, "FLSHERDN"));
        ModalAnswerer::press(w, QMessageBox::Ok);
    });
    panel->findChild<QPushButton *>("_pbLoad")->click();

    QVERIFY(boot.run());
    QVERIFY2(boot.faults.isEmpty(), qPrintable(boot.faults.join("\n")));
    QCOMPARE(answer.boxTitles(), (QStringList{"Finished", "Finished"}));
    // SETERASE follows because the first box was answered Yes.
    QCOMPARE(boot.commands, (QStringList{"CMDPROGN", "size:4500", "FLSHDONE", "SETERASE", "RSTCHIP!"}));
    boot.reset = false;
    QVERIFY(!boot.run(300)); // no second reset follows
}

void TestFlashWidget::repliesOutOfStateIgnored_data()
{
    QTest::addColumn<bool>("afterLoad");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("reply");

    // Before Load, every bootloader reply is ignored.
    for (const char *word : {"FLSHSIZE", "FLSHHUGE", "CMDACKOK", "FLSHDATA", "FLSHACKM",
                             "FLSHERDN", "FLSHERFL"})
        QTest::addRow("idle, %s", word) << false << 0 << QByteArray(word);
    // After Load the panel waits only for FLSHSIZE on A itself, so every other reply is ignored.
    for (const char *word : {"FLSHHUGE", "CMDACKOK", "FLSHDATA", "FLSHACKM", "FLSHERDN",
                             "FLSHERFL"})
        QTest::addRow("programming requested, %s", word) << true << 0 << QByteArray(word);
    QTest::newRow("programming requested, FLSHSIZE on A + 1") << true << 1 << QByteArray("FLSHSIZE");
    QTest::newRow("programming requested, FLSHSIZE on A - 1") << true << -1 << QByteArray("FLSHSIZE");
    // The explicit length keeps the trailing NUL in the data, so the word is eight bytes long but
    // is not FLSHSIZE.
    QTest::newRow("programming requested, FLSHSIZ") << true << 0 << QByteArray("FLSHSIZ\0", 8);
}

void TestFlashWidget::repliesOutOfStateIgnored()
{
    QFETCH(bool, afterLoad);
    QFETCH(int, offset);
    QFETCH(QByteArray, reply);

    auto panel = makePanel(kCurb, "OLDD");
    panel->handleMessage(busFrame(kA, "SERL", 900, true));
    ModalAnswerer answer;
    auto *progress = panel->findChild<QProgressBar *>("_progress");
    if (afterLoad)
        load(*panel, answer, imageFile(4200));
    // After Load, CMDPROGN has joined the greeting on the bus.
    const QStringList greeting = afterLoad ? QStringList{"GIMESERL", "PXMGHELO", "CMDPROGN"}
                                           : QStringList{"GIMESERL", "PXMGHELO"};
    QCOMPARE(sentSinceLast(*panel), greeting);
    // The format is recorded before the reply, so the check can show that the reply left the
    // status unchanged.
    const QString format = progress->format();

    // The offset is applied in qint64 before the cast, so -1 gives A - 1.
    panel->handleMessage(busFrame(quint32(qint64(kA) + offset), reply.constData()));
    QCOMPARE(sentSinceLast(*panel), QStringList());
    QCOMPARE(progress->format(), format);
    QCOMPARE(answer.boxes().size(), 0);
}

void TestFlashWidget::erase_data()
{
    QTest::addColumn<bool>("duringProgramming");
    QTest::addColumn<QByteArray>("verdict");
    QTest::addColumn<QString>("format");

    QTest::newRow("plain erase succeeds") << false << QByteArray("FLSHERDN")
                                          << "Erase successful, device is now blank.";
    QTest::newRow("plain erase fails") << false << QByteArray("FLSHERFL")
                                       << "Erase failed, device in unknown state.";
    QTest::newRow("erase before programming fails") << true << QByteArray("FLSHERFL")
                                                    << "Erase failed, device in unknown state.";
}

void TestFlashWidget::erase()
{
    QFETCH(bool, duringProgramming);
    QFETCH(QByteArray, verdict);
    QFETCH(QString, format);

    auto panel = boardWithSerial(900);
    auto *progress = panel->findChild<QProgressBar *>("_progress");

    // Programming erases the device first: FLSHSIZE draws the size frame, and CMDACKOK moves the
    // status to "Erasing device...".
    if (duringProgramming) {
        ModalAnswerer answer;
        load(*panel, answer, imageFile(4200));
        receive(*panel, {"FLSHSIZE", "CMDACKOK"});
        QCOMPARE(progress->format(), QString("Erasing device..."));
        // The size frame: 4200 as a little-endian word, then zeros.
        QCOMPARE(sentSinceLast(*panel),
                 (QStringList{"CMDPROGN", QString::fromLatin1("\x68\x10\0\0\0\0\0\0", 8)}));
    } else {
        // A plain erase sends FLSHERSE, then waits for CMDACKOK before showing "Erasing...".
        panel->findChild<QPushButton *>("_pbErase")->click();
        QCOMPARE(progress->format(), QString("Erase requested..."));
        QCOMPARE(sentSinceLast(*panel), QStringList{"FLSHERSE"});
        panel->handleMessage(busFrame(kA, "CMDACKOK"));
        QCOMPARE(progress->format(), QString("Erasing..."));
        QCOMPARE(sentSinceLast(*panel), QStringList());
    }

    panel->handleMessage(busFrame(kA, verdict.constData()));
    QCOMPARE(progress->format(), format);
    // Both verdicts end with the panel greeting the module again with PXMGHELO.
    QCOMPARE(sentSinceLast(*panel), QStringList{"PXMGHELO"});

    // Erased or failed, the run is over: a repeated verdict changes nothing.
    receive(*panel, {"FLSHERDN", "FLSHERFL"});
    QCOMPARE(progress->format(), format);
    QCOMPARE(sentSinceLast(*panel), QStringList());
}

void TestFlashWidget::reset()
{
    auto panel = boardWithSerial(900);
    // Reset in the middle of a run leaves the run where it was.
    ModalAnswerer answer;
    load(*panel, answer, imageFile(4200));
    QCOMPARE(sentSinceLast(*panel), QStringList{"CMDPROGN"}); // and the marker's "RSTCHIP!"
    panel->handleMessage(busFrame(kA, "FLSHSIZE"));
    // FLSHSIZE is still answered with one frame, so the Reset frames that sentSinceLast pressed
    // did not end the run.
    QCOMPARE(sentSinceLast(*panel).size(), 1); // the size frame: still programming
}

void TestFlashWidget::packageVersionLabel_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<int>("told");        // the module's VERS; -1: none
    QTest::addColumn<bool>("toldLate");   // VERS arrives during the run
    QTest::addColumn<int>("known");       // the version on record; -1: none
    QTest::addColumn<QString>("text");

    // The label compares the package's version with the module's: a lower module version is shown
    // plainly, a higher one is marked as a downgrade, and an equal one as the same version.
    QTest::newRow("upgrade") << QByteArray("OLDD") << 110 << false << -1
                             << "Package version: 1.20, module runs 1.10";
    QTest::newRow("downgrade") << QByteArray("OLDD") << 130 << false << -1
                               << "Package version: 1.20, module runs 1.30 (a DOWNGRADE)";
    QTest::newRow("same version") << QByteArray("OLDD") << 120 << false << -1
                                  << "Package version: 1.20, module runs 1.20 (the same version)";
    QTest::newRow("module's version told during the run")
        << QByteArray("OLDD") << 130 << true << -1 << "Package version: 1.20, module runs 1.30 (a DOWNGRADE)";
    QTest::newRow("blank module, no version known") << QByteArray("NEWD") << -1 << false << -1
                                                    << "Package version: 1.20";
    // A blank module tells no version, so the version given through setKnownVersion is used in its
    // place.
    QTest::newRow("blank module, version on record") << QByteArray("NEWD") << -1 << false << 110
                                                     << "Package version: 1.20, module runs 1.10";
}

void TestFlashWidget::packageVersionLabel()
{
    QFETCH(QByteArray, state);
    QFETCH(int, told);
    QFETCH(bool, toldLate);
    QFETCH(int, known);
    QFETCH(QString, text);

    auto panel = makePanel(kCurb, state.constData());
    panel->handleMessage(busFrame(kA, "SERL", 31337, true));
    identifyChip(*panel, {0xA, 0xB, 0xC});
    // In the late row the version is held back until the run, so the label first shows the package
    // version alone.
    if (told >= 0 && !toldLate)
        panel->handleMessage(busFrame(kA + 1, "VERS", quint32(told), true));
    if (known >= 0)
        panel->setKnownVersion(known);
    sentSinceLast(*panel);
    auto *label = panel->findChild<QLabel *>("packageVersionLabel");
    QVERIFY(label);
    QVERIFY(label->isHidden()); // no package yet

    // Bound to this chip, so a blank module may take it too.
    PackageWriter p;
    p.serialNumber = 0x00C0FFEE;
    // The binding matches the chip words reported above, so the blank-module rows may load it too.
    p.bindTo(0xA, 0xB, 0xC);
    // The tag 120 is shown as "1.20", by the same division as the module's version.
    p.image = withVersionTag(patternImage(4200), 120);
    ScriptedBootloader boot(*m_bench->bus, *panel, kA);
    ModalAnswerer answer;
    load(*panel, answer, packageFile(p), {QMessageBox::No, QMessageBox::Ok});
    QCOMPARE(label->text(), toldLate ? QString("Package version: 1.20") : text);
    QVERIFY(!label->isHidden());
    // The label appears without asking: the only window answered so far is the file dialog.
    QCOMPARE(answer.count(), 1); // the file dialog only: the label asks nothing
    if (toldLate) {
        // Delivers the module's version in the middle of the run, before block 3 is acknowledged.
        boot.beforeAck = [&](int block) {
            if (block == 3)
                panel->handleMessage(busFrame(kA + 1, "VERS", quint32(told), true));
        };
    }

    // The run and its questions are those of any package.
    QVERIFY(boot.run());
    QVERIFY2(boot.faults.isEmpty(), qPrintable(boot.faults.join("\n")));
    QCOMPARE(boot.commands.first(), QString("CMDPROGN"));
    QCOMPARE(boot.commands.last(), QString("RSTCHIP!"));
    QCOMPARE(boot.received.left(4200), withSerial(p.image, 0x00C0FFEE));
    QCOMPARE(answer.boxTitles(), (QStringList{"Finished", "Finished"}));
    // Once the late version has arrived, the label shows the same comparison as if it had been
    // told before Load.
    QCOMPARE(label->text(), text);
}

// ---------------------------------------------------------------------------

void TestFlashWidget::keepAliveAndTimeout()
{
    auto panel = makePanel(kCurb, "OLDD");
    QSignalSpy timedout(panel.get(), &FlashWidget::timedout);
    QElapsedTimer clock;
    clock.start();
    int keepAlives = 0;
    // Drains the bus and counts keep-alives sent on A - 1; while `answer` is set, each one is
    // acknowledged with CMDACKKA, as a live module would.
    auto pump = [&](bool answer) {
        for (const auto &w : m_bench->bus->takeWritten()) {
            if (w.message.ID == kA - 1 && !memcmp(w.message.DATA, "KEEPALVE", 8)) {
                ++keepAlives;
                if (answer)
                    panel->handleMessage(busFrame(kA, "CMDACKKA"));
            }
        }
    };

    // An answering module is kept, however long.
    while (clock.elapsed() < 4500) {
        pump(true);
        QTest::qWait(20);
    }
    // 4.5 seconds of an answering module give three to five keep-alives and no timeout.
    QVERIFY2(keepAlives >= 3 && keepAlives <= 5, qPrintable(QString::number(keepAlives)));
    QCOMPARE(timedout.count(), 0);

    // A silent one is reported after more than three seconds, not before.
    const qint64 silentSince = clock.elapsed();
    // Waits up to six seconds for the single timeout signal.
    while (timedout.isEmpty() && clock.elapsed() - silentSince < 6000) {
        pump(false);
        QTest::qWait(20);
    }
    QCOMPARE(timedout.count(), 1);
    const qint64 after = clock.elapsed() - silentSince;
    // The silent module must be reported after more than two seconds and within five.
    QVERIFY2(after > 2000 && after < 5000, qPrintable(QString::number(after)));
}

void TestFlashWidget::keepAlivePausedUnderBoxes_data()
{
    QTest::addColumn<bool>("errorBox");
    QTest::newRow("file dialog held open") << false;
    QTest::newRow("error box held open") << true;
}

void TestFlashWidget::keepAlivePausedUnderBoxes()
{
    QFETCH(bool, errorBox);
    auto panel = makePanel(kCurb, "OLDD");
    QSignalSpy timedout(panel.get(), &FlashWidget::timedout);

    PackageWriter p;
    p.image = patternImage(4200);
    // The device code does not match the board's, so the package is refused with an error box.
    p.deviceCode = kS550; // refused with an error box
    const QString file = packageFile(p);

    ModalAnswerer answer;
    QString boxText;
    if (errorBox) {
        answer.nextDialog(ModalAnswerer::chooseFile(file));
        // The box is held open about 4.5 seconds and records its text before OK is pressed.
        answer.nextDialog([&](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w))
                boxText = box->text();
            ModalAnswerer::press(w, QMessageBox::Ok);
        }, 4500);
    } else {
        // The file dialog is held open for about as long, then dismissed without a file.
        answer.next(QMessageBox::NoButton, 4500); // the file dialog, turned down
    }
    QElapsedTimer clock;
    clock.start();
    panel->findChild<QPushButton *>("_pbLoad")->click();
    // The click blocks for as long as the dialog or box is held, which is longer than the module
    // may stay silent.
    QVERIFY(clock.elapsed() >= 4000);
    if (errorBox)
        QCOMPARE(boxText, QString("The loaded bundle is not for this device."));
    // More than four seconds passed with no answer, yet no timeout was raised: the check is paused
    // while the window is open.
    QCOMPARE(timedout.count(), 0);

    // Coming back counts as being heard: the next tick does not report at once,
    // but the keep-alive runs again and a silent module is still found out.
    QTest::qWait(1500);
    QCOMPARE(timedout.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(timedout.count(), 1, 5000);
}

void TestFlashWidget::keepAlivePausedUnderNestedBoxes()
{
    auto panel = makePanel(kCurb, "OLDD");
    panel->handleMessage(busFrame(kA, "SERL", 900, true));
    QSignalSpy timedout(panel.get(), &FlashWidget::timedout);
    {
        ModalAnswerer answer;
        load(*panel, answer, imageFile(4200));
    }
    // A 4200-byte image is 35 blocks. FLSHDATA asks for block 0, and the loop acknowledges blocks
    // 1 to 34, so one acknowledgement is still missing.
    receive(*panel, {"FLSHSIZE", "CMDACKOK", "FLSHDATA"});
    for (int block = 1; block < 35; ++block)
        panel->handleMessage(busFrame(kA, "FLSHACKM"));

    // The user browses for another package while the last block is acknowledged;
    // the run ends, its two boxes come and go inside the file dialog, and the
    // module falls silent after its reset.
    ModalAnswerer answer;
    QElapsedTimer clock;
    answer.nextDialog([&](QWidget *dialog) {
        // The last acknowledgement and the final CMDACKOK arrive inside the file dialog. The two
        // boxes of the run open there and take the queued No and OK.
        receive(*panel, {"FLSHACKM", "CMDACKOK"});
        clock.start();
        // Still browsing: the dialog stays open a while longer.
        QPointer<QWidget> guard(dialog);
        QTest::qWait(4500);
        if (guard)
            ModalAnswerer::press(guard, QMessageBox::NoButton);
    });
    answer.next(QMessageBox::No);
    answer.next(QMessageBox::Ok);
    panel->findChild<QPushButton *>("_pbLoad")->click();

    QCOMPARE(answer.boxTitles(), (QStringList{"Finished", "Finished"}));
    // The clock starts inside the dialog, so this shows the silence lasted at least four seconds
    // after the run ended.
    QVERIFY(clock.isValid() && clock.elapsed() >= 4000);
    QCOMPARE(timedout.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(timedout.count(), 1, 5000);
}

void TestFlashWidget::keepAlivePausedDuringErase()
{
    auto panel = makePanel(kCurb, "OLDD");
    QSignalSpy timedout(panel.get(), &FlashWidget::timedout);
    // Drains the greeting so that the erase command is the only frame left.
    sentSinceLast(*panel);
    panel->findChild<QPushButton *>("_pbErase")->click();
    panel->handleMessage(busFrame(kA, "CMDACKOK"));

    QTest::qWait(4500);
    QCOMPARE(timedout.count(), 0);
    int keepAlives = 0;
    // written() reads without draining, so it covers everything sent since the drain above. No
    // keep-alive went out while the erase was running.
    for (const auto &w : m_bench->bus->written())
        keepAlives += memcmp(w.message.DATA, "KEEPALVE", 8) == 0;
    QCOMPARE(keepAlives, 0);
    // FLSHERSE is still on the bus, which shows the count above really saw the frames sent during
    // the erase.
    QCOMPARE(sentSinceLast(*panel), QStringList{"FLSHERSE"});

    // After the verdict the keep-alive resumes, and the silent module is reported once more than a
    // second has passed.
    panel->handleMessage(busFrame(kA, "FLSHERDN"));
    QTest::qWait(1500);
    QCOMPARE(timedout.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(timedout.count(), 1, 5000);
}

PAVEX_TEST_MAIN(TestFlashWidget)
#include "tst_flashwidget.moc"
