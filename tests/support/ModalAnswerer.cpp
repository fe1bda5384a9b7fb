#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>

ModalAnswerer::ModalAnswerer(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::next(QMessageBox::StandardButton button)
{
    m_answers.push_back([button](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (QAbstractButton *b = box->button(button)) {
                b->click();
                return;
            }
        }
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
    });
}

void ModalAnswerer::nextDialog(std::function<void(QWidget *)> action)
{
    m_answers.push_back(std::move(action));
}

void ModalAnswerer::poll()
{
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == m_lastHandled)
        return;
    Shown s;
    s.title = w->windowTitle();
    s.className = QString::fromLatin1(w->metaObject()->className());
    if (auto *box = qobject_cast<QMessageBox *>(w))
        s.text = box->text();
    m_shown.append(s);
    m_lastHandled = w;

    std::function<void(QWidget *)> answer;
    if (!m_answers.empty()) {
        answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    // Answered from a queued call, not from inside this timer slot: an answer may
    // itself wait (and open further boxes), and a timer does not fire again while
    // its own slot is still running.
    QPointer<QWidget> guard(w);
    QMetaObject::invokeMethod(this, [this, guard, answer, w] {
        if (!guard) {
            if (m_lastHandled == w)
                m_lastHandled = nullptr;
            return;
        }
        if (answer)
            answer(guard);
        else if (auto *dialog = qobject_cast<QDialog *>(guard.data()))
            dialog->reject();
        else
            guard->close();
        // A box that ignored the answer is closed so the test can go on.
        if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) {
            if (auto *dialog = qobject_cast<QDialog *>(guard.data()))
                dialog->reject();
        }
        if (m_lastHandled == w)
            m_lastHandled = nullptr;
    }, Qt::QueuedConnection);
}
