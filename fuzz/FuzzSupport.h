#pragma once

// What every fuzz target needs around the library: one offscreen application for
// the whole run (libFuzzer owns main) on a scripted bus, quiet logging, modal boxes
// answered at once, and a reader that turns fuzz bytes into values.

#include "support/ModalAnswerer.h"
#include "support/ScriptedBus.h"

#include "can/CANMessage.h"

#include <QApplication>
#include <QEvent>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

// What lives for the whole run.
struct Run
{
    // No controller opens a channel here; the scripted bus keeps any bus call away
    // from real hardware.
    ScriptedBus scripted;
    // Every box the code opens runs a nested event loop; a fuzzer must never wait on
    // one. Each modal widget is turned down as soon as it is shown, except a file
    // dialog while a file to choose is set: that one picks it.
    ModalAnswerer boxes;
    QString fileToChoose;
};

inline void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "qFatal: %s\n", qPrintable(text));
        abort();
    }
}

inline Run &init()
{
    static Run *run = nullptr;
    if (!run) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quietHandler);
        static int argc = 1;
        static char arg0[] = "pavex-fuzz";
        static char *argv[] = {arg0, nullptr};
        new QApplication(argc, argv); // lives for the whole run
        // Dialogs are answered from inside the run, so they must be Qt's own.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        qRegisterMetaType<CANMessage>("CANMessage");
        run = new Run;
        run->boxes.answerWhenShown();
        run->boxes.setFallback([](QWidget *w) {
            if (run->fileToChoose.isEmpty() || !ModalAnswerer::pickFile(w, run->fileToChoose))
                ModalAnswerer::decline(w);
        });
    }
    return *run;
}

// Runs queued calls and deferred deletes so nothing of one input outlives it, and
// forgets the boxes it opened.
inline void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    init().boxes.clear();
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
