// The bus figures in the window's status bar and the health view behind them: what a
// technician sees when no channel is found, when the bus goes off and comes back,
// and which module each identifier's traffic belongs to.

#include "WindowFixture.h"

#include "app/BusStatus.h"
#include "can/CANControl.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>

namespace {

const QString kNoChannel =
    QStringLiteral("No bus channel found: connect an adapter, or start the simulated bench");
const QString kBusOff =
    QStringLiteral("Bus off: the program stopped sending; press Initialize to reconnect");

QString labelText(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QStringList timeline(BusHealthView *view)
{
    QStringList lines;
    auto *list = view->findChild<QListWidget *>("busHealthTimeline");
    for (int i = 0; list && i < list->count(); ++i)
        lines << list->item(i)->text().section(QStringLiteral("  "), 1);
    return lines;
}

} // namespace

class TestBusStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<CANMessage>("CANMessage"); }
    void noChannelSaysSo();
    void busOffAndRecovery();
    void trafficByModuleAndIdentifier();
};

void TestBusStatus::noChannelSaysSo()
{
    WindowFixture f;
    BusStatusWidget *status = f.window->busStatus();
    QVERIFY(status);
    f.window->findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
    QVERIFY(labelText(status, "busStatusTrouble").contains(kNoChannel));
    // Initialize with nothing listed says it again, and changes nothing else.
    f.window->findChild<QPushButton *>("_pbCANEnable")->click();
    QVERIFY(!f.window->isConnected());
    QVERIFY(labelText(status, "busStatusTrouble").contains(kNoChannel));
    // Once a channel is found, the notice goes.
    QVERIFY(f.connect());
    QVERIFY(!labelText(status, "busStatusTrouble").contains(kNoChannel));
}

void TestBusStatus::busOffAndRecovery()
{
    WindowFixture f;
    // The window's smallest size without the bar.
    f.window->busStatus()->hide();
    const QSize smallest = f.window->minimumSizeHint();
    f.window->busStatus()->show();
    QVERIFY(f.connect());
    BusStatusWidget *status = f.window->busStatus();
    status->openHealthView();
    BusHealthView *view = status->healthView();
    QVERIFY(view && view->isVisible());

    f.bus->queueRead(0, pcan::kBusOff);
    QTRY_VERIFY(!f.window->isConnected());
    // The status line goes on to "Off" and "QUIT" as it always has; the status
    // bar keeps what happened.
    QTRY_COMPARE(f.window->findChild<QLabel *>("_lblStatus")->text(), QStringLiteral("QUIT"));
    status->refresh();
    const QString trouble = labelText(status, "busStatusTrouble");
    QVERIFY2(trouble.contains(kBusOff), qPrintable(trouble));
    QVERIFY2(trouble.contains(QStringLiteral("Last error BUSOFF at ")), qPrintable(trouble));
    QVERIFY(labelText(status, "busStatusFigures").contains(QStringLiteral("Bus bus-off since ")));
    QCOMPARE(labelText(view, "busHealthPlainLine"), kBusOff);
    QCOMPARE(timeline(view), QStringList{QStringLiteral("bus-off")});
    // However long the lines, the bar never makes the window wider.
    QCOMPARE(f.window->minimumSizeHint(), smallest);

    // Initialize again: recovered, and the last error stays in view.
    QVERIFY(f.connect());
    status->refresh();
    QCOMPARE(timeline(view), (QStringList{QStringLiteral("bus-off"), QStringLiteral("recovered (active)")}));
    // The bus is no longer off: only the last error is left to tell of it.
    QVERIFY(labelText(status, "busStatusTrouble").startsWith(QStringLiteral("Last error BUSOFF at ")));
    QVERIFY(labelText(status, "busStatusFigures").contains(QStringLiteral("Bus active since ")));
    QVERIFY(labelText(view, "busHealthLastError").startsWith(QStringLiteral("Last error BUSOFF at ")));
}

void TestBusStatus::trafficByModuleAndIdentifier()
{
    WindowFixture f;
    QVERIFY(f.connect());
    BusStatusWidget *status = f.window->busStatus();
    status->openHealthView();
    BusHealthView *view = status->healthView();
    // A frame nobody of ours sends, on an extended identifier.
    for (int i = 0; i < 5; ++i)
        f.bus->queueFrame(0, 0x1ABCDE0, pcan::kMessageExtended, 2, {1, 2});
    QTRY_COMPARE(f.window->controller()->busSnapshot().received, quint64(5));
    status->refresh();
    auto *ids = view->findChild<QTableWidget *>("busHealthIdentifiers");
    QVERIFY(ids);
    QCOMPARE(ids->rowCount(), 1);
    QCOMPARE(ids->item(0, 0)->text(), QStringLiteral("0x01ABCDE0"));
    QCOMPARE(ids->item(0, 1)->text(), QString());
    QCOMPARE(ids->item(0, 3)->text(), QStringLiteral("5"));
    auto *modules = view->findChild<QTableWidget *>("busHealthModules");
    QCOMPARE(modules->rowCount(), 1);
    QCOMPARE(modules->item(0, 0)->text(), QStringLiteral("(no module of this program)"));
    // The scripted adapter reports no state and no counters: said so, not guessed.
    QCOMPARE(labelText(view, "busHealthCounters"), QStringLiteral("not reported by this adapter"));
    QCOMPARE(labelText(view, "busHealthState"), QStringLiteral("not reported by this adapter"));
    QCOMPARE(labelText(view, "busHealthPlainLine"), QStringLiteral("Nothing wrong seen on the bus."));
}

PAVEX_TEST_MAIN(TestBusStatus)
#include "tst_busstatus.moc"
