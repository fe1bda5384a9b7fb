/*
 * Builds the text of Help's About box, the diagnostics report that Copy diagnostics puts on the
 * clipboard, and the status-bar line about a channel's bit rate. The constructor appends two
 * actions to the help menu and wires them to showAbout and copyToClipboard. report() joins the
 * build facts, a line per channel from the pcan backend, the controller's bus snapshot with the
 * status bar's labels, and the recent log lines. channelOpened is called after Initialize opens a
 * channel; it keeps its notice in m_notice, and busText repeats that notice in the next report.
 */
#include "app/Diagnostics.h"

#include "app/BusStatus.h"
#include "app/CommandLine.h"
#include "app/Manager.h"
#include "can/CANControl.h"
#include "pcan/PcanBasic.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QSysInfo>

#ifndef PAVEX_VERSION
#error "PAVEX_VERSION comes from the project version in CMakeLists.txt"
#endif

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address, while Clang reports the sanitizer
// only through __has_feature, checked below, so buildKind can name it under either compiler.
#define PAVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang's route to the same flag; a compiler with neither check leaves it undefined and the build
// is named without the sanitizer.
#define PAVEX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// When this file was compiled, which is when the program was last built.
QString buildTime()
{
    // __DATE__ pads a one-digit day with a second space; simplified() folds the two spaces to one
    // so the single "d" of the format below can match.
    const QString stamp = QStringLiteral(__DATE__ " " __TIME__).simplified();
    // The C locale parses the English month abbreviations of __DATE__ whatever language the user's
    // system runs in.
    const QDateTime at = QLocale::c().toDateTime(stamp, QStringLiteral("MMM d yyyy hh:mm:ss"));
    // When parsing fails, the raw compiler stamp is shown rather than an empty string.
    return at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : stamp;
}

// "release build" when NDEBUG is defined, else "debug build", with " with AddressSanitizer"
// appended when the sanitizer flag above is set.
QString buildKind()
{
#ifdef NDEBUG
    QString kind = QStringLiteral("release build");
#else
    QString kind = QStringLiteral("debug build");
#endif
#ifdef PAVEX_ADDRESS_SANITIZER
    kind += QStringLiteral(" with AddressSanitizer");
#endif
    return kind;
}

QString qtLine()
{
    // Compares the Qt library loaded at run time (qVersion) with the Qt headers used at build
    // time; the two differ when the program runs against other Qt libraries.
    return QStringLiteral("Qt %1 (built with Qt %2)").arg(QLatin1String(qVersion()), QLatin1String(QT_VERSION_STR));
}

QString channelName(int index)
{
    // The zero-based index is shown counted from one: index 0 gives "Channel 1", the same text the
    // window's channel list uses.
    return QStringLiteral("Channel %1").arg(index + 1);
}

} // namespace

// Parented to the window, so it is deleted with it; both actions are appended after whatever the
// help menu already holds.
Diagnostics::Diagnostics(Manager *window, QMenu *help)
    : QObject(window)
    , m_window(window)
{
    // The object names let the object and its actions be found by name with findChild.
    setObjectName(QStringLiteral("diagnostics"));
    m_about = help->addAction(tr("&About Pavex Manager"), this, &Diagnostics::showAbout);
    m_about->setObjectName(QStringLiteral("actAbout"));
    m_copy = help->addAction(tr("&Copy diagnostics"), this, &Diagnostics::copyToClipboard);
    m_copy->setObjectName(QStringLiteral("actCopyDiagnostics"));
    m_copy->setToolTip(tr("Put the program's version, the bus channels, the bus figures and the last "
                          "log lines on the clipboard, for a report"));
}

QString Diagnostics::aboutText()
{
    return tr("Pavex Manager %1\n\n"
              "Finds the Pavex modules on a CAN bus, shows their configuration and live readings, "
              "and updates their firmware.\n\n"
              "Built %2 (%3)\n%4")
        .arg(QStringLiteral(PAVEX_VERSION), buildTime(), buildKind(), qtLine());
}

void Diagnostics::showAbout()
{
    QMessageBox::about(m_window, tr("About Pavex Manager"), aboutText());
}

void Diagnostics::copyToClipboard()
{
    // The report is built at the moment of the click; the status bar confirms it for 5000 ms.
    QGuiApplication::clipboard()->setText(report());
    m_window->statusBar()->showMessage(tr("Diagnostics copied to the clipboard"), 5000);
}

// Picks the largest unit that divides the rate exactly: 250000 gives "250 kbit/s", 1000000 gives
// "1 Mbit/s", 125500 gives "125500 bit/s". Zero or a negative rate skips both units and prints in
// bit/s.
QString Diagnostics::rateText(int bitRate)
{
    if (bitRate > 0 && bitRate % 1000000 == 0)
        return QStringLiteral("%1 Mbit/s").arg(bitRate / 1000000);
    if (bitRate > 0 && bitRate % 1000 == 0)
        return QStringLiteral("%1 kbit/s").arg(bitRate / 1000);
    return QStringLiteral("%1 bit/s").arg(bitRate);
}

// QString::arg replaces every %1, so the interface name fills all three commands; with "can0" and
// 500000 it brings can0 down, sets bitrate 500000 and brings it up, each step run only if the one
// before succeeded.
QString Diagnostics::setBitRateCommand(const QString &interface, int bitRate)
{
    // The rate can be changed only while the interface is down.
    return QStringLiteral("sudo ip link set %1 down && sudo ip link set %1 type can bitrate %2 && "
                          "sudo ip link set %1 up")
        .arg(interface)
        .arg(bitRate);
}

// Returns empty when the program set the rate itself, when the channel is virtual, or when the
// chosen rate is unknown (zero or less); only a system-set rate can disagree with the choice.
QString Diagnostics::bitRateNotice(const pcan::ChannelInfo &info, int bitRate)
{
    if (info.bitRateSource != pcan::ChannelInfo::BitRateSource::System || bitRate <= 0)
        return QString();
    // A system rate of zero or less means the backend could not read it, so the line asks the user
    // to check it with ip.
    if (info.systemBitRate <= 0) {
        return tr("The bit rate of %1 is set by the system and could not be read: check that it is %2 "
                  "with  ip -details link show %1")
            .arg(info.interfaceName, rateText(bitRate));
    }
    // The system already runs the chosen rate: nothing to say.
    if (info.systemBitRate == bitRate)
        return QString();
    // For a system rate of 250000 on can0 and a chosen 500000: "can0 runs at 250 kbit/s, not 500
    // kbit/s: run" followed by the three ip commands.
    return tr("%1 runs at %2, not %3: run  %4")
        .arg(info.interfaceName, rateText(info.systemBitRate), rateText(bitRate),
             setBitRateCommand(info.interfaceName, bitRate));
}

// The old notice is cleared first, so an out-of-range channel or a channel the backend cannot
// describe leaves no stale line for the status bar or the report.
QString Diagnostics::channelOpened(int channel)
{
    m_notice.clear();
    pcan::ChannelInfo info;
    // The range check runs before kUsbBus is indexed; the || stops there for a bad channel.
    if (channel < 0 || channel >= CANControl::kChannelCount
        || pcan::backend()->channelInfo(pcan::kUsbBus[channel], &info) != pcan::kOk)
        return m_notice;
    // The window's bit-rate choice is a list index; bitRateCode turns it into the controller's
    // code and bitRateOf turns that into bits per second.
    const int bitRate = pcan::bitRateOf(CANControl::bitRateCode(m_window->controller()->baudIndex()));
    m_notice = bitRateNotice(info, bitRate);
    // A notice is logged as a warning; a system-set rate that matches is only logged at debug
    // level.
    if (!m_notice.isEmpty())
        qCWarning(lcApp).noquote() << m_notice;
    else if (info.bitRateSource == pcan::ChannelInfo::BitRateSource::System)
        qCDebug(lcApp).noquote() << info.interfaceName << "runs at" << rateText(bitRate) << "as chosen";
    return m_notice;
}

// One line per channel the backend can describe; a channel whose query fails is left out, and with
// no line at all the section reads "none".
QString Diagnostics::channelsText() const
{
    QStringList lines;
    // The backend is held by shared_ptr for the whole loop, so all sixteen queries go to the same
    // backend.
    const std::shared_ptr<pcan::Backend> bus = pcan::backend();
    for (int i = 0; i < CANControl::kChannelCount; ++i) {
        pcan::ChannelInfo info;
        if (bus->channelInfo(pcan::kUsbBus[i], &info) != pcan::kOk)
            continue;
        // For example "  Channel 1: " followed by the plugin and interface names, then the
        // description in brackets when there is one.
        QString line = QStringLiteral("  %1: %2 %3").arg(channelName(i), info.plugin, info.interfaceName);
        if (!info.description.isEmpty())
            line += QStringLiteral(" (%1)").arg(info.description);
        // Each of the three rate sources gets its own wording, matching the cases bitRateNotice
        // distinguishes.
        switch (info.bitRateSource) {
        case pcan::ChannelInfo::BitRateSource::Opening:
            line += QStringLiteral(", opened at the rate chosen");
            break;
        case pcan::ChannelInfo::BitRateSource::System:
            line += info.systemBitRate > 0
                        ? QStringLiteral(", the system runs it at %1").arg(rateText(info.systemBitRate))
                        : QStringLiteral(", its rate is set by the system and could not be read");
            break;
        case pcan::ChannelInfo::BitRateSource::None:
            line += QStringLiteral(", virtual: no bit rate");
            break;
        }
        lines << line;
    }
    if (lines.isEmpty())
        lines << QStringLiteral("  none");
    return lines.join(QLatin1Char('\n'));
}

// Lists the open channels with the bus rate, the status bar's text, the counters since Initialize,
// the error counters and the last bit-rate notice, one fact per line.
QString Diagnostics::busText() const
{
    const CANControl *controller = m_window->controller();
    // One snapshot feeds every figure below, so the counters all come from the same moment.
    const can::BusSnapshot s = controller->busSnapshot();
    QStringList open;
    const QList<int> channels = controller->initialisedChannels();
    for (int channel : channels)
        open << channelName(channel);
    QStringList lines;
    lines << QStringLiteral("Open: %1")
                 .arg(open.isEmpty() ? QStringLiteral("none")
                                     : QStringLiteral("%1 at %2").arg(open.join(QStringLiteral(", ")),
                                                                      rateText(int(s.bitRate))));
    // The bar as the user sees it, and the totals behind it.
    const auto *figures = m_window->busStatus()->findChild<QLabel *>(QStringLiteral("busStatusFigures"));
    // Both labels are looked up by object name in the bus status widget; a label that is not found
    // gives an empty text instead of a null dereference.
    const auto *trouble = m_window->busStatus()->findChild<QLabel *>(QStringLiteral("busStatusTrouble"));
    lines << QStringLiteral("Status bar: %1").arg(figures ? figures->text() : QString());
    if (trouble && !trouble->text().isEmpty())
        lines << QStringLiteral("Status bar says: %1").arg(trouble->text());
    // The six counters are filled in the order received, sent, error frames, receive lost,
    // transmit dropped and transmit paced, matching the wording's order.
    lines << QStringLiteral("Since Initialize: %1 frames received, %2 sent, %3 error frames, %4 received frames "
                            "lost, %5 not sent, %6 writes held back")
                 .arg(s.received)
                 .arg(s.sent)
                 .arg(s.errorFrames)
                 .arg(s.receiveLost)
                 .arg(s.transmitDropped)
                 .arg(s.transmitPaced);
    // A negative transmit counter means the adapter reports no error counters, and then the
    // receive counter is not printed either.
    lines << QStringLiteral("Error counters: %1")
                 .arg(s.transmitErrorCounter < 0 ? QStringLiteral("not reported")
                                                 : QStringLiteral("transmit %1, receive %2")
                                                       .arg(s.transmitErrorCounter)
                                                       .arg(s.receiveErrorCounter));
    // m_notice is whatever channelOpened last produced, so the report repeats the line the status
    // bar showed.
    if (!m_notice.isEmpty())
        lines << QStringLiteral("Bit rate: %1").arg(m_notice);
    return lines.join(QLatin1Char('\n'));
}

// Header with local time and UTC offset, program, Qt and system lines, a blank line, channels and
// bus figures, another blank line, then the log; the whole text ends with a newline.
QString Diagnostics::report() const
{
    // toOffsetFromUtc with the current offset makes ISODate append the offset, so a report read
    // elsewhere still places the time.
    const QDateTime now = QDateTime::currentDateTime();
    // The log lines are fetched once, so the count in the heading always matches the lines that
    // follow it.
    const QStringList log = CommandLine::recentLines();
    QStringList text;
    text << QStringLiteral("Pavex Manager diagnostics, %1")
                .arg(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
    text << QStringLiteral("Program: %1, %2, built %3").arg(CommandLine::versionLine(), buildKind(), buildTime());
    text << QStringLiteral("%1, platform %2").arg(qtLine(), QGuiApplication::platformName());
    text << QStringLiteral("System: %1, kernel %2 %3")
                .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
    text << QString();
    text << QStringLiteral("Channels at the last Refresh:") << channelsText();
    text << busText();
    text << QString();
    text << QStringLiteral("The last %1 log lines:").arg(log.size());
    text << log;
    return text.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
