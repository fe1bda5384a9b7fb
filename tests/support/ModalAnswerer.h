#pragma once

// Answers modal boxes while the code under test sits in their nested event loop.
// Queue the answers, run the code, then read what was shown:
//
//     ModalAnswerer answer;
//     answer.next(QMessageBox::Yes);   // press Yes on the next message box
//     panel->findChild<QPushButton *>("_pbSend")->click();
//     QCOMPARE(answer.shown().value(0).title, QString("Confirm"));
//
// A box that appears with no answer queued is closed with Escape (rejected) and
// still recorded, so an unexpected box never hangs a test.

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Shown
    {
        QString title;
        QString text;
        QString className;
    };

    explicit ModalAnswerer(QObject *parent = nullptr);
    ~ModalAnswerer() override;

    // Press this standard button on the next modal message box.
    void next(QMessageBox::StandardButton button);
    // Run `action` on the next modal widget of any kind (a dialog), e.g. pick a combo
    // item and accept.
    void nextDialog(std::function<void(QWidget *)> action);

    QList<Shown> shown() const { return m_shown; }
    int count() const { return m_shown.size(); }
    void clear() { m_shown.clear(); }

private:
    void poll();

    QTimer m_timer;
    std::deque<std::function<void(QWidget *)>> m_answers;
    QList<Shown> m_shown;
    QWidget *m_lastHandled = nullptr;
};
