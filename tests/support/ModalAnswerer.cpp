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
    if (!w || !w->isVisible())
        return;
    Shown s;
    s.title = w->windowTitle();
    s.className = QString::fromLatin1(w->metaObject()->className());
    if (auto *box = qobject_cast<QMessageBox *>(w))
        s.text = box->text();
    m_shown.append(s);

    QPointer<QWidget> guard(w);
    if (!m_answers.empty()) {
        auto answer = std::move(m_answers.front());
        m_answers.pop_front();
        answer(w);
    } else if (auto *dialog = qobject_cast<QDialog *>(w)) {
        dialog->reject();
    } else {
        w->close();
    }
    // A box that ignored the answer is closed so the test can go on.
    if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) {
        if (auto *dialog = qobject_cast<QDialog *>(guard.data()))
            dialog->reject();
    }
}
