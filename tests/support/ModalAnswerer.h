#pragma once

// Answers modal boxes while the code under test sits in their nested event loop.
// Queue the answers, run the code, then read what was shown:
//
//     ModalAnswerer answer;
//     answer.next(QMessageBox::Yes);   // press Yes on the next message box
//     panel->findChild<QPushButton *>("_pbSend")->click();
//     QCOMPARE(answer.shown().value(0).title, QString("Confirm"));
//
// An answer may wait before it acts, holding its box open while time passes
// (next(QMessageBox::Ok, 4500)); boxes that open inside an answer are answered
// in turn. A box that appears with no answer queued is turned down (rejected, as
// with Escape) and still recorded, so an unexpected box never hangs a test; a
// program that runs unattended can set its own standing answer instead
// (setFallback).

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
    using Action = std::function<void(QWidget *)>;

    struct Shown
    {
        QString title;
        QString text;
        QString className;
        QMessageBox::Icon icon = QMessageBox::NoIcon; // a message box's; none for other dialogs
    };

    explicit ModalAnswerer(QObject *parent = nullptr);
    ~ModalAnswerer() override;

    // Press this standard button on the next modal message box, `afterMs` after it
    // appeared; a dialog of another kind, or a box without that button, is turned down.
    void next(QMessageBox::StandardButton button, int afterMs = 0);
    // Run `action` on the next modal widget of any kind (a dialog), e.g. pick a combo
    // item and accept, `afterMs` after it appeared.
    void nextDialog(Action action, int afterMs = 0);
    // The answer for a widget that finds nothing queued (by default decline()).
    void setFallback(Action action);
    // How often to look for a new modal widget: every 10 ms unless set.
    void setPollInterval(int ms, Qt::TimerType type = Qt::CoarseTimer);
    // Also looks the moment a modal widget is shown, so it is answered by the next
    // posted events: for a program that must never wait on a box (a fuzzer).
    void answerWhenShown();

    QList<Shown> shown() const { return m_shown; }
    // The message boxes among them, and their titles.
    QList<Shown> boxes() const;
    QStringList boxTitles() const;
    int count() const { return m_shown.size(); }
    void clear() { m_shown.clear(); }

    // Ways to answer, for actions of a test's own.
    //
    // Presses `button` on a message box; anything else is turned down.
    static void press(QWidget *w, QMessageBox::StandardButton button);
    // A dialog is rejected, any other widget closed.
    static void decline(QWidget *w);
    // Says on stderr what is turned down, then declines it: for programs that run
    // unattended and expect no box.
    static void declineAndReport(QWidget *w);
    // Types `path` into a file dialog and accepts it; false, and nothing done, if `w`
    // is no file dialog.
    static bool pickFile(QWidget *w, const QString &path);
    // An answer that picks `path` in the file dialog it is given, and fails the test
    // when it is given anything else.
    static Action chooseFile(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Answer
    {
        int afterMs = 0;
        Action action;
    };

    void poll();

    QTimer m_timer;
    std::deque<Answer> m_answers;
    Action m_fallback;
    QList<Shown> m_shown;
    QList<QWidget *> m_handling;
};
