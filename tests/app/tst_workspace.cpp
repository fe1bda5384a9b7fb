// What the window keeps from one run to the next: the channel by the interface behind
// it and the bit rate, the window's geometry, each module kind's plot settings and the
// last folders; and what it does with settings it cannot use. A "restart" is a second
// window made after the first is gone, on settings kept in a temporary folder.

#include "app/CommandLine.h"
#include "app/Manager.h"
#include "app/RecordingControl.h"
#include "app/Workspace.h"
#include "firmware/FlashWidget.h"
#include "panels/ModulePanel.h"
#include "support/BusControls.h"
#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"
#include "support/WindowFrames.h"
#include "vlp/LinePlot.h"
#include "vlp/PlotItem.h"
#include "vlp/PlotSurface.h"
#include "vlp/PlotView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

using pcan::ChannelInfo;

namespace {

int hi(int v) { return (v >> 8) & 0xFF; }
int lo(int v) { return v & 0xFF; }

enum Kind { Pressure = 0, Temperature = 1, Current = 3 };

// The discovery reply that opens a module's tab.
CANMessage reply(Manager &window, Kind kind)
{
    const int key = window.sessionKey(kind);
    switch (kind) {
    case Pressure: // pressure mode: the plots span -scale .. scale
        return pavex::test::bytesFrame(0x006, {hi(0x100), lo(0x100), 0, 151, 0, 21, hi(key), lo(key)});
    case Temperature: // degrees Celsius: the plots span floor .. scale
        return pavex::test::bytesFrame(0x008, {hi(0x200), lo(0x200), 4, 150, 0, 22, hi(key), lo(key)});
    case Current:
    default: {
        CANMessage m = CANMessage::make(0x012);
        std::memset(m.data, 0, sizeof m.data);
        std::memcpy(m.data, "COOLBRO", 7);
        m.setChecksum();
        return m;
    }
    }
}

const char *panelClass(Kind kind)
{
    return kind == Pressure ? "BaroWidget" : kind == Temperature ? "KV8TabWidget" : "CurrentBoardWidget";
}

// Opens the module's tab and returns its panel.
panels::ModulePanel *openPanel(Manager &window, Kind kind)
{
    pavex::test::deliverToWindow(window, reply(window, kind));
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));
    for (int i = 1; i < tabs->count(); ++i) {
        if (qstrcmp(tabs->widget(i)->metaObject()->className(), panelClass(kind)) == 0)
            return dynamic_cast<panels::ModulePanel *>(tabs->widget(i));
    }
    return nullptr;
}

// What a technician sees of a panel's plot settings: its boxes, its switch, and the
// range the first plot row spans.
QStringList plotSettings(panels::ModulePanel *panel)
{
    QStringList seen;
    for (const char *name : {"_sbScaleMin", "_sbGraphScale"}) {
        if (auto *box = panel->findChild<QDoubleSpinBox *>(QLatin1String(name)))
            seen << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(box->value());
    }
    seen << QStringLiteral("live=%1").arg(panel->findChild<QCheckBox *>("_chkLiveTrace")->isChecked());
    const vlp::LinePlot *row = panel->plotView()->plot(0)->surface()->series(0);
    seen << QStringLiteral("plotted %1..%2").arg(row->minimum()).arg(row->maximum());
    return seen;
}

CANMessage bootloaderAnnouncement()
{
    constexpr quint32 kS550 = 0x53353530;
    quint8 d[8];
    for (int i = 0; i < 4; ++i)
        d[i] = quint8(kS550 >> (8 * i));
    std::memcpy(d + 4, "NEWD", 4);
    return CANMessage(0x0ABC0010, 8, 0x02, d, 0);
}

QString troubleLine(Manager &window)
{
    return window.findChild<QLabel *>(QStringLiteral("busStatusTrouble"))->text();
}

} // namespace

class TestWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void channelFoundByItsInterfaceAfterARestart();
    void goneChannelIsSaidAndNotSelected();
    void commandLineWinsOverTheRememberedChannel();
    void windowGeometryRestored();
    void plotSettingsFollowTheModuleKind_data();
    void plotSettingsFollowTheModuleKind();
    void lastFoldersRestored();
    void unusableSettingsAreLeftOutOneByOne_data();
    void unusableSettingsAreLeftOutOneByOne();

private:
    // Lists the interfaces as channels: {index, plugin, name}.
    void plugIn(int channel, const QString &plugin, const QString &name);
    // A first run: connects on `channel` at `rate`, then closes the window.
    static bool connectAndQuit(const QString &channel, const QString &rate);
    static QComboBox *channels(Manager &w) { return w.findChild<QComboBox *>("_cmbCANChannels"); }
    static QComboBox *rates(Manager &w) { return w.findChild<QComboBox *>("_cmbPCanBaud"); }

    QTemporaryDir m_settingsDir;
    std::unique_ptr<ScriptedBus> m_scripted;
};

void TestWorkspace::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
    QVERIFY(m_settingsDir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("PavexTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_workspace"));
    QVERIFY(QSettings().fileName().startsWith(m_settingsDir.path()));
}

void TestWorkspace::init()
{
    QSettings().clear();
    m_scripted = std::make_unique<ScriptedBus>();
}

void TestWorkspace::cleanup()
{
    m_scripted.reset();
}

void TestWorkspace::plugIn(int channel, const QString &plugin, const QString &name)
{
    ChannelInfo info;
    info.plugin = plugin;
    info.interfaceName = name;
    m_scripted->bus->setAvailable(channel, true);
    m_scripted->bus->setChannelInfo(channel, info);
}

bool TestWorkspace::connectAndQuit(const QString &channel, const QString &rate)
{
    Manager first;
    rates(first)->setCurrentIndex(rates(first)->findText(rate));
    QString why;
    const bool connected = first.workspace()->isKept() && pavex::test::initializeChannel(first, channel, &why);
    if (!connected)
        qWarning().noquote() << "first run did not connect on" << channel << why;
    return connected;
}

void TestWorkspace::channelFoundByItsInterfaceAfterARestart()
{
    plugIn(0, QStringLiteral("socketcan"), QStringLiteral("can0"));
    plugIn(1, QStringLiteral("socketcan"), QStringLiteral("can1"));
    plugIn(2, QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:35750/can0"));
    QVERIFY(connectAndQuit(QStringLiteral("Channel 2"), QStringLiteral("250K")));

    // Adapters come and go: can1 is now listed fifth.
    m_scripted->bus->setAvailable(1, false);
    plugIn(3, QStringLiteral("peakcan"), QStringLiteral("usb0"));
    plugIn(4, QStringLiteral("socketcan"), QStringLiteral("can1"));
    const int opensBefore = m_scripted->bus->initializeCalls(4);

    Manager second;
    QCOMPARE(channels(second)->currentText(), QStringLiteral("Channel 5"));
    QCOMPARE(rates(second)->currentText(), QStringLiteral("250K"));
    QCOMPARE(troubleLine(second), QString());
    // Preselected only: nothing opened.
    QVERIFY(!second.isConnected());
    QCOMPARE(m_scripted->bus->initializeCalls(4), opensBefore);

    // Every Refresh picks it again, wherever the user had moved the list.
    channels(second)->setCurrentIndex(0);
    QCOMPARE(second.refreshChannels().value(3), QStringLiteral("Channel 5"));
    QCOMPARE(channels(second)->currentText(), QStringLiteral("Channel 5"));
}

void TestWorkspace::goneChannelIsSaidAndNotSelected()
{
    plugIn(0, QStringLiteral("socketcan"), QStringLiteral("can0"));
    plugIn(1, QStringLiteral("socketcan"), QStringLiteral("can1"));
    QVERIFY(connectAndQuit(QStringLiteral("Channel 2"), QStringLiteral("500K")));

    // can1 unplugged; another interface now sits at its number.
    plugIn(1, QStringLiteral("socketcan"), QStringLiteral("can7"));
    Manager second;
    QCOMPARE(troubleLine(second), QStringLiteral("The last channel used (socketcan can1) is not connected"));
    QCOMPARE(channels(second)->currentText(), QStringLiteral("Channel 1")); // the list's own first
    QCOMPARE(rates(second)->currentText(), QStringLiteral("500K"));
    QVERIFY(!second.isConnected());

    // Plugged in again: the next Refresh finds it and the notice goes.
    plugIn(5, QStringLiteral("socketcan"), QStringLiteral("can1"));
    second.refreshChannels();
    QCOMPARE(channels(second)->currentText(), QStringLiteral("Channel 6"));
    QCOMPARE(troubleLine(second), QString());

    // Nothing listed at all: the window's own notice stays, not the workspace's.
    for (int i : {0, 1, 5})
        m_scripted->bus->setAvailable(i, false);
    QVERIFY(second.refreshChannels().isEmpty());
    QVERIFY(troubleLine(second).startsWith(QStringLiteral("No bus channel found")));
}

void TestWorkspace::commandLineWinsOverTheRememberedChannel()
{
    plugIn(0, QStringLiteral("socketcan"), QStringLiteral("can0"));
    plugIn(1, QStringLiteral("socketcan"), QStringLiteral("can1"));
    QVERIFY(connectAndQuit(QStringLiteral("Channel 2"), QStringLiteral("125K")));

    Manager second;
    QCOMPARE(channels(second)->currentText(), QStringLiteral("Channel 2"));
    CommandLine commandLine;
    QVERIFY(commandLine.parse({"pavex-manager", "--channel", "Channel 1", "--bitrate", "1M"}));
    QVERIFY(commandLine.applyTo(&second));
    QCOMPARE(channels(second)->currentText(), QStringLiteral("Channel 1"));
    QCOMPARE(rates(second)->currentText(), QStringLiteral("1M"));
    QVERIFY(!second.isConnected());
}

void TestWorkspace::windowGeometryRestored()
{
    QRect placed;
    {
        Manager first;
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        const QSize size = first.minimumSizeHint().expandedTo(QSize(300, 200)) + QSize(31, 17);
        first.setGeometry(QRect(QPoint(23, 41), size));
        QTRY_COMPARE(first.size(), size);
        placed = first.geometry();
    }
    Manager second;
    QCOMPARE(second.geometry(), placed);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.geometry(), placed);
}

void TestWorkspace::plotSettingsFollowTheModuleKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("floor"); // NaN: the kind has no floor box
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("plotted");
    QTest::newRow("pressure module") << int(Pressure) << qQNaN() << 250.0 << "plotted -250..250";
    QTest::newRow("temperature module") << int(Temperature) << 100.0 << 900.0 << "plotted 100..900";
    QTest::newRow("current board") << int(Current) << 0.5 << 7.5 << "plotted 0.5..7.5";
}

void TestWorkspace::plotSettingsFollowTheModuleKind()
{
    QFETCH(int, kind);
    QFETCH(double, floor);
    QFETCH(double, scale);
    QFETCH(QString, plotted);
    const QList<Kind> kinds{Pressure, Temperature, Current};

    QMap<int, QStringList> defaults;
    {
        Manager first;
        for (Kind k : kinds) {
            panels::ModulePanel *panel = openPanel(first, k);
            QVERIFY(panel);
            defaults[k] = plotSettings(panel);
        }
        panels::ModulePanel *changed = openPanel(first, Kind(kind));
        // As a technician edits: the value, then the end of the edit.
        if (!qIsNaN(floor)) {
            auto *box = changed->findChild<QDoubleSpinBox *>("_sbScaleMin");
            box->setValue(floor);
            emit box->editingFinished();
        }
        auto *box = changed->findChild<QDoubleSpinBox *>("_sbGraphScale");
        box->setValue(scale);
        emit box->editingFinished();
        changed->findChild<QCheckBox *>("_chkLiveTrace")->click();
        QVERIFY(plotSettings(changed).contains(plotted));
    }

    Manager second;
    for (Kind k : kinds) {
        panels::ModulePanel *panel = openPanel(second, k);
        QVERIFY(panel);
        if (k != kind) {
            QCOMPARE(plotSettings(panel), defaults[k]);
            continue;
        }
        const QStringList seen = plotSettings(panel);
        QVERIFY2(seen.contains(QStringLiteral("_sbGraphScale=%1").arg(scale)), qPrintable(seen.join(", ")));
        QVERIFY2(seen.contains(QStringLiteral("live=0")), qPrintable(seen.join(", ")));
        // The panel draws with them, not only shows them.
        QVERIFY2(seen.contains(plotted), qPrintable(seen.join(", ")));
    }
}

void TestWorkspace::lastFoldersRestored()
{
    QTemporaryDir folders;
    QVERIFY(folders.isValid());
    const QString packages = QDir(folders.path()).filePath(QStringLiteral("packages"));
    const QString recordings = QDir(folders.path()).filePath(QStringLiteral("recordings"));
    QVERIFY(QDir().mkpath(packages) && QDir().mkpath(recordings));
    const QString package = QDir(packages).filePath(QStringLiteral("old.pxfw"));
    {
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    {
        Manager first;
        QVERIFY(first.recording()->folder() != recordings);
        first.recording()->setFolder(recordings);
        pavex::test::deliverToWindow(first, bootloaderAnnouncement());
        QCOMPARE(first.flashPanels().size(), 1);
        ModalAnswerer answer;
        answer.nextDialog(ModalAnswerer::chooseFile(package));
        first.flashPanels().constFirst()->findChild<QPushButton *>("_pbLoad")->click();
        QCOMPARE(answer.shown().value(0).className, QStringLiteral("QFileDialog"));
    }
    Manager second;
    QCOMPARE(second.recording()->folder(), recordings);
    pavex::test::deliverToWindow(second, bootloaderAnnouncement());
    QCOMPARE(second.flashPanels().size(), 1);
    // Load opens where the last package came from.
    QString openedIn;
    ModalAnswerer answer;
    answer.nextDialog([&openedIn](QWidget *w) {
        if (auto *dialog = qobject_cast<QFileDialog *>(w))
            openedIn = dialog->directory().absolutePath();
        ModalAnswerer::decline(w);
    });
    second.flashPanels().constFirst()->findChild<QPushButton *>("_pbLoad")->click();
    QCOMPARE(openedIn, QDir(packages).absolutePath());
}

void TestWorkspace::unusableSettingsAreLeftOutOneByOne_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("scale as text") << "panels/BaroWidget/_sbGraphScale" << QVariant("wide");
    QTest::newRow("scale not a number") << "panels/BaroWidget/_sbGraphScale" << QVariant("nan");
    QTest::newRow("scale above its box") << "panels/BaroWidget/_sbGraphScale" << QVariant(1e9);
    QTest::newRow("scale below its box") << "panels/KV8TabWidget/_sbGraphScale" << QVariant(1.0);
    QTest::newRow("floor as a list") << "panels/KV8TabWidget/_sbScaleMin" << QVariant(QStringList{"1", "2"});
    QTest::newRow("switch as a word") << "panels/BaroWidget/_chkLiveTrace" << QVariant("maybe");
    QTest::newRow("switch as a number") << "panels/BaroWidget/_chkLiveTrace" << QVariant(0);
    QTest::newRow("geometry garbage") << "window/geometry" << QVariant(QByteArray("\x01\xd9\xd0\xcbgarbage", 11));
    QTest::newRow("geometry as text") << "window/geometry" << QVariant("640x480+10+10");
    QTest::newRow("bit rate unknown") << "bus/bitRate" << QVariant("33K");
    QTest::newRow("bit rate as a number") << "bus/bitRate" << QVariant(500);
    QTest::newRow("channel one word") << "bus/channel" << QVariant("can0");
    QTest::newRow("channel as a list") << "bus/channel" << QVariant(QStringList{"socketcan", "can0"});
    QTest::newRow("channel as a number") << "bus/channel" << QVariant(2);
    QTest::newRow("recordings folder gone") << "folders/recordings" << QVariant("/nonexistent/pavex/recordings");
    QTest::newRow("recordings folder relative") << "folders/recordings" << QVariant("recordings");
}

void TestWorkspace::unusableSettingsAreLeftOutOneByOne()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    plugIn(0, QStringLiteral("socketcan"), QStringLiteral("can0"));
    plugIn(1, QStringLiteral("socketcan"), QStringLiteral("can1"));

    // What a window shows with nothing kept: the defaults.
    const auto seen = [](Manager &w) {
        QStringList s;
        s << QStringLiteral("size %1x%2").arg(w.width()).arg(w.height());
        s << QStringLiteral("rate %1").arg(rates(w)->currentText());
        s << QStringLiteral("channel '%1'").arg(channels(w)->currentText());
        s << QStringLiteral("trouble '%1'").arg(troubleLine(w));
        s << QStringLiteral("recordings %1").arg(w.recording()->folder());
        s << plotSettings(openPanel(w, Pressure));
        QStringList kv8 = plotSettings(openPanel(w, Temperature));
        kv8.removeAll(QStringLiteral("live=0"));
        kv8.removeAll(QStringLiteral("live=1"));
        return s + kv8;
    };
    QStringList defaults;
    {
        Manager fresh;
        defaults = seen(fresh);
    }
    QSettings().clear();

    {
        QSettings settings;
        settings.setValue(key, value);
        // A usable value beside it still applies.
        settings.setValue(QStringLiteral("panels/KV8TabWidget/_chkLiveTrace"), false);
    }
    Manager window;
    QCOMPARE(seen(window), defaults);
    QVERIFY(!window.isConnected());
    auto *kv8 = qobject_cast<QWidget *>(window.findChild<QTabWidget *>("_tabs")->widget(2));
    QVERIFY(kv8);
    QVERIFY(!kv8->findChild<QCheckBox *>("_chkLiveTrace")->isChecked());
}

QTEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
