// The main window's bus-control tab as a user drives it, on the scripted bus.

#include "app/Manager.h"
#include "support/BusControls.h"
#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>

using pcan::ScriptedBackend;

class TestManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowAtStart();
    void sessionKeysComeFromTheUnseededGenerator();
    void refreshListsAvailableChannels();
    void initializeWithEmptyListDoesNothing();
    void initializeOpensChosenChannelAndBitRate_data();
    void initializeOpensChosenChannelAndBitRate();
    void failedOpenShowsStatusName();
    void releaseShowsOffThenQuit();
    void bitRateNoticeOnlyWhileConnected();
    void errorWhileConnectedReleases();
    void reinitializeAfterRelease();

private:
    QComboBox *channels() const { return m_window->findChild<QComboBox *>("_cmbCANChannels"); }
    QComboBox *baud() const { return m_window->findChild<QComboBox *>("_cmbPCanBaud"); }
    QPushButton *enable() const { return m_window->findChild<QPushButton *>("_pbCANEnable"); }
    QPushButton *refresh() const { return m_window->findChild<QPushButton *>("_pbCANChannelsRefresh"); }
    QLabel *status() const { return m_window->findChild<QLabel *>("_lblStatus"); }
    void connectOn(int channel);

    std::unique_ptr<ScriptedBus> m_scripted;
    std::shared_ptr<ScriptedBackend> m_bus;
    std::unique_ptr<Manager> m_window;
};

void TestManager::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestManager::init()
{
    m_scripted = std::make_unique<ScriptedBus>();
    m_bus = m_scripted->bus;
    m_window = std::make_unique<Manager>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestManager::cleanup()
{
    m_window.reset();
    m_bus.reset();
    m_scripted.reset();
}

void TestManager::connectOn(int channel)
{
    m_bus->setAvailable(channel, true);
    QVERIFY(pavex::test::initializeChannel(*m_window, QStringLiteral("Channel %1").arg(channel + 1)));
}

void TestManager::windowAtStart()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Pavex Manager v2.0.5"));
    QCOMPARE(m_window->size(), QSize(815, 633));
    auto *tabs = m_window->findChild<QTabWidget *>("_tabs");
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("PCAN Control"));
    QVERIFY(tabs->tabsClosable());
    QCOMPARE(tabs->elideMode(), Qt::ElideNone);
    QCOMPARE(channels()->count(), 0);
    QStringList rates;
    for (int i = 0; i < baud()->count(); ++i)
        rates << baud()->itemText(i);
    QCOMPARE(rates, (QStringList{"1M", "500K", "250K", "125K"}));
    QCOMPARE(baud()->currentIndex(), 0);
    QCOMPARE(enable()->text(), QStringLiteral("Initialize"));
    QCOMPARE(refresh()->text(), QStringLiteral("Refresh"));
    QCOMPARE(m_window->findChild<QLabel *>("_lblStatusTitle")->text(), QStringLiteral("Status:"));
    QCOMPARE(status()->text(), QString());
    QVERIFY(m_window->findChild<QAction *>("actRevisionInfo"));
    QCOMPARE(m_window->findChild<QAction *>("actRevisionInfo")->text(),
             QStringLiteral("&Revision Information"));
    QCOMPARE(m_window->controller()->baudIndex(), 0);
}

void TestManager::sessionKeysComeFromTheUnseededGenerator()
{
    // The window draws its keys from the C library's generator in its default
    // state; compute the expected ones the same way on this platform.
    m_window.reset();
    std::srand(1);
    quint16 expected[4];
    for (int i = 0; i < 4; ++i)
        expected[i] = quint16(std::rand() % 10000 + 5000 + 10000 * i);
    std::srand(1);
    m_window = std::make_unique<Manager>();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(m_window->sessionKey(i), expected[i]);
        QVERIFY(m_window->sessionKey(i) >= 5000 + 10000 * i);
        QVERIFY(m_window->sessionKey(i) <= 14999 + 10000 * i);
    }
}

void TestManager::refreshListsAvailableChannels()
{
    m_bus->setAvailable(0, true);
    m_bus->setAvailable(3, true);
    m_bus->setConditionResult(5, pcan::kIllegalHardware, pcan::kChannelAvailable);
    m_bus->setConditionResult(9, pcan::kOk, pcan::kChannelOccupied);
    m_bus->setAvailable(15, true);
    channels()->addItem(QStringLiteral("stale"));
    refresh()->click();
    QStringList items;
    for (int i = 0; i < channels()->count(); ++i)
        items << channels()->itemText(i);
    QCOMPARE(items, (QStringList{"Channel 1", "Channel 4", "Channel 16"}));
    QCOMPARE(channels()->currentIndex(), 0);
}

void TestManager::initializeWithEmptyListDoesNothing()
{
    ModalAnswerer boxes;
    enable()->click();
    QCOMPARE(enable()->text(), QStringLiteral("Initialize"));
    QVERIFY(!m_window->isConnected());
    QCOMPARE(status()->text(), QString());
    for (int c = 0; c < 16; ++c)
        QCOMPARE(m_bus->initializeCalls(c), 0);
    QVERIFY(!m_window->controller()->isRunning());
    QTest::qWait(30);
    QCOMPARE(boxes.count(), 0);
}

void TestManager::initializeOpensChosenChannelAndBitRate_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("rate");
    QTest::addColumn<quint16>("code");
    QTest::newRow("channel 1 at 1M") << 0 << 0 << quint16(0x0014);
    QTest::newRow("channel 3 at 250K") << 2 << 2 << quint16(0x011C);
    QTest::newRow("channel 12 at 125K") << 11 << 3 << quint16(0x031C);
}

void TestManager::initializeOpensChosenChannelAndBitRate()
{
    QFETCH(int, channel);
    QFETCH(int, rate);
    QFETCH(quint16, code);
    m_bus->setAvailable(0, true);
    baud()->setCurrentIndex(rate);
    connectOn(channel);
    QCOMPARE(m_bus->initializeCalls(channel), 1);
    QCOMPARE(m_bus->lastBitRate(channel), code);
    QCOMPARE(enable()->text(), QStringLiteral("Release"));
    QCOMPARE(status()->text(), QStringLiteral("OK"));
    QVERIFY(m_window->controller()->isRunning());
    QCOMPARE(m_window->controller()->initialisedChannels(), QList<int>{channel});
}

void TestManager::failedOpenShowsStatusName()
{
    m_bus->setInitializeResult(1, pcan::kNetInUse);
    m_bus->setAvailable(1, true);
    refresh()->click();
    enable()->click();
    QCOMPARE(status()->text(), QStringLiteral("NETINUSE"));
    QCOMPARE(enable()->text(), QStringLiteral("Initialize"));
    QVERIFY(!m_window->isConnected());
    QVERIFY(!m_window->controller()->isRunning());
}

void TestManager::releaseShowsOffThenQuit()
{
    connectOn(0);
    QTRY_VERIFY(m_bus->readCalls(0) > 0);
    enable()->click();
    QCOMPARE(enable()->text(), QStringLiteral("Initialize"));
    QVERIFY(!m_window->isConnected());
    QCOMPARE(status()->text(), QStringLiteral("Off"));
    QVERIFY(!m_bus->isOpen(0));
    QTRY_COMPARE(status()->text(), QStringLiteral("QUIT"));
    QVERIFY(m_window->controller()->wait(2000));
    QVERIFY(m_window->controller()->initialisedChannels().isEmpty());
}

void TestManager::bitRateNoticeOnlyWhileConnected()
{
    ModalAnswerer boxes;
    baud()->setCurrentIndex(2);
    QTest::qWait(30);
    QCOMPARE(boxes.count(), 0);

    connectOn(0);
    QCOMPARE(m_bus->lastBitRate(0), quint16(0x011C));
    boxes.next(QMessageBox::Ok);
    boxes.next(QMessageBox::Ok);
    baud()->setCurrentIndex(0);
    baud()->setCurrentIndex(3);
    QCOMPARE(boxes.count(), 2);
    for (const auto &shown : boxes.shown()) {
        QCOMPARE(shown.title, QStringLiteral("Baud Rate"));
        QCOMPARE(shown.text, QStringLiteral("Connection to PCan is currently active -- baud rate "
                                            "change will be applied next time you initialize the "
                                            "device."));
    }
    // The open connection keeps its bit rate; the next one uses the new choice.
    QCOMPARE(m_window->controller()->baudIndex(), 2);
    QCOMPARE(m_bus->initializeCalls(0), 1);
    enable()->click();
    QTRY_COMPARE(status()->text(), QStringLiteral("QUIT"));
    QVERIFY(m_window->controller()->wait(2000));
    enable()->click();
    QVERIFY(m_window->isConnected());
    QCOMPARE(m_bus->lastBitRate(0), quint16(0x031C));
    QCOMPARE(boxes.count(), 2);
}

void TestManager::errorWhileConnectedReleases()
{
    connectOn(0);
    QTRY_VERIFY(m_bus->readCalls(0) > 0);
    m_bus->queueRead(0, pcan::kBusOff);
    QTRY_VERIFY(!m_window->isConnected());
    QCOMPARE(enable()->text(), QStringLiteral("Initialize"));
    QVERIFY(m_window->controller()->wait(2000));
    QTRY_COMPARE(status()->text(), QStringLiteral("QUIT"));
    QVERIFY(!m_bus->isOpen(0));
}

void TestManager::reinitializeAfterRelease()
{
    connectOn(0);
    enable()->click();
    QVERIFY(m_window->controller()->wait(2000));
    QTRY_COMPARE(status()->text(), QStringLiteral("QUIT"));
    enable()->click();
    QVERIFY(m_window->isConnected());
    QCOMPARE(status()->text(), QStringLiteral("OK"));
    QVERIFY(m_window->controller()->isRunning());
    QCOMPARE(m_bus->initializeCalls(0), 2);
}

PAVEX_TEST_MAIN(TestManager)
#include "tst_manager.moc"
