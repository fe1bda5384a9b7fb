#pragma once

// What pavex-flash's command line asks for: which bus, which modules, which package.
// The bus options (--channel, --virtual-bus, --bitrate, --verbose) are checked by the
// window's own command-line reader, so both programs take the same values.

#include "app/CommandLine.h"

#include <QString>
#include <QStringList>
#include <QVector>

class FlashOptions
{
public:
    static constexpr double kDefaultListenSeconds = 2.5;
    static constexpr double kMaxListenSeconds = 3600.0;

    // "pavex-flash 2.0.5".
    static QString versionLine();

    // Reads the arguments (the program's name first). False when nothing is to be
    // flashed (--help, --version, a bad command line): answer() then says why.
    bool parse(const QStringList &arguments);
    // Prints the help or the version on stdout, or the one line saying what is wrong
    // on stderr, and returns the exit status: 0, or 2 for a bad command line.
    int answer() const;

    // The window's reader, holding the bus options: its startDiagnostics() and
    // setUpBus() are the ones the window calls.
    CommandLine &bus() { return m_bus; }
    const CommandLine &bus() const { return m_bus; }

    // Exactly one of these names the channel: "Channel N", an interface name, or
    // (with a virtual-bus address in bus() and no interface name) Qt's virtual bus.
    QString channel() const { return m_bus.channel(); }
    QString interfaceName() const { return m_interface; }
    bool virtualBus() const { return !m_bus.virtualBusHost().isEmpty(); }
    // The bit rate as the window lists it ("1M"), and its index in that list.
    QString bitRate() const;
    int baudIndex() const;

    // The serial numbers asked for, in order and without repeats; empty with --all-of-kind.
    QVector<quint32> serials() const { return m_serials; }
    bool allOfKind() const { return m_allOfKind; }
    QString packageFile() const { return m_package; }
    int listenMs() const { return m_listenMs; }
    bool verbose() const { return m_bus.verbose(); }

private:
    enum class Answer { None, Help, Version, Error };
    bool refuse(const QString &reason);

    QString m_help;
    Answer m_answer = Answer::None;
    QString m_error;
    CommandLine m_bus;
    QString m_interface;
    QVector<quint32> m_serials;
    bool m_allOfKind = false;
    QString m_package;
    int m_listenMs = int(kDefaultListenSeconds * 1000);
};
