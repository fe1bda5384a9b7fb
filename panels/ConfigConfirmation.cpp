/*
 * Drives the confirmation line. await() fills in both outcome texts, shows the waiting text and
 * starts a single-shot timer. moduleReplied() hands each reply to the stored check while that
 * timer runs, and the first frame the check accepts stops the timer and shows the success text. If
 * the timer fires first, timedOut() shows the no-answer text. bitRateSent() ends any wait without
 * either verdict.
 */
#include "panels/ConfigConfirmation.h"

#include "can/CANMessage.h"

#include <QLabel>
#include <QWidget>

namespace panels {

ConfigConfirmation::ConfigConfirmation(QWidget *panel)
    : QObject(panel)
    , m_label(new QLabel(panel))
{
    m_label->setObjectName(QStringLiteral("configConfirmation"));
    m_label->setWordWrap(true);
    m_timer.setSingleShot(true);
    // A coarse timer may fire 5 % early; the text says 3 s.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kWaitMs);
    connect(&m_timer, &QTimer::timeout, this, &ConfigConfirmation::timedOut);
}

QString ConfigConfirmation::identifierText(quint16 canId)
{
    return QStringLiteral("0x%1").arg(canId, 0, 16);
}

void ConfigConfirmation::await(quint16 canId, const QString &mode, Check check, bool onlyUnreported)
{
    const QString id = identifierText(canId);
    if (onlyUnreported)
        m_taken = tr("Sent; the module does not report this setting");
    else if (mode.isEmpty())
        m_taken = tr("Now sending on %1").arg(id);
    else
        m_taken = tr("Now sending on %1 in %2 mode").arg(id, mode);
    // kWaitMs / 1000 is integer division, so 3000 shows as "3 s".
    m_noAnswer = tr("No answer on %1 after %2 s: the module may not have taken the change")
                     .arg(id)
                     .arg(kWaitMs / 1000);
    m_check = std::move(check);
    m_label->setText(tr("Sent; waiting for the module on %1").arg(id));
    // Restarting a running timer gives a second Send Config a full kWaitMs with its own texts and
    // check.
    m_timer.start();
}

void ConfigConfirmation::bitRateSent(const QString &rate)
{
    // Not a failure to time out on: the module is gone from this bus by design.
    m_timer.stop();
    m_check = nullptr;
    m_label->setText(tr("Sent %1: the module leaves this bus unless the bus changes to %1 too")
                         .arg(rate));
}

void ConfigConfirmation::moduleReplied(const CANMessage &frame)
{
    // After a timeout or a bit-rate change, or with no check set, frames are ignored, so a late
    // reply cannot overwrite the text already shown.
    if (!m_timer.isActive() || !m_check || !m_check(frame))
        return;
    m_timer.stop();
    m_check = nullptr;
    m_label->setText(m_taken);
}

void ConfigConfirmation::timedOut()
{
    m_check = nullptr;
    m_label->setText(m_noAnswer);
}

} // namespace panels
