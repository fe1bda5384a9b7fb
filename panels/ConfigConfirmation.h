#pragma once

// Whether a module took the configuration a panel sent it: a line under the panel's
// controls that watches the module's own replies for a few seconds after Send Config
// (or a bit-rate change) and says what it saw.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class CANMessage;
class QLabel;
class QWidget;

namespace panels {

class ConfigConfirmation : public QObject
{
    Q_OBJECT

public:
    // How long the module has to show the change in its replies. Discovery asks each
    // family about every half second, so this leaves room for several replies.
    static constexpr int kWaitMs = 3000;

    // Made with its label, object name "configConfirmation", empty and not yet placed.
    explicit ConfigConfirmation(QWidget *panel);

    QLabel *label() const { return m_label; }

    // A reply frame of the module: true once everything the panel awaits has shown.
    // It may be called with frames of several kinds (discovery reply, configuration
    // replies) and keep what it has seen between calls.
    using Check = std::function<bool(const CANMessage &frame)>;

    // A configuration went out; the module should now send on `canId` (in `mode`, when
    // not empty). Watches `check` for kWaitMs, then says "No answer …". With
    // `onlyUnreported` the changes were all to settings the module never reports: its
    // replies can show only that it is still there, and the line says no more.
    void await(quint16 canId, const QString &mode, Check check, bool onlyUnreported = false);
    // A new bit rate went out: the module leaves this bus unless the bus follows.
    void bitRateSent(const QString &rate);

    // A reply of this panel's module, as the window receives it.
    void moduleReplied(const CANMessage &frame);

    bool isWaiting() const { return m_timer.isActive(); }

    // "0x470", as every text of the confirmation shows an identifier.
    static QString identifierText(quint16 canId);

private:
    void timedOut();

    QLabel *m_label;
    QTimer m_timer;
    Check m_check;
    QString m_taken;
    QString m_noAnswer;
};

} // namespace panels
