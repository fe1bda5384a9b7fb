#include "app/CommandLine.h"

#include "app/Manager.h"
#include "pcan/Backend.h"
#include "pcan/QtCanBusBackend.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <deque>

#ifndef PAVEX_VERSION
#error "PAVEX_VERSION comes from the project version in CMakeLists.txt"
#endif

Q_LOGGING_CATEGORY(lcApp, "pavex.app")

namespace {

const char kProgram[] = "pavex-manager";

// The log file behind --log, and the last lines kept for Help's diagnostics. The
// console still shows what the logging rules let through; the file gets every line of
// the program's categories at every level. To see the lines the rules switch off, the
// categories stay enabled and the handler decides what reaches the console, from the
// levels the rules gave each category.
struct DiagnosticLog
{
    QMutex fileMutex; // guards file
    QFile file;
    QMutex consoleMutex; // guards console
    // Per category name, a bit (1 << QtMsgType) for each level the console shows.
    QHash<QByteArray, unsigned> console;
    // Whether every level is enabled (with --log): only then does console decide.
    std::atomic<bool> everyLevel{false};
    QMutex recentMutex; // guards recent
    std::deque<QString> recent;
    QtMessageHandler previousHandler = nullptr;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
};

// Never destroyed: a thread may still log while the program ends.
DiagnosticLog &diagnosticLog()
{
    static DiagnosticLog *log = new DiagnosticLog;
    return *log;
}

constexpr QtMsgType kLevels[] = {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg};

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

void keepEveryLevel(QLoggingCategory *category)
{
    DiagnosticLog &log = diagnosticLog();
    // The rules first (ours, the configuration files, QT_LOGGING_RULES): they decide
    // the console.
    if (log.previousFilter)
        log.previousFilter(category);
    unsigned shown = 0;
    for (QtMsgType level : kLevels) {
        if (category->isEnabled(level))
            shown |= 1u << level;
    }
    const QByteArray name(category->categoryName());
    {
        QMutexLocker lock(&log.consoleMutex);
        log.console.insert(name, shown);
    }
    // Qt's own categories keep the levels the rules give them: their debug output is
    // about Qt itself, and some of it would flood the file.
    if (name.startsWith("qt."))
        return;
    for (QtMsgType level : kLevels)
        category->setEnabled(level, true);
}

void writeEveryLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    DiagnosticLog &log = diagnosticLog();
    const char *category = context.category ? context.category : "default";
    {
        const QDateTime now = QDateTime::currentDateTime();
        const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
        const QString line = stamp + QLatin1Char(' ') + QLatin1String(levelName(type)) + QLatin1Char(' ')
                             + QLatin1String(category) + QLatin1String(": ") + message;
        {
            QMutexLocker lock(&log.fileMutex);
            if (log.file.isOpen()) {
                log.file.write(line.toUtf8() + '\n');
                // Line by line, so a crash leaves the lines before it.
                log.file.flush();
            }
        }
        QMutexLocker lock(&log.recentMutex);
        log.recent.push_back(line);
        while (int(log.recent.size()) > CommandLine::kRecentLines)
            log.recent.pop_front();
    }
    bool shown = true;
    if (type != QtFatalMsg && log.everyLevel) {
        QMutexLocker lock(&log.consoleMutex);
        const auto it = log.console.constFind(QByteArray(category));
        if (it != log.console.constEnd())
            shown = (*it & (1u << type)) != 0;
    }
    if (!shown)
        return;
    if (log.previousHandler)
        log.previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

CommandLine::CommandLine() = default;

CommandLine::~CommandLine()
{
    if (!m_handling)
        return;
    DiagnosticLog &log = diagnosticLog();
    qInstallMessageHandler(log.previousHandler);
    if (!m_logging)
        return;
    // Puts every category back at the levels the rules give it.
    log.everyLevel = false;
    QLoggingCategory::installFilter(log.previousFilter);
    QMutexLocker lock(&log.fileMutex);
    log.file.close();
}

QStringList CommandLine::recentLines()
{
    DiagnosticLog &log = diagnosticLog();
    QMutexLocker lock(&log.recentMutex);
    QStringList lines;
    lines.reserve(int(log.recent.size()));
    for (const QString &line : log.recent)
        lines << line;
    return lines;
}

QString CommandLine::versionLine()
{
    return QStringLiteral("%1 %2").arg(QLatin1String(kProgram), QStringLiteral(PAVEX_VERSION));
}

QStringList CommandLine::bitRates()
{
    return {QStringLiteral("1M"), QStringLiteral("500K"), QStringLiteral("250K"), QStringLiteral("125K")};
}

QStringList CommandLine::arguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

bool CommandLine::refuse(const QString &reason)
{
    m_answer = Answer::Error;
    m_error = reason;
    return false;
}

bool CommandLine::parse(const QStringList &arguments)
{
    m_parser = std::make_unique<QCommandLineParser>();
    QCommandLineParser &parser = *m_parser;
    parser.setApplicationDescription(
        QStringLiteral("Pavex Manager: finds the Pavex modules on a CAN bus, shows their configuration "
                       "and live readings, and updates their firmware."));
    // Qt's own options are written with one dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Print \"%1\" and exit.").arg(versionLine()));
    const QCommandLineOption channelOption(
        QStringLiteral("channel"),
        QStringLiteral("Preselect the bus channel NAME, as the channel list shows it after Refresh "
                       "(\"Channel 1\" to \"Channel 16\")."),
        QStringLiteral("NAME"));
    const QCommandLineOption bitRateOption(QStringLiteral("bitrate"),
                                           QStringLiteral("Preselect the bus bit rate: %1.")
                                               .arg(bitRates().join(QStringLiteral(", "))),
                                           QStringLiteral("RATE"));
    const QCommandLineOption connectOption(
        QStringLiteral("connect"),
        QStringLiteral("Press Initialize once the window is up (on the --channel given, else on the "
                       "channel used last time when it is there, else on the first channel found)."));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QStringLiteral("Show the program's debug output (categories pavex.*) on the console; "
                       "QT_LOGGING_RULES still decides."));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Append every diagnostic line, debug included, with its time and category to FILE, "
                       "whatever the console shows."),
        QStringLiteral("FILE"));
    const QCommandLineOption virtualBusOption(
        QStringLiteral("virtual-bus"),
        QStringLiteral("Look for Qt's virtual CAN bus at ADDRESS:PORT instead of 127.0.0.1:%1 (an IPv4 "
                       "address: Qt's virtual bus treats a host name as another machine).")
            .arg(pcan::QtCanBusBackend::kDefaultVirtualBusPort),
        QStringLiteral("ADDRESS:PORT"));
    parser.addOptions({versionOption, channelOption, bitRateOption, connectOption, verboseOption, logOption,
                       virtualBusOption});
    // Qt's own window-system options: QApplication takes them out of the arguments
    // later, so they are accepted here and left alone.
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "style", "stylesheet",
                             "display", "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle", "session"}) {
        QCommandLineOption qtOption(QLatin1String(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption qtOption{QLatin1String(name), QString()};
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    if (!parser.parse(arguments)) {
        QString why = parser.errorText();
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return refuse(why + QStringLiteral("; see --help"));
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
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

    if (parser.isSet(bitRateOption)) {
        const QString value = parser.value(bitRateOption);
        const QStringList rates = bitRates();
        const int index = rates.indexOf(value.trimmed().toUpper());
        if (index < 0) {
            return refuse(QStringLiteral("--bitrate takes %1, not '%2'")
                              .arg(rates.join(QStringLiteral(", ")), value));
        }
        m_bitRate = rates.at(index);
    }
    if (parser.isSet(channelOption)) {
        const QString value = parser.value(channelOption);
        static const QRegularExpression name(QStringLiteral("^\\s*channel\\s+(\\d+)\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = name.match(value);
        const int number = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (number < 1 || number > 16) {
            return refuse(QStringLiteral("--channel takes a name from \"Channel 1\" to \"Channel 16\", not '%1'")
                              .arg(value));
        }
        m_channel = QStringLiteral("Channel %1").arg(number);
    }
    m_connect = parser.isSet(connectOption);
    m_verbose = parser.isSet(verboseOption);
    if (parser.isSet(logOption)) {
        m_logFile = parser.value(logOption);
        if (m_logFile.isEmpty())
            return refuse(QStringLiteral("--log takes a file name"));
    }
    if (parser.isSet(virtualBusOption) && !readVirtualBus(parser.value(virtualBusOption)))
        return false;
    m_answer = Answer::None;
    return true;
}

bool CommandLine::readVirtualBus(const QString &value)
{
    // The port follows the last colon; an IPv6 address, colons and all, is refused
    // below as no IPv4 address.
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    const QString host = value.left(colon);
    const QString portText = value.mid(colon + 1);
    if (colon < 0 || host.isEmpty() || portText.isEmpty()) {
        return refuse(QStringLiteral("--virtual-bus takes ADDRESS:PORT, like 127.0.0.1:%1, not '%2'")
                          .arg(pcan::QtCanBusBackend::kDefaultVirtualBusPort)
                          .arg(value));
    }
    bool number = false;
    const uint port = portText.toUInt(&number);
    if (!number || port < 1 || port > 65535 || !portText.at(0).isDigit())
        return refuse(QStringLiteral("--virtual-bus takes a port from 1 to 65535, not '%1'").arg(portText));
    // Qt's virtual bus takes a host name for another machine, even "localhost", and
    // would never find the bus server on this one.
    static const QRegularExpression letters(QStringLiteral("[A-Za-z_-]"));
    QHostAddress address;
    const bool parsed = address.setAddress(host);
    if (!parsed && host.contains(letters) && !host.contains(QLatin1Char(':')))
        return refuse(QStringLiteral("--virtual-bus: use an address like 127.0.0.1, not a host name ('%1')")
                          .arg(host));
    if (!parsed || address.protocol() != QAbstractSocket::IPv4Protocol)
        return refuse(QStringLiteral("--virtual-bus takes an IPv4 address like 127.0.0.1, not '%1'").arg(host));
    m_virtualBusHost = address.toString();
    m_virtualBusPort = quint16(port);
    return true;
}

bool CommandLine::startDiagnostics()
{
    // Rules set here are defaults: QT_LOGGING_RULES and a QT_LOGGING_CONF file come later
    // and win.
    QLoggingCategory::setFilterRules(m_verbose ? QStringLiteral("pavex.*.debug=true")
                                               : QStringLiteral("pavex.*.debug=false"));
    if (m_handling)
        return true;

    DiagnosticLog &log = diagnosticLog();
    if (!m_logFile.isEmpty()) {
        QMutexLocker lock(&log.fileMutex);
        log.file.setFileName(m_logFile);
        if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            return refuse(QStringLiteral("cannot open the log file '%1': %2")
                              .arg(m_logFile, log.file.errorString()));
        }
        m_logging = true;
    }
    // Always: Help's diagnostics carry the last lines, with or without a file.
    m_handling = true;
    log.previousHandler = qInstallMessageHandler(writeEveryLine);
    if (!m_logging)
        return true;
    log.everyLevel = true;
    log.previousFilter = QLoggingCategory::installFilter(keepEveryLevel);
    qCDebug(lcApp).noquote() << versionLine() << "started, logging to" << m_logFile;
    return true;
}

void CommandLine::setUpBus() const
{
    if (m_virtualBusHost.isEmpty())
        return;
    pcan::setDefaultVirtualBus(m_virtualBusHost, m_virtualBusPort);
    qCDebug(lcApp).noquote() << "looking for Qt's virtual bus at"
                             << QStringLiteral("%1:%2").arg(m_virtualBusHost).arg(m_virtualBusPort);
}

int CommandLine::answer() const
{
    switch (m_answer) {
    case Answer::Help:
        std::fputs(qPrintable(m_parser->helpText()), stdout);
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

bool CommandLine::applyTo(Manager *window) const
{
    QTextStream err(stderr);
    bool done = true;
    if (!m_bitRate.isEmpty() && !window->selectBitRate(m_bitRate)) {
        err << kProgram << ": the window lists no bit rate " << m_bitRate << "\n";
        done = false;
    }
    if (m_channel.isEmpty() && !m_connect)
        return done;

    const QStringList listed = window->refreshChannels();
    const QString found = listed.isEmpty() ? QStringLiteral("no bus channel found")
                                           : QStringLiteral("found: %1").arg(listed.join(QStringLiteral(", ")));
    if (!m_channel.isEmpty() && !window->selectChannel(m_channel)) {
        err << kProgram << ": " << m_channel << " is not there (" << found << ")"
            << (m_connect ? "; not connecting" : "") << "\n";
        return false;
    }
    if (!m_connect)
        return done;
    if (listed.isEmpty()) {
        err << kProgram << ": " << found << "; not connecting\n";
        return false;
    }
    // Without --channel: what the window preselected (the last run's channel, else the first).
    const QString channel = m_channel.isEmpty() ? window->selectedChannel() : m_channel;
    if (!window->pressInitialize()) {
        err << kProgram << ": Initialize on " << channel << " did not connect\n";
        return false;
    }
    qCDebug(lcApp).noquote() << "connected on" << channel;
    return done;
}
