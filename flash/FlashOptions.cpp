/*
 * Turns pavex-flash's arguments into settings that are read back through accessors. parse() reads
 * them with QCommandLineParser and checks counts and combinations. It then tries each bus option
 * alone through a throwaway CommandLine, so a refusal can name that option, and finally hands all
 * accepted bus options together to m_bus. Every refusal goes through refuse(), which records
 * Answer::Error and the reason; --help and --version record their own answer. answer() later
 * prints whatever was recorded and returns the exit status.
 */
#include "FlashOptions.h"

#include "pcan/QtCanBusBackend.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>

#ifndef PAVEX_VERSION
#error "PAVEX_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace {

const char kProgram[] = "pavex-flash";

// Accepts decimal, or hexadecimal after a case-insensitive 0x, once surrounding blanks are
// trimmed. For example, "0x1A" gives 26, while "0x" alone fails to convert. On failure *serial is
// left untouched.
bool readSerial(const QString &text, quint32 *serial)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qulonglong v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toULongLong(&ok, 16)
                                                                               : t.toULongLong(&ok, 10);
    // The value is read into 64 bits first, so anything above 32 bits is refused rather than cut
    // down: "4294967296" returns false.
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *serial = quint32(v);
    return true;
}

// The virtual bus as pavex-sim names it, tcp://ADDRESS:PORT/can0, is taken as ADDRESS:PORT.
QString virtualBusAddress(const QString &value)
{
    QString address = value.trimmed();
    if (address.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)) {
        address = address.mid(6);
        const int slash = address.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            address.truncate(slash);
    }
    return address;
}

} // namespace

QString FlashOptions::versionLine()
{
    return QStringLiteral("%1 %2").arg(QLatin1String(kProgram), QStringLiteral(PAVEX_VERSION));
}

// Always returns false, so parse() can return its result directly; answer() then prints m_error
// and gives status 2.
bool FlashOptions::refuse(const QString &reason)
{
    m_answer = Answer::Error;
    m_error = reason;
    return false;
}

QString FlashOptions::bitRate() const
{
    // An empty rate in m_bus means none was given, and the first entry of the window's list stands
    // in, as the --bitrate help text says.
    return m_bus.bitRate().isEmpty() ? CommandLine::bitRates().constFirst() : m_bus.bitRate();
}

int FlashOptions::baudIndex() const
{
    // indexOf gives -1 for a rate not in the list; qMax turns that into index 0, the default rate.
    return qMax(0, CommandLine::bitRates().indexOf(bitRate()));
}

bool FlashOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Updates the firmware of Pavex modules on a CAN bus without the window: one package to one or "
            "more modules, one after another, unattended.\n"
            "  pavex-flash (--channel N | --interface NAME | --virtual-bus ADDRESS:PORT) [--bitrate 1M]\n"
            "              (--serial S [--serial S ...] | --all-of-kind) --package FILE\n"
            "              [--listen SECONDS] [--verbose]\n"
            "It listens for the modules' announcements first, then asks each module chosen into its "
            "bootloader, checks the package against it (kind, chip, version) and writes it; a module "
            "already running the package's version is skipped. Nothing is sent to a module not chosen. "
            "Progress goes to standard error, one line per module to standard output (updated, skipped, "
            "refused, FAILED or not reached, with the reason).\n"
            "Exit status: 0 when every module chosen ends on the package's version (updated or skipped); "
            "1 when any module was refused, failed or was not reached (a serial number not heard on the "
            "bus is not reached), when --all-of-kind heard no module of the package's kind, or when the "
            "bus could not be opened; 2 for a bad command line or a package that cannot be read."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Print \"%1\" and exit.").arg(versionLine()));
    const QCommandLineOption channelOption(
        QStringLiteral("channel"),
        QStringLiteral("Use bus channel N, 1 to 16, as the window's channel list numbers them (\"Channel N\" "
                       "is taken too)."),
        QStringLiteral("N"));
    const QCommandLineOption interfaceOption(
        QStringLiteral("interface"),
        QStringLiteral("Use the bus interface NAME: a SocketCAN interface (can0), a PEAK adapter (usb0) or "
                       "Qt's virtual bus (tcp://127.0.0.1:%1/can0).")
            .arg(pcan::QtCanBusBackend::kDefaultVirtualBusPort),
        QStringLiteral("NAME"));
    const QCommandLineOption virtualBusOption(
        QStringLiteral("virtual-bus"),
        QStringLiteral("Use Qt's virtual CAN bus at ADDRESS:PORT, as pavex-sim serves it (an IPv4 address like "
                       "127.0.0.1:%1; pavex-sim's tcp://ADDRESS:PORT/can0 is taken too).")
            .arg(pcan::QtCanBusBackend::kDefaultVirtualBusPort),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption bitRateOption(
        QStringLiteral("bitrate"),
        QStringLiteral("The bus bit rate: %1 (default %2). A SocketCAN interface runs at the rate the system "
                       "gave it; a different one is reported.")
            .arg(CommandLine::bitRates().join(QStringLiteral(", ")), CommandLine::bitRates().constFirst()),
        QStringLiteral("RATE"));
    const QCommandLineOption serialOption(
        QStringLiteral("serial"),
        QStringLiteral("Update the module with serial number S (repeatable; decimal, or hexadecimal with 0x). "
                       "A module heard as another kind than the package's is refused; one not heard is not "
                       "reached."),
        QStringLiteral("S"));
    const QCommandLineOption allOfKindOption(
        QStringLiteral("all-of-kind"),
        QStringLiteral("Update every module of the package's kind heard on the bus, by serial number."));
    const QCommandLineOption packageOption(QStringLiteral("package"),
                                           QStringLiteral("The firmware package (*.pxfw) to write."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Listen this long for the modules' announcements before the first update (default %1; "
                       "modules announce once a second, and a module waiting in its bootloader says hello once "
                       "a second: heard in this time, it is left alone).")
            .arg(kDefaultListenSeconds),
        QStringLiteral("SECONDS"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QStringLiteral("Show the program's debug output (categories pavex.*) and every step of each update "
                       "on standard error; QT_LOGGING_RULES still decides."));
    parser.addOptions({versionOption, channelOption, interfaceOption, virtualBusOption, bitRateOption,
                       serialOption, allOfKindOption, packageOption, listenOption, verboseOption});
    // Taken after addOptions so the text covers every option; answer() prints it for --help.
    m_help = parser.helpText();

    if (!parser.parse(arguments)) {
        QString why = parser.errorText();
        // The parser's error text ends in a period, which is dropped so "; see --help" continues
        // the same sentence.
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return refuse(why + QStringLiteral("; see --help"));
    }
    // Help is checked before version, so giving both prints the help. Both return false without an
    // error, and answer() gives 0 for either.
    if (parser.isSet(helpOption)) {
        m_answer = Answer::Help;
        return false;
    }
    if (parser.isSet(versionOption)) {
        m_answer = Answer::Version;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refuse(QStringLiteral("unexpected argument '%1'; see --help")
                          .arg(parser.positionalArguments().constFirst()));
    }

    const int buses = int(parser.isSet(channelOption)) + int(parser.isSet(interfaceOption))
                      + int(parser.isSet(virtualBusOption));
    // Zero bus options is refused as well as two or three.
    if (buses != 1)
        return refuse(QStringLiteral("give one of --channel, --interface and --virtual-bus; see --help"));
    // parser.value() would quietly take the last of repeated values, so a repeat is refused
    // instead; --serial alone may repeat.
    if (parser.values(channelOption).size() > 1 || parser.values(interfaceOption).size() > 1
        || parser.values(virtualBusOption).size() > 1 || parser.values(bitRateOption).size() > 1
        || parser.values(packageOption).size() > 1 || parser.values(listenOption).size() > 1)
        return refuse(QStringLiteral("every option but --serial is given once; see --help"));

    // The bus options go to the window's reader, which checks them as the window does;
    // each is tried alone first, so that a refusal names the option.
    const QString program = arguments.value(0, QLatin1String(kProgram));
    QStringList busArguments{program};
    // Each pair is parsed by a fresh CommandLine that holds only the program name, so a failure
    // belongs to this one option. Accepted pairs collect in busArguments for the final
    // m_bus.parse().
    const auto take = [&](const QString &option, const QString &value) {
        const QStringList pair{QStringLiteral("--") + option, value};
        CommandLine check;
        if (!check.parse(QStringList{program} + pair))
            return false;
        busArguments << pair;
        return true;
    };
    if (parser.isSet(channelOption)) {
        static const QRegularExpression number(QStringLiteral("^\\s*\\d+\\s*$"));
        const QString channel = parser.value(channelOption);
        // A bare number such as " 3 " becomes "Channel 3", the form the window's reader takes;
        // anything else, such as "Channel 3", is passed as given.
        if (!take(QStringLiteral("channel"), number.match(channel).hasMatch()
                                                 ? QStringLiteral("Channel %1").arg(channel.trimmed())
                                                 : channel))
            return refuse(QStringLiteral("--channel takes a number from 1 to 16, not '%1'").arg(channel));
    }
    if (parser.isSet(virtualBusOption)
        && !take(QStringLiteral("virtual-bus"), virtualBusAddress(parser.value(virtualBusOption)))) {
        return refuse(QStringLiteral("--virtual-bus takes an IPv4 address and a port from 1 to 65535, "
                                     "like 127.0.0.1:%1, not '%2'")
                          .arg(pcan::QtCanBusBackend::kDefaultVirtualBusPort)
                          .arg(parser.value(virtualBusOption)));
    }
    if (parser.isSet(bitRateOption) && !take(QStringLiteral("bitrate"), parser.value(bitRateOption))) {
        return refuse(QStringLiteral("--bitrate takes %1, not '%2'")
                          .arg(CommandLine::bitRates().join(QStringLiteral(", ")), parser.value(bitRateOption)));
    }
    // Qt's virtual bus named by its address is looked for at that address.
    const QString interface = parser.value(interfaceOption).trimmed();
    if (interface.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)
        && !take(QStringLiteral("virtual-bus"), virtualBusAddress(interface))) {
        return refuse(QStringLiteral("--interface takes Qt's virtual bus as tcp://ADDRESS:PORT/can0 with an IPv4 "
                                     "address, not '%1'")
                          .arg(interface));
    }
    if (parser.isSet(verboseOption))
        busArguments << QStringLiteral("--verbose");
    // Only here does m_bus receive the bus options, all together. It can still refuse a
    // combination whose parts passed one at a time.
    if (!m_bus.parse(busArguments))
        return refuse(QStringLiteral("the bus options were refused; see --help"));

    if (parser.isSet(interfaceOption)) {
        m_interface = interface;
        // An --interface of only blanks trims to empty and is refused here, after the bus options
        // were read.
        if (m_interface.isEmpty())
            return refuse(QStringLiteral("--interface takes an interface name like can0"));
    }

    m_allOfKind = parser.isSet(allOfKindOption);
    const QStringList serials = parser.values(serialOption);
    // Refused when --all-of-kind comes with --serial, and also when neither is given.
    if (m_allOfKind == !serials.isEmpty())
        return refuse(QStringLiteral("give --serial (once or more) or --all-of-kind; see --help"));
    for (const QString &text : serials) {
        quint32 serial = 0;
        if (!readSerial(text, &serial))
            return refuse(QStringLiteral("--serial takes a serial number up to 4294967295, not '%1'").arg(text));
        // Repeats are dropped and first-seen order is kept: "--serial 5 --serial 0x5 --serial 7"
        // gives 5, 7.
        if (!m_serials.contains(serial))
            m_serials.append(serial);
    }

    // A present but empty value, as in "--package=", counts as missing.
    if (!parser.isSet(packageOption) || parser.value(packageOption).isEmpty())
        return refuse(QStringLiteral("--package FILE is needed; see --help"));
    m_package = parser.value(packageOption);

    if (parser.isSet(listenOption)) {
        bool ok = false;
        const double seconds = parser.value(listenOption).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0.0 || seconds > kMaxListenSeconds) {
            return refuse(QStringLiteral("--listen takes seconds from 0 to %1, not '%2'")
                              .arg(kMaxListenSeconds)
                              .arg(parser.value(listenOption)));
        }
        // Seconds are rounded to whole milliseconds: "2.5" gives 2500 and "0.0004" gives 0.
        // Without --listen, m_listenMs keeps its default from kDefaultListenSeconds.
        m_listenMs = int(std::lround(seconds * 1000.0));
    }
    // A successful parse leaves no answer to print, so answer() would return 0 silently.
    m_answer = Answer::None;
    return true;
}

int FlashOptions::answer() const
{
    // Help and version go to stdout with status 0, and an error goes to stderr with the program
    // name in front and status 2. Answer::None prints nothing and gives 0.
    switch (m_answer) {
    case Answer::Help:
        std::fputs(qPrintable(m_help), stdout);
        return 0;
    case Answer::Version:
        std::printf("%s\n", qPrintable(versionLine()));
        return 0;
    case Answer::Error:
        std::fprintf(stderr, "%s: %s\n", kProgram, qPrintable(m_error));
        return 2;
    case Answer::None:
        break;
    }
    return 0;
}
