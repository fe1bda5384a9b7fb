// Help's About box and Copy diagnostics, and what the window says when a SocketCAN
// interface runs at another bit rate than the one chosen: worded from what the bus
// layer reports (scripted here), with the bus layer's reading of the kernel's link
// settings checked against the kernel itself and against iproute2.

#include "app/CommandLine.h"
#include "app/Diagnostics.h"
#include "app/Manager.h"
#include "can/CANMessage.h"
#include "pcan/SocketCanLink.h"
#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef Q_OS_LINUX
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif

Q_DECLARE_METATYPE(pcan::ChannelInfo::BitRateSource)

namespace {

Q_LOGGING_CATEGORY(lcNumbered, "diagnostics.test")

using Source = pcan::ChannelInfo::BitRateSource;

pcan::ChannelInfo channelInfo(const QString &plugin, const QString &name, Source source, int systemBitRate = 0)
{
    pcan::ChannelInfo info;
    info.plugin = plugin;
    info.interfaceName = name;
    info.bitRateSource = source;
    info.systemBitRate = systemBitRate;
    return info;
}

QString troubleLine(Manager &window)
{
    auto *label = window.findChild<QLabel *>(QStringLiteral("busStatusTrouble"));
    return label ? label->text() : QStringLiteral("<no busStatusTrouble>");
}

bool connectOn(Manager &window, const QString &channel, const QString &rate)
{
    window.refreshChannels();
    return window.selectChannel(channel) && window.selectBitRate(rate) && window.pressInitialize();
}

void release(Manager &window)
{
    if (window.isConnected())
        window.findChild<QPushButton *>(QStringLiteral("_pbCANEnable"))->click();
}

// Swallows the numbered lines this suite logs by the hundred; everything else goes
// on to the handler before (the strict one the suites install).
class QuietNumberedLines
{
public:
    QuietNumberedLines() { s_previous = qInstallMessageHandler(&QuietNumberedLines::handle); }
    ~QuietNumberedLines() { qInstallMessageHandler(s_previous); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && std::strcmp(context.category, "diagnostics.test") == 0)
            return;
        s_previous(type, context, text);
    }
    static QtMessageHandler s_previous;
};
QtMessageHandler QuietNumberedLines::s_previous = nullptr;

#ifdef Q_OS_LINUX
// One rtnetlink attribute, padded as the kernel pads it.
QByteArray attribute(int type, const QByteArray &payload)
{
    rtattr header;
    header.rta_len = quint16(RTA_LENGTH(payload.size()));
    header.rta_type = quint16(type);
    QByteArray out(reinterpret_cast<const char *>(&header), sizeof(header));
    out += payload;
    out.append(QByteArray(int(RTA_ALIGN(out.size())) - out.size(), '\0'));
    return out;
}

QByteArray bitTiming(quint32 bitRate)
{
    can_bittiming timing;
    std::memset(&timing, 0, sizeof(timing));
    timing.bitrate = bitRate;
    timing.sample_point = 875;
    return QByteArray(reinterpret_cast<const char *>(&timing), sizeof(timing));
}

// The kernel's answer for one link: its name, and link info of `kind` with `data`.
QByteArray linkReply(const QByteArray &kind, const QByteArray &data, int nested = NLA_F_NESTED)
{
    QByteArray info = attribute(IFLA_INFO_KIND, kind + '\0');
    if (!data.isNull())
        info += attribute(IFLA_INFO_DATA | nested, data);
    const QByteArray attributes = attribute(IFLA_IFNAME, QByteArray("can0") + '\0')
                                  + attribute(IFLA_MTU, QByteArray("\x10\x00\x00\x00", 4))
                                  + attribute(IFLA_LINKINFO | nested, info);
    nlmsghdr header;
    std::memset(&header, 0, sizeof(header));
    header.nlmsg_len = quint32(NLMSG_LENGTH(sizeof(ifinfomsg))) + quint32(attributes.size());
    header.nlmsg_type = RTM_NEWLINK;
    ifinfomsg link;
    std::memset(&link, 0, sizeof(link));
    link.ifi_index = 7;
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof(header))
           + QByteArray(reinterpret_cast<const char *>(&link), sizeof(link)) + attributes;
}

QByteArray errorReply(int error)
{
    nlmsghdr header;
    std::memset(&header, 0, sizeof(header));
    header.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
    header.nlmsg_type = NLMSG_ERROR;
    nlmsgerr body;
    std::memset(&body, 0, sizeof(body));
    body.error = -error;
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof(header))
           + QByteArray(reinterpret_cast<const char *>(&body), sizeof(body));
}
#endif

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void helpMenuKeepsRevisionInformationFirst();
    void aboutBoxNamesVersionBuildAndQt();
    void copyDiagnosticsHoldsWhatAReportNeeds();

    void bitRateNoticeWhenTheSystemSetsTheRate_data();
    void bitRateNoticeWhenTheSystemSetsTheRate();
    void setBitRateCommand_data();
    void setBitRateCommand();

    void readsLinkReplies_data();
    void readsLinkReplies();
    void readsTheKernelsLinksAsIproute2Does();
};

void TestDiagnostics::initTestCase()
{
    qRegisterMetaType<CANMessage>("CANMessage");
}

void TestDiagnostics::helpMenuKeepsRevisionInformationFirst()
{
    ScriptedBus scripted;
    Manager window;
    auto *help = window.findChild<QMenu *>(QStringLiteral("menu_Help"));
    QVERIFY(help);
    QStringList names;
    QStringList texts;
    const QList<QAction *> actions = help->actions();
    for (QAction *action : actions) {
        names << action->objectName();
        texts << action->text();
    }
    QCOMPARE(names, (QStringList{"actRevisionInfo", "actAbout", "actCopyDiagnostics"}));
    QCOMPARE(texts, (QStringList{"&Revision Information", "&About Pavex Manager", "&Copy diagnostics"}));
}

void TestDiagnostics::aboutBoxNamesVersionBuildAndQt()
{
    ScriptedBus scripted;
    Manager window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ModalAnswerer answer;
    answer.next(QMessageBox::Ok);
    window.findChild<QAction *>(QStringLiteral("actAbout"))->trigger();

    QCOMPARE(answer.count(), 1);
    const ModalAnswerer::Shown box = answer.shown().constFirst();
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("About Pavex Manager"));
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Pavex Manager " PAVEX_VERSION_EXPECTED));
#ifdef NDEBUG
    const QString kind = QStringLiteral("release build");
#else
    const QString kind = QStringLiteral("debug build");
#endif
    const QRegularExpression built(QStringLiteral("^Built (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) \\((.*)\\)$"));
    const QStringList builtLines = lines.filter(built);
    QCOMPARE(builtLines.size(), 1);
    const QRegularExpressionMatch match = built.match(builtLines.constFirst());
    QVERIFY2(match.captured(2).startsWith(kind), qPrintable(match.captured(2)));
    // Built before now, and not in some other century.
    const QDateTime at = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(at.isValid());
    QVERIFY(at <= QDateTime::currentDateTime().addSecs(60));
    QVERIFY(at.date().year() >= 2020);
    QVERIFY(lines.contains(QStringLiteral("Qt %1 (built with Qt %2)").arg(qVersion(), QT_VERSION_STR)));
}

void TestDiagnostics::copyDiagnosticsHoldsWhatAReportNeeds()
{
    QuietNumberedLines quiet;
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    ScriptedBus scripted;
    scripted.bus->setAvailable(0, true);
    scripted.bus->setAvailable(2, true);
    pcan::ChannelInfo can0 = channelInfo("socketcan", "can0", Source::System, 250000);
    can0.description = QStringLiteral("PCAN-USB");
    scripted.bus->setChannelInfo(0, can0);
    scripted.bus->setChannelInfo(2, channelInfo("virtualcan", "tcp://127.0.0.1:35468/can0", Source::None));

    std::unique_ptr<Manager> window;
    QString copied;
    {
        CommandLine commandLine;
        QVERIFY(commandLine.parse({"pavex-manager"}));
        QVERIFY(commandLine.startDiagnostics());
        window = std::make_unique<Manager>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(connectOn(*window, "Channel 1", "500K"));
        // More lines than are kept.
        for (int i = 1; i <= 250; ++i)
            qCWarning(lcNumbered).noquote() << QStringLiteral("numbered line %1").arg(i);
        window->findChild<QAction *>(QStringLiteral("actCopyDiagnostics"))->trigger();
        copied = QGuiApplication::clipboard()->text();
    }
    release(*window);
    window.reset();

    const QStringList lines = copied.split(QLatin1Char('\n'));
    const auto has = [&lines](const QString &line) { return lines.contains(line); };
    QVERIFY2(lines.value(0).startsWith(QLatin1String("Pavex Manager diagnostics, ")), qPrintable(copied));
    QVERIFY2(lines.value(1).startsWith(QLatin1String("Program: pavex-manager " PAVEX_VERSION_EXPECTED ", ")),
             qPrintable(lines.value(1)));
    QVERIFY2(lines.value(2).startsWith(QStringLiteral("Qt %1 (built with Qt %2)").arg(qVersion(), QT_VERSION_STR)),
             qPrintable(lines.value(2)));
    QVERIFY2(has(QStringLiteral("  Channel 1: socketcan can0 (PCAN-USB), the system runs it at 250 kbit/s")),
             qPrintable(copied));
    QVERIFY2(has(QStringLiteral("  Channel 3: virtualcan tcp://127.0.0.1:35468/can0, virtual: no bit rate")),
             qPrintable(copied));
    QVERIFY2(has(QStringLiteral("Open: Channel 1 at 500 kbit/s")), qPrintable(copied));
    QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^Status bar: Rx .* Load .* Bus "))).isEmpty(),
             qPrintable(copied));
    QVERIFY2(has(QStringLiteral("Bit rate: can0 runs at 250 kbit/s, not 500 kbit/s: run  sudo ip link set can0 "
                                "down && sudo ip link set can0 type can bitrate 500000 && sudo ip link set can0 up")),
             qPrintable(copied));

    // The last 200 diagnostic lines, oldest first, the last of them the numbered ones.
    const int heading = lines.indexOf(QStringLiteral("The last 200 log lines:"));
    QVERIFY2(heading > 0, qPrintable(copied));
    const QStringList log = lines.mid(heading + 1).filter(QRegularExpression(QStringLiteral(".")));
    QCOMPARE(log.size(), 200);
    const QRegularExpression numbered(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+(Z|[+-]\\d\\d:\\d\\d) "
                       "warning diagnostics\\.test: numbered line (\\d+)$"));
    for (int i = 0; i < 200; ++i) {
        const QRegularExpressionMatch match = numbered.match(log.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(log.at(i)));
        QCOMPARE(match.captured(2).toInt(), 51 + i);
    }
}

void TestDiagnostics::bitRateNoticeWhenTheSystemSetsTheRate_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("systemBitRate");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("notice"); // empty: nothing said

    QTest::newRow("slower than chosen")
        << Source::System << "can0" << 250000 << "500K"
        << "can0 runs at 250 kbit/s, not 500 kbit/s: run  sudo ip link set can0 down && sudo ip link set can0 "
           "type can bitrate 500000 && sudo ip link set can0 up";
    QTest::newRow("faster than chosen")
        << Source::System << "can1" << 1000000 << "125K"
        << "can1 runs at 1 Mbit/s, not 125 kbit/s: run  sudo ip link set can1 down && sudo ip link set can1 "
           "type can bitrate 125000 && sudo ip link set can1 up";
    QTest::newRow("a rate the window does not offer")
        << Source::System << "can0" << 83333 << "1M"
        << "can0 runs at 83333 bit/s, not 1 Mbit/s: run  sudo ip link set can0 down && sudo ip link set can0 "
           "type can bitrate 1000000 && sudo ip link set can0 up";
    QTest::newRow("as chosen") << Source::System << "can0" << 500000 << "500K" << QString();
    QTest::newRow("system rate unreadable")
        << Source::System << "slcan0" << 0 << "250K"
        << "The bit rate of slcan0 is set by the system and could not be read: check that it is 250 kbit/s "
           "with  ip -details link show slcan0";
    QTest::newRow("vcan: no rate") << Source::None << "vcan0" << 0 << "500K" << QString();
    QTest::newRow("PEAK: opened at the rate chosen") << Source::Opening << "usb0" << 0 << "250K" << QString();
}

void TestDiagnostics::bitRateNoticeWhenTheSystemSetsTheRate()
{
    QFETCH(Source, source);
    QFETCH(QString, name);
    QFETCH(int, systemBitRate);
    QFETCH(QString, chosen);
    QFETCH(QString, notice);

    QuietNumberedLines quiet;
    ScriptedBus scripted;
    scripted.bus->setAvailable(0, true);
    scripted.bus->setChannelInfo(0, channelInfo("socketcan", name, source, systemBitRate));
    CommandLine commandLine;
    QVERIFY(commandLine.parse({"pavex-manager"}));
    QVERIFY(commandLine.startDiagnostics());
    qCWarning(lcNumbered) << "before Initialize"; // marks where this row's lines start
    Manager window;
    window.show();

    // The channel opens either way: the notice tells, it does not refuse.
    QVERIFY(connectOn(window, "Channel 1", chosen));
    QVERIFY(scripted.bus->isOpen(0));
    QCOMPARE(troubleLine(window), notice);
    QStringList said = CommandLine::recentLines();
    said = said.mid(said.lastIndexOf(QRegularExpression(QStringLiteral(".* diagnostics\\.test: before Initialize"))));
    const QStringList warned = said.filter(QRegularExpression(QStringLiteral(" warning pavex\\.app: ")));
    QCOMPARE(warned.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty())
        QVERIFY2(warned.constFirst().endsWith(QLatin1String(" warning pavex.app: ") + notice),
                 qPrintable(warned.constFirst()));

    // Initialize again at the interface's own rate: nothing more to say.
    release(window);
    if (source == Source::System && systemBitRate > 0 && !notice.isEmpty()) {
        const QString rate = systemBitRate == 1000000 ? QStringLiteral("1M")
                                                      : QStringLiteral("%1K").arg(systemBitRate / 1000);
        if (window.selectBitRate(rate)) {
            QVERIFY(connectOn(window, "Channel 1", rate));
            QCOMPARE(troubleLine(window), QString());
            release(window);
        }
    }
}

void TestDiagnostics::setBitRateCommand_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QString>("command");
    QTest::newRow("can0, 500K") << "can0" << 500000
                                << "sudo ip link set can0 down && sudo ip link set can0 type can bitrate 500000 "
                                   "&& sudo ip link set can0 up";
    QTest::newRow("can1, 1M") << "can1" << 1000000
                              << "sudo ip link set can1 down && sudo ip link set can1 type can bitrate 1000000 "
                                 "&& sudo ip link set can1 up";
}

void TestDiagnostics::setBitRateCommand()
{
    QFETCH(QString, interface);
    QFETCH(int, bitRate);
    QFETCH(QString, command);
    QCOMPARE(Diagnostics::setBitRateCommand(interface, bitRate), command);
    // Each step is one `ip` call that iproute2 takes as written.
    const QStringList steps = command.split(QStringLiteral(" && "));
    QCOMPARE(steps.size(), 3);
    for (const QString &step : steps)
        QVERIFY2(step.startsWith(QStringLiteral("sudo ip link set %1 ").arg(interface)), qPrintable(step));
}

void TestDiagnostics::readsLinkReplies_data()
{
#ifdef Q_OS_LINUX
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint32>("bitRate");

    const QByteArray can250 = attribute(IFLA_CAN_STATE, QByteArray(4, '\0'))
                              + attribute(IFLA_CAN_BITTIMING, bitTiming(250000));
    QTest::newRow("can at 250K") << linkReply("can", can250) << true << "can" << quint32(250000);
    QTest::newRow("can at 1M, nests unmarked")
        << linkReply("can", attribute(IFLA_CAN_BITTIMING, bitTiming(1000000)), 0) << true << "can"
        << quint32(1000000);
    QTest::newRow("can with no rate set") << linkReply("can", attribute(IFLA_CAN_STATE, QByteArray(4, '\0')))
                                         << true << "can" << quint32(0);
    QTest::newRow("vcan") << linkReply("vcan", QByteArray()) << true << "vcan" << quint32(0);
    // Another kind's data is not read as a CAN link's.
    QTest::newRow("another kind, same attribute number")
        << linkReply("vxcan", attribute(IFLA_CAN_BITTIMING, bitTiming(500000))) << true << "vxcan" << quint32(0);
    QTest::newRow("unknown interface") << errorReply(ENODEV) << false << QString() << quint32(0);
    QTest::newRow("nothing") << QByteArray() << false << QString() << quint32(0);
    QTest::newRow("cut short") << linkReply("can", can250).left(40) << false << QString() << quint32(0);
    QByteArray overlong = linkReply("can", can250);
    // The link info claims more bytes than the message holds.
    const int infoAt = overlong.indexOf(QByteArray("can\0", 4)) - int(RTA_LENGTH(0)) - int(RTA_LENGTH(0));
    overlong[infoAt] = char(0xF0);
    QTest::newRow("attribute past the end") << overlong << true << QString() << quint32(0);
#else
    QSKIP("rtnetlink is Linux's");
#endif
}

void TestDiagnostics::readsLinkReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, found);
    QFETCH(QString, kind);
    QFETCH(quint32, bitRate);
    const pcan::SocketCanLink link = pcan::parseSocketCanLinkReply(reply);
    QCOMPARE(link.found, found);
    QCOMPARE(link.kind, kind);
    QCOMPARE(link.bitRate, bitRate);
}

void TestDiagnostics::readsTheKernelsLinksAsIproute2Does()
{
#ifndef Q_OS_LINUX
    QSKIP("rtnetlink is Linux's");
#else
    QCOMPARE(pcan::readSocketCanLink(QStringLiteral("no-such-if0")).found, false);
    QCOMPARE(pcan::readSocketCanLink(QString()).found, false);
    const pcan::SocketCanLink loopback = pcan::readSocketCanLink(QStringLiteral("lo"));
    QVERIFY(loopback.found);
    QCOMPARE(loopback.bitRate, quint32(0));

    // Every interface here, as `ip -details -json link show` reads it.
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin"});
    if (ip.isEmpty())
        QSKIP("iproute2's ip is not installed");
    QProcess run;
    run.start(ip, {"-details", "-json", "link", "show"});
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitCode(), 0);
    const QJsonArray links = QJsonDocument::fromJson(run.readAllStandardOutput()).array();
    QVERIFY(!links.isEmpty());
    for (const QJsonValue &value : links) {
        const QJsonObject link = value.toObject();
        const QString name = link.value(QStringLiteral("ifname")).toString();
        const QJsonObject info = link.value(QStringLiteral("linkinfo")).toObject();
        const pcan::SocketCanLink read = pcan::readSocketCanLink(name);
        QVERIFY2(read.found, qPrintable(name));
        QCOMPARE(read.kind, info.value(QStringLiteral("info_kind")).toString());
        const int bitRate = info.value(QStringLiteral("info_data"))
                                .toObject()
                                .value(QStringLiteral("bittiming"))
                                .toObject()
                                .value(QStringLiteral("bitrate"))
                                .toInt();
        QCOMPARE(int(read.bitRate), bitRate);
    }
#endif
}

PAVEX_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
