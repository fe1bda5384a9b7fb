#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <cstdio>

ModalAnswerer::ModalAnswerer(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::next(QMessageBox::StandardButton button, int afterMs)
{
    m_answers.push_back({afterMs, [button](QWidget *w) { press(w, button); }});
}

void ModalAnswerer::nextDialog(Action action, int afterMs)
{
    m_answers.push_back({afterMs, std::move(action)});
}

void ModalAnswerer::setFallback(Action action)
{
    m_fallback = std::move(action);
}

void ModalAnswerer::setPollInterval(int ms, Qt::TimerType type)
{
    m_timer.setTimerType(type);
    m_timer.start(ms);
}

void ModalAnswerer::answerWhenShown()
{
    qApp->installEventFilter(this);
}

bool ModalAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->isModal())
        QMetaObject::invokeMethod(this, &ModalAnswerer::poll, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

QList<ModalAnswerer::Shown> ModalAnswerer::boxes() const
{
    QList<Shown> out;
    for (const auto &s : m_shown) {
        if (s.className == QLatin1String("QMessageBox"))
            out << s;
    }
    return out;
}

QStringList ModalAnswerer::boxTitles() const
{
    QStringList titles;
    for (const auto &s : boxes())
        titles << s.title;
    return titles;
}

void ModalAnswerer::press(QWidget *w, QMessageBox::StandardButton button)
{
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        if (QAbstractButton *b = box->button(button)) {
            b->click();
            return;
        }
    }
    if (auto *dialog = qobject_cast<QDialog *>(w))
        dialog->reject();
}

void ModalAnswerer::decline(QWidget *w)
{
    if (auto *dialog = qobject_cast<QDialog *>(w))
        dialog->reject();
    else
        w->close();
}

void ModalAnswerer::declineAndReport(QWidget *w)
{
    if (auto *box = qobject_cast<QMessageBox *>(w))
        std::fprintf(stderr, "box declined: %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
    else
        std::fprintf(stderr, "dialog declined: %s\n", qPrintable(w->windowTitle()));
    decline(w);
}

bool ModalAnswerer::pickFile(QWidget *w, const QString &path)
{
    auto *dialog = qobject_cast<QFileDialog *>(w);
    if (!dialog)
        return false;
    // Typed like a user would: selectFile() leaves the name field alone while it
    // has the focus.
    dialog->selectFile(path);
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    static_cast<QDialog *>(dialog)->accept();
    return true;
}

ModalAnswerer::Action ModalAnswerer::chooseFile(const QString &path)
{
    return [path](QWidget *w) { QVERIFY2(pickFile(w, path), "expected the file dialog"); };
}

void ModalAnswerer::poll()
{
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || m_handling.contains(w))
        return;
    Shown s;
    s.title = w->windowTitle();
    s.className = QString::fromLatin1(w->metaObject()->className());
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        s.text = box->text();
        s.icon = box->icon();
    }
    m_shown.append(s);
    // Until its answer is done: a box held open, or one under a box its own answer
    // opened, is not taken for a new one.
    m_handling.append(w);

    Answer answer{0, m_fallback};
    if (!m_answers.empty()) {
        answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    // Answered from a queued call or a timer, not from inside this timer slot: an
    // answer may itself wait (and open further boxes), and a timer does not fire
    // again while its own slot is still running.
    QPointer<QWidget> guard(w);
    auto run = [this, guard, action = std::move(answer.action), w] {
        if (!guard) {
            m_handling.removeAll(w);
            return;
        }
        if (action)
            action(guard);
        else
            decline(guard);
        // A box that ignored the answer is closed so the test can go on.
        if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) {
            if (auto *dialog = qobject_cast<QDialog *>(guard.data()))
                dialog->reject();
        }
        m_handling.removeAll(w);
    };
    if (answer.afterMs > 0)
        QTimer::singleShot(answer.afterMs, this, std::move(run));
    else
        QMetaObject::invokeMethod(this, std::move(run), Qt::QueuedConnection);
}
