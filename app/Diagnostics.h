#pragma once

// Help's About box and "Copy diagnostics" (what a technician sends along with a
// report: the program and its Qt, the channels found, the open channel, the bus
// figures and the last log lines), and the window's word on a channel's bit rate when
// the system, not this program, sets it.

#include "pcan/Backend.h"

#include <QObject>
#include <QString>

class Manager;
class QAction;
class QMenu;

class Diagnostics : public QObject
{
    Q_OBJECT

public:
    // Adds "About Pavex Manager" and "Copy diagnostics" at the end of `help`.
    Diagnostics(Manager *window, QMenu *help);

    QAction *aboutAction() const { return m_about; }
    QAction *copyAction() const { return m_copy; }

    // The About box's text: the version, when and how it was built, and Qt.
    static QString aboutText();
    // What Copy diagnostics puts on the clipboard.
    QString report() const;

    // After Initialize opened `channel` (0..15) at the window's bit rate: the line the
    // status bar shows about the channel's rate, or empty when there is nothing to
    // say. A rate that differs is said in the log too.
    QString channelOpened(int channel);

    // "250 kbit/s", "1 Mbit/s".
    static QString rateText(int bitRate);
    // The commands that give a SocketCAN interface the rate `bitRate`.
    static QString setBitRateCommand(const QString &interface, int bitRate);
    // What the window says of a channel opened at `bitRate`, from what the bus layer
    // knows of it: empty unless the system sets the rate and it differs or cannot be read.
    static QString bitRateNotice(const pcan::ChannelInfo &info, int bitRate);

public slots:
    void showAbout();
    void copyToClipboard();

private:
    QString channelsText() const;
    QString busText() const;

    Manager *const m_window;
    QAction *m_about = nullptr;
    QAction *m_copy = nullptr;
    QString m_notice; // the last bit-rate line shown
};
