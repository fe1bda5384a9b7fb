// The window on Qt's virtual CAN bus hosted by another process: open, traffic,
// and the bus vanishing and coming back while connected.

#include "app/Manager.h"
#include "can/CANControl.h"
#include "pcan/QtCanBusBackend.h"
#include "support/BusControls.h"
#include "support/BusServerProcess.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr quint16 kPort = 35512;
}

class TestManagerVirtualBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void openReadsOk();
    void busVanishingReleasesAndComesBack();

private:
    QComboBox *channels() const { return m_window->findChild<QComboBox *>("_cmbCANChannels"); }
    QPushButton *enable() const { return m_window->findChild<QPushButton *>("_pbCANEnable"); }
    QPushButton *refresh() const { return m_window->findChild<QPushButton *>("_pbCANChannelsRefresh"); }
    QLabel *status() const { return m_window->findChild<QLabel *>("_lblStatus"); }
    QStringList listed() const
    {
        QStringList items;
        for (int i = 0; i < channels()->count(); ++i)
            items << channels()->itemText(i);
        return items;
    }

    std::unique_ptr<BusServerProcess> m_server;
    std::unique_ptr<pcan::ScopedBackend> m_guard;
    std::unique_ptr<Manager> m_window;
};

void TestManagerVirtualBus::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
    m_server = std::make_unique<BusServerProcess>(kPort);
    QVERIFY(m_server->start());
    m_guard = std::make_unique<pcan::ScopedBackend>(
        std::make_shared<pcan::QtCanBusBackend>(QStringLiteral("127.0.0.1"), kPort));
    m_window = std::make_unique<Manager>();
    m_window->show();
}

void TestManagerVirtualBus::cleanupTestCase()
{
    m_window.reset();
    m_guard.reset();
    m_server.reset();
}

void TestManagerVirtualBus::openReadsOk()
{
    refresh()->click();
    QVERIFY(!listed().isEmpty());
    // No adapters here: the virtual bus is the only channel, so it is the first.
    QCOMPARE(listed().last(), QStringLiteral("Channel %1").arg(listed().size()));
    channels()->setCurrentIndex(channels()->count() - 1);
    enable()->click();
    QCOMPARE(status()->text(), QStringLiteral("OK"));
    QCOMPARE(enable()->text(), QStringLiteral("Release"));
    QTest::qWait(300); // the worker runs on the live bus without complaint
    QCOMPARE(status()->text(), QStringLiteral("OK"));
    QVERIFY(m_window->isConnected());

    enable()->click();
    QCOMPARE(status()->text(), QStringLiteral("Off"));
    QTRY_COMPARE(status()->text(), QStringLiteral("QUIT"));
}

void TestManagerVirtualBus::busVanishingReleasesAndComesBack()
{
    QVERIFY(m_window->controller()->wait(2000));
    QVERIFY(pavex::test::initializeChannel(*m_window));
    const QString virtualChannel = channels()->currentText();

    QStringList seen;
    connect(m_window->controller(), &CANControl::error, this,
            [&seen](int, QString err) { seen << err; });
    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isConnected(), 5000);
    QCOMPARE(enable()->text(), QStringLiteral("Initialize"));
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen.first() != QStringLiteral("OK"), qPrintable(seen.first()));
    QTRY_COMPARE(status()->text(), QStringLiteral("QUIT"));

    refresh()->click();
    QVERIFY(!listed().contains(virtualChannel));

    QVERIFY(m_server->start());
    refresh()->click();
    QVERIFY(listed().contains(virtualChannel));
    channels()->setCurrentText(virtualChannel);
    QVERIFY(m_window->controller()->wait(2000));
    enable()->click();
    QCOMPARE(status()->text(), QStringLiteral("OK"));
    QVERIFY(m_window->isConnected());
}

PAVEX_TEST_MAIN(TestManagerVirtualBus)
#include "tst_manager_virtualbus.moc"
