// Modules that announce themselves on extended identifiers: records without a
// tab, the firmware prompts, the converter's settings exchange and flash tabs.

#include "WindowFixture.h"

#include "devices/LeaderLight.h"
#include "devices/PXC7Adapter.h"
#include "devices/PXCanIso.h"
#include "devices/PXMXU.h"
#include "firmware/FlashWidget.h"
#include "support/ModalAnswerer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPointer>

namespace {

CANMessage announcement(quint32 id, const char *signature, quint32 serial)
{
    CANMessage m = CANMessage::make(id);
    m.data[0] = quint8(signature[0]);
    m.data[1] = quint8(signature[1]);
    m.data[2] = quint8(signature[2]);
    for (int i = 0; i < 4; ++i)
        m.data[3 + i] = quint8(serial >> (8 * i));
    m.setChecksum();
    return m;
}

CANMessage hello(quint32 id, quint32 deviceCode, const char *state)
{
    CANMessage m = CANMessage::make(id);
    for (int i = 0; i < 4; ++i) {
        m.data[i] = quint8(deviceCode >> (8 * i));
        m.data[4 + i] = quint8(state[i]);
    }
    return m;
}

CANMessage converterWord(quint32 serial, const char *word, int length)
{
    CANMessage m = CANMessage::make(0x201000 + 2 * serial);
    std::fill(std::begin(m.data), std::end(m.data), 0);
    for (int i = 0; i < length; ++i)
        m.data[i] = quint8(word[i]);
    m.length = quint8(length);
    return m;
}

constexpr quint32 kLeaderLightCode = 0x4B4F4C4C;

} // namespace

class TestAnnouncements : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void promptAndAnswer_data();
    void promptAndAnswer();
    void secondAnnouncementReachesTheRecord();
    void badAnnouncementsAreDropped();
    void recordGoneWhilePromptOpen();
    void recordReplacedWhilePromptOpen();
    void firmwareQuestionOncePerModule_data();
    void firmwareQuestionOncePerModule();
    void converterSettings_data();
    void converterSettings();
    void converterVerdicts_data();
    void converterVerdicts();
    void converterNotRevEKeepsEventPending();
    void flashTabLifecycle();
    void flashTabClosedByItsButton();
    void flashSlotsIgnoreOtherSenders();
    void flashTabGoneUnderABoxFallsSilent();
    void flashTabGoneWithoutAnUpdateSaysNothing();

private:
    // Sends nothing on `id` within a short wait.
    bool staysSilentOn(quint32 id)
    {
        QTest::qWait(150);
        return f->writtenOn(id).isEmpty();
    }

    std::unique_ptr<WindowFixture> f;
};

void TestAnnouncements::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestAnnouncements::init()
{
    f = std::make_unique<WindowFixture>();
    QVERIFY(f->connect());
}

void TestAnnouncements::cleanup()
{
    f.reset();
}

void TestAnnouncements::promptAndAnswer_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<quint32>("base");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("yes");

    const QString ll = "Discovered a new leader light with serial number 77, update firmware?";
    const QString mxu = "Discovered a new PXMXU with serial number 77, update firmware? If you would like to update the settigns on a compatible MXU device, click No. Device auto-detection will be done after this prompt.";
    const QString iso = "Discovered a new PX CAN Isolation device with serial number 77, update firmware?";
    const QString c7 = "Discovered a new C7 Adapter device with serial number 77, update firmware?";
    for (bool yes : {true, false}) {
        const char *answer = yes ? "Yes" : "No";
        QTest::addRow("leader light, %s", answer) << "KOL" << quint32(0x101000) << 5 << "LL Flash" << ll << yes;
        QTest::addRow("converter, %s", answer) << "PMX" << quint32(0x201000) << 6 << "PMXU Flash" << mxu << yes;
        QTest::addRow("CAN isolation, %s", answer) << "PCI" << quint32(0x301000) << 7 << "PX CAN Iso Flash" << iso << yes;
        QTest::addRow("C7 adapter, %s", answer) << "C7A" << quint32(0x401000) << 8 << "C7 Adapter Flash" << c7 << yes;
    }
}

void TestAnnouncements::promptAndAnswer()
{
    QFETCH(QString, signature);
    QFETCH(quint32, base);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, yes);

    ModalAnswerer boxes;
    boxes.next(yes ? QMessageBox::Yes : QMessageBox::No);
    const quint32 serial = 77;
    f->deliver(announcement(base + 2 * serial, qPrintable(signature), serial));

    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.shown().at(0).title, title);
    QCOMPARE(boxes.shown().at(0).text, text);
    QCOMPARE(f->window->devices().size(), 1);
    Device *record = f->window->devices().first();
    QCOMPARE(int(record->kind()), kind);
    QCOMPARE(record->serialNumber, serial);
    QCOMPARE(record->widget, nullptr);
    QCOMPARE(f->tabs()->count(), 1); // no tab for these modules

    const quint32 toModule = base + 2 * serial + 1;
    if (yes) {
        QTRY_COMPARE(f->writtenOn(toModule).size(), 1);
        const pcan::Msg sent = f->writtenOn(toModule).first();
        QCOMPARE(sent.MSGTYPE, quint8(2));
        QCOMPARE(WindowFixture::bytes(sent), QByteArray("Z19DVC5K"));
    } else if (kind == 6) {
        // The converter is asked who it is instead.
        QTRY_COMPARE(f->writtenOn(toModule).size(), 1);
        QCOMPARE(WindowFixture::bytes(f->writtenOn(toModule).first()), QByteArray("GETPXID!"));
    } else {
        QVERIFY(staysSilentOn(toModule));
    }
    QTest::qWait(100);
    QCOMPARE(f->writtenOn(toModule).size(), (yes || kind == 6) ? 1 : 0);
}

void TestAnnouncements::secondAnnouncementReachesTheRecord()
{
    ModalAnswerer boxes;
    boxes.next(QMessageBox::No);
    const CANMessage kol = announcement(0x101000 + 2 * 9, "KOL", 9);
    f->deliver(kol);
    Device *record = f->window->devices().value(0);
    QVERIFY(record);
    record->setLastSeen(-1.0);
    f->deliver(kol);
    QCOMPARE(f->window->devices().size(), 1);
    QCOMPARE(boxes.count(), 1);
    QVERIFY(record->lastSeen() >= 0.0);
}

void TestAnnouncements::badAnnouncementsAreDropped()
{
    ModalAnswerer boxes;
    CANMessage badCheck = announcement(0x101012, "KOL", 9);
    badCheck.data[7] ^= 0x10;
    f->deliver(badCheck);
    f->deliver(announcement(0x101012, "XYZ", 9));        // unknown signature
    CANMessage standard = announcement(0x7FF, "KOL", 9); // not extended
    standard.extended = false;
    f->deliver(standard);
    QTest::qWait(50);
    QCOMPARE(boxes.count(), 0);
    QVERIFY(f->window->devices().isEmpty());
}

void TestAnnouncements::recordGoneWhilePromptOpen()
{
    ModalAnswerer boxes;
    boxes.nextDialog([this](QWidget *box) {
        // The module falls silent while the user thinks: the sweep removes it.
        f->window->devices().first()->setLastSeen(-10.0);
        QTest::qWait(700);
        QVERIFY(f->window->devices().isEmpty());
        static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    f->deliver(announcement(0x101000 + 2 * 4, "KOL", 4));
    // The Yes could not be carried out, and the technician is told why.
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.shown().at(1).title, QStringLiteral("LL Flash"));
    QVERIFY(boxes.shown().at(1).text.contains(QStringLiteral("serial number 4 went silent")));
    QVERIFY(f->window->devices().isEmpty());
    QVERIFY(staysSilentOn(0x101000 + 2 * 4 + 1));
}

void TestAnnouncements::recordReplacedWhilePromptOpen()
{
    // The module goes silent and comes back while its prompt is open: the answer is
    // for that module, found again by its serial number, not by the old record.
    ModalAnswerer boxes;
    boxes.nextDialog([this, &boxes](QWidget *box) {
        f->window->devices().first()->setLastSeen(-10.0);
        QVERIFY(QTest::qWaitFor([this] { return f->window->devices().isEmpty(); }, 2000));
        // It announces itself again: a new record, and its own prompt, answered No.
        boxes.next(QMessageBox::No);
        f->deliver(announcement(0x101000 + 2 * 4, "KOL", 4));
        QCOMPARE(boxes.count(), 2);
        QCOMPARE(f->window->devices().size(), 1);
        QVERIFY(f->writtenOn(0x101000 + 2 * 4 + 1).isEmpty());
        static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
    });
    f->deliver(announcement(0x101000 + 2 * 4, "KOL", 4));
    QTRY_COMPARE(f->writtenOn(0x101000 + 2 * 4 + 1).size(), 1);
}

void TestAnnouncements::firmwareQuestionOncePerModule_data()
{
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("questions");
    QTest::newRow("as always: asked on every new announcement") << false << 3;
    QTest::newRow("once per module per run") << true << 2;
}

// A leader light that goes silent and comes back, twice, and a second light: with the
// setting on, each module is asked about once; the record comes back either way.
void TestAnnouncements::firmwareQuestionOncePerModule()
{
    QFETCH(bool, once);
    QFETCH(int, questions);
    f->window->setAskFirmwareOnce(once);
    ModalAnswerer boxes;
    boxes.setFallback([](QWidget *box) { static_cast<QMessageBox *>(box)->button(QMessageBox::No)->click(); });
    for (int round = 0; round < 2; ++round) {
        f->deliver(announcement(0x101000 + 2 * 4, "KOL", 4));
        QCOMPARE(f->window->devices().size(), 1);
        f->window->devices().first()->setLastSeen(-10.0);
        QVERIFY(QTest::qWaitFor([this] { return f->window->devices().isEmpty(); }, 2000));
    }
    f->deliver(announcement(0x101000 + 2 * 5, "KOL", 5));
    QCOMPARE(boxes.count(), questions);
    QVERIFY(boxes.shown().last().text.contains(QStringLiteral("serial number 5")));
    QCOMPARE(f->window->devices().size(), 1);
}

void TestAnnouncements::converterSettings_data()
{
    QTest::addColumn<int>("canIndex");
    QTest::addColumn<int>("rsIndex");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("byte2");
    QTest::newRow("defaults") << 0 << 0 << true << 0x00;
    QTest::newRow("250K and 115200") << 2 << 3 << true << 0x23;
    QTest::newRow("cancel") << 1 << 1 << false << -1;
}

void TestAnnouncements::converterSettings()
{
    QFETCH(int, canIndex);
    QFETCH(int, rsIndex);
    QFETCH(bool, accept);
    QFETCH(int, byte2);

    const quint32 serial = 12;
    const quint32 toModule = 0x201000 + 2 * serial + 1;
    ModalAnswerer boxes;
    boxes.next(QMessageBox::No);
    f->deliver(announcement(0x201000 + 2 * serial, "PMX", serial));
    QTRY_COMPARE(f->writtenOn(toModule).size(), 1); // the identification request

    QString dialogTitle;
    boxes.nextDialog([&](QWidget *w) {
        dialogTitle = w->windowTitle();
        w->findChild<QComboBox *>("cmbCANBaud")->setCurrentIndex(canIndex);
        w->findChild<QComboBox *>("cmbRSBaud")->setCurrentIndex(rsIndex);
        if (accept)
            static_cast<QDialog *>(w)->accept();
        else
            static_cast<QDialog *>(w)->reject();
    });
    f->deliver(converterWord(serial, "PIDPSTC", 7));
    QCOMPARE(dialogTitle, QStringLiteral("MXU Rev E Settings"));
    auto *mxu = f->records<PXMXU>().value(0);
    QVERIFY(mxu);
    QCOMPARE(mxu->revEIdentified, 1);
    QCOMPARE(mxu->pendingEvent, 0);

    if (!accept) {
        QTest::qWait(150);
        QCOMPARE(f->writtenOn(toModule).size(), 1);
        return;
    }
    QTRY_COMPARE(f->writtenOn(toModule).size(), 2);
    const pcan::Msg settings = f->writtenOn(toModule).at(1);
    QCOMPARE(settings.MSGTYPE, quint8(2));
    QCOMPARE(settings.LEN, quint8(4));
    const quint8 check = quint8(~('S' ^ 'T' ^ byte2));
    QCOMPARE(WindowFixture::bytes(settings), QByteArray("ST") + char(byte2) + char(check));
}

void TestAnnouncements::converterVerdicts_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("accepted") << QByteArray("MKXKBBKA") << "MXU-E accepted the settings. Reset the device for them to apply.";
    QTest::newRow("rejected") << QByteArray("FJVDQXTA") << "MXU-E rejected the settings.";
}

void TestAnnouncements::converterVerdicts()
{
    QFETCH(QByteArray, word);
    QFETCH(QString, text);
    ModalAnswerer boxes;
    boxes.next(QMessageBox::No);
    f->deliver(announcement(0x201000 + 2 * 3, "PMX", 3));
    boxes.nextDialog([](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
    f->deliver(converterWord(3, "PIDPSTC", 7));
    boxes.clear();
    boxes.next(QMessageBox::Ok);
    f->deliver(converterWord(3, word.constData(), 8));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.shown().at(0).title, QStringLiteral("MXU-E Settings"));
    QCOMPARE(boxes.shown().at(0).text, text);
}

void TestAnnouncements::converterNotRevEKeepsEventPending()
{
    ModalAnswerer boxes;
    boxes.next(QMessageBox::No);
    f->deliver(announcement(0x201000 + 2 * 3, "PMX", 3));
    boxes.clear();
    f->deliver(converterWord(3, "MKXKBBKA", 8));
    QTest::qWait(50);
    QCOMPARE(boxes.count(), 0);
    auto *mxu = f->records<PXMXU>().value(0);
    QVERIFY(mxu);
    QCOMPARE(mxu->revEIdentified, 0);
    QCOMPARE(mxu->pendingEvent, int(PXMXU::SettingsAccepted));
}

void TestAnnouncements::flashTabLifecycle()
{
    const quint32 a = 0x1F000100;
    f->deliver(hello(a, kLeaderLightCode, "NEWD"));
    QCOMPARE(f->window->flashPanels().size(), 1);
    QCOMPARE(f->tabTitles(), (QStringList{"PCAN Control", "Firmware Update: Blank"}));
    QCOMPARE(f->tabs()->currentIndex(), 1);
    QPointer<FlashWidget> panel = f->window->flashPanels().first();

    // Another hello inside the panel's range goes to it: no second tab.
    f->deliver(hello(a + 2, kLeaderLightCode, "NEWD"));
    QCOMPARE(f->window->flashPanels().size(), 1);
    QCOMPARE(f->tabs()->count(), 2);

    // A programmed module's bootloader gets the plain title.
    f->deliver(hello(0x1F000800, kLeaderLightCode, "OLDD"));
    QCOMPARE(f->tabTitles().value(2), QStringLiteral("Firmware Update"));

    // The serial number reply retitles the tab.
    CANMessage serial = CANMessage::make(a);
    const quint8 serl[8] = {'S', 'E', 'R', 'L', 0x67, 0x12, 0, 0};
    serial.setData(serl);
    f->deliver(serial);
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("Firmware Update: 4711"));

    // Nobody answers its keep-alives: the tab closes by itself.
    QTRY_VERIFY_WITH_TIMEOUT(panel.isNull(), 8000);
    QVERIFY(f->window->flashPanels().isEmpty());
    QCOMPARE(f->tabs()->count(), 1);
}

void TestAnnouncements::flashTabClosedByItsButton()
{
    f->deliver(hello(0x1F000100, kLeaderLightCode, "OLDD"));
    QPointer<FlashWidget> panel = f->window->flashPanels().value(0);
    QVERIFY(panel);
    emit f->tabs()->tabCloseRequested(1);
    QVERIFY(f->window->flashPanels().isEmpty());
    QCOMPARE(f->tabs()->count(), 1);
    QTRY_VERIFY(panel.isNull());
}

void TestAnnouncements::flashSlotsIgnoreOtherSenders()
{
    f->deliver(hello(0x1F000100, kLeaderLightCode, "OLDD"));
    QMetaObject::invokeMethod(f->window.get(), "flashWidgetTimedout", Qt::DirectConnection);
    QMetaObject::invokeMethod(f->window.get(), "flashWidgetUpdateTitle", Qt::DirectConnection,
                              Q_ARG(QString, QStringLiteral("x")));
    QCOMPARE(f->window->flashPanels().size(), 1);
    QCOMPARE(f->tabTitles().value(1), QStringLiteral("Firmware Update"));
}

void TestAnnouncements::flashTabGoneUnderABoxFallsSilent()
{
    // The usual way: the module resets, its prompt opens, and the flash tab times out
    // underneath while the technician reads it.
    const quint32 a = 0x1F000100;
    f->deliver(hello(a, kLeaderLightCode, "OLDD"));
    QPointer<FlashWidget> panel = f->window->flashPanels().value(0);
    QVERIFY(panel);

    ModalAnswerer boxes;
    int keepAlivesAfterRemoval = -1;
    boxes.nextDialog([&](QWidget *box) {
        QVERIFY(QTest::qWaitFor([&] { return f->window->flashPanels().isEmpty(); }, 8000));
        // Its deletion waits for the box; the panel itself must be quiet already.
        QVERIFY(panel);
        f->bus->takeWritten();
        QTest::qWait(2500);
        keepAlivesAfterRemoval = 0;
        for (const auto &w : f->bus->takeWritten()) {
            if (w.message.ID == a - 1)
                ++keepAlivesAfterRemoval;
        }
        static_cast<QMessageBox *>(box)->button(QMessageBox::No)->click();
    });
    f->deliver(announcement(0x101000 + 2 * 5, "KOL", 5));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(keepAlivesAfterRemoval, 0);
    QTRY_VERIFY(panel.isNull());
}

void TestAnnouncements::flashTabGoneWithoutAnUpdateSaysNothing()
{
    // A bootloader that goes quiet with no update running (the usual end of an
    // update) closes its tab without a word.
    f->deliver(hello(0x1F000100, kLeaderLightCode, "OLDD"));
    QPointer<FlashWidget> panel = f->window->flashPanels().value(0);
    QVERIFY(panel);
    ModalAnswerer boxes;
    QTRY_VERIFY_WITH_TIMEOUT(panel.isNull(), 8000);
    QTest::qWait(100);
    QCOMPARE(boxes.count(), 0);
}

PAVEX_TEST_MAIN(TestAnnouncements)
#include "tst_announcements.moc"
