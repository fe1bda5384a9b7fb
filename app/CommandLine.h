#pragma once

// What pavex-manager's command line asks of a run: read and checked before any window
// exists (so --help, --version and bad values need no display), then the diagnostics it
// sets up (a quiet console, a log file, the last lines kept for Help's diagnostics),
// where the bus layer looks for the virtual bus, and the channel, bit rate and
// connection it preselects on the window.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <memory>

class Manager;
class QCommandLineParser;

Q_DECLARE_LOGGING_CATEGORY(lcApp)

class CommandLine
{
public:
    CommandLine();
    // Puts back the message handler and category filter that were there before.
    ~CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // "pavex-manager 2.0.5".
    static QString versionLine();
    // The bit rates as the window's list shows them.
    static QStringList bitRates();
    // The program's arguments as Qt reads them.
    static QStringList arguments(int argc, char **argv);

    // Reads the arguments. False when the program is not to start (--help, --version, a
    // bad value): answer() then says why.
    bool parse(const QStringList &arguments);
    // Switches the program's debug categories off on the console unless --verbose (the
    // rules are the defaults: QT_LOGGING_RULES still decides), installs the message
    // handler that keeps the last diagnostic lines, and with --log opens the file that
    // gets every diagnostic line. False, with the reason for answer(), when the file
    // cannot be opened.
    bool startDiagnostics();
    // With --virtual-bus, points the bus layer at that address; call before the first
    // bus call (the window's Refresh). Without it the default address stays.
    void setUpBus() const;
    // Prints the help or the version on stdout, or the one line saying what is wrong on
    // stderr, and returns the exit status: 0, or 2 for a bad command line. The help
    // needs a QCoreApplication.
    int answer() const;

    // Preselects the bit rate and the channel on the window and, with --connect, presses
    // Initialize, as a user would. What cannot be done is said in one line on stderr;
    // the window stays as it is. False when something asked for was not done.
    bool applyTo(Manager *window) const;

    QString channel() const { return m_channel; }
    QString bitRate() const { return m_bitRate; }
    bool connectAtStart() const { return m_connect; }
    bool verbose() const { return m_verbose; }
    QString logFile() const { return m_logFile; }
    // The --virtual-bus address; empty host and port 0 without it.
    QString virtualBusHost() const { return m_virtualBusHost; }
    quint16 virtualBusPort() const { return m_virtualBusPort; }

    // How many diagnostic lines are kept for recentLines().
    static constexpr int kRecentLines = 200;
    // The last diagnostic lines the handler saw, oldest first, as the log file has
    // them (time, level, category, message): every line with --log, else those the
    // logging rules let through. Empty before any command line started diagnostics.
    static QStringList recentLines();

private:
    enum class Answer { None, Help, Version, Error };
    bool refuse(const QString &reason);
    bool readVirtualBus(const QString &value);

    std::unique_ptr<QCommandLineParser> m_parser;
    Answer m_answer = Answer::None;
    QString m_error;
    QString m_channel;
    QString m_bitRate;
    bool m_connect = false;
    bool m_verbose = false;
    QString m_logFile;
    QString m_virtualBusHost;
    quint16 m_virtualBusPort = 0;
    bool m_handling = false; // our message handler is installed
    bool m_logging = false;  // and the log file is open
};
