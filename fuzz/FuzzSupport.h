#pragma once

// What every fuzz target needs around the library: one offscreen application for
// the whole run (libFuzzer owns main), quiet logging, modal boxes that close
// themselves at once, and a reader that turns fuzz bytes into values.

#include "can/CANMessage.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

// Every box the code opens runs a nested event loop; a fuzzer must never wait on
// one. This closes each modal dialog as soon as it is shown (rejected), except a
// file dialog when a file to choose has been set: that one picks the file.
class ModalCloser : public QObject
{
public:
    QString fileToChoose;
    int closed = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *dialog = qobject_cast<QDialog *>(watched);
            if (dialog && dialog->isModal()) {
                QPointer<QDialog> guard(dialog);
                const QString file = fileToChoose;
                QTimer::singleShot(0, this, [this, guard, file] {
                    if (!guard)
                        return;
                    ++closed;
                    if (auto *files = qobject_cast<QFileDialog *>(guard.data()); files && !file.isEmpty()) {
                        files->selectFile(file);
                        if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                            name->setText(file);
                        guard->accept();
                    } else {
                        guard->reject();
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

inline void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "qFatal: %s\n", qPrintable(text));
        abort();
    }
}

inline ModalCloser &init()
{
    static ModalCloser *closer = nullptr;
    if (!closer) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quietHandler);
        static int argc = 1;
        static char arg0[] = "pavex-fuzz";
        static char *argv[] = {arg0, nullptr};
        new QApplication(argc, argv); // lives for the whole run
        // Dialogs are answered from inside the run, so they must be Qt's own.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        qRegisterMetaType<CANMessage>("CANMessage");
        closer = new ModalCloser;
        qApp->installEventFilter(closer);
    }
    return *closer;
}

// Runs queued calls and deferred deletes so nothing of one input outlives it.
inline void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class Reader
{
public:
    Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Big-endian; each byte read in its own statement, so the order is defined.
    uint16_t u16()
    {
        const uint16_t high = byte();
        return uint16_t(high << 8 | byte());
    }
    uint32_t u32()
    {
        const uint32_t high = u16();
        return high << 16 | u16();
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A frame as the bus can deliver it: identifier within its format's range, at
// most 8 bytes, the bytes beyond the length zero.
inline CANMessage rawFrame(Reader &in, quint32 id, bool extended)
{
    CANMessage m = CANMessage::make(extended ? (id & 0x1FFFFFFF) : (id & 0x7FF));
    m.extended = extended;
    const int length = in.byte() % 9;
    for (int i = 0; i < 8; ++i)
        m.data[i] = i < length ? in.byte() : 0;
    m.length = quint8(length);
    return m;
}

// An 8-byte frame built from a word and fuzz bytes after it.
inline CANMessage wordFrame(quint32 id, bool extended, const char *word, int wordLength, Reader &in)
{
    CANMessage m = CANMessage::make(id);
    m.extended = extended;
    for (int i = 0; i < 8; ++i)
        m.data[i] = i < wordLength ? quint8(word[i]) : in.byte();
    m.length = 8;
    return m;
}

} // namespace fuzz
