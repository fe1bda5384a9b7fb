// The flash panel's reply handling in every flash state. The first bytes choose
// the module type and how its bootloader greets; the rest is a list of steps:
// bootloader words and garbage on the panel's identifiers, Load (with a good
// package for the module, or one for another module), Erase, Reset and
// keep-alive ticks, so runs start, advance, fail and restart in any order.

#include "FlashWords.h"
#include "FuzzSupport.h"

#include "can/CANControl.h"
#include "firmware/FlashWidget.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {

const quint32 kCodes[] = {0x43555242, 0x53353530, 0x4B4F4C4C, 0x504D5855, 0x50584349, 0x43374144};
const char *const kStates[] = {"NEWD", "OLDD", "FAIL"};
constexpr quint32 kA = 0x1F000100;

void put32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(quint8(v >> (8 * i))));
}

// A package for any chip of the module type, with a serial number, written the
// way the packing tool does.
QByteArray package(quint32 code)
{
    QByteArray image(0x1000 + 4 + 3 * 120 + 17, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(quint8(i * 7 + 3));
    QByteArray out("@!PXBND&LM~+");
    put32(out, 0x100);
    put32(out, code);
    put32(out, 4711);
    out.append(char(0));
    out.append(QByteArray(3, '\0'));
    put32(out, quint32(image.size()));
    out.append(QByteArray(4, '\0'));
    for (int i = 0; i < 3; ++i)
        put32(out, 0xFFFFFFFF);
    out.append(QCryptographicHash::hash(image, QCryptographicHash::Sha1));
    out.append(image);
    return out;
}

QString packageFor(int type)
{
    static QTemporaryDir *dir = nullptr;
    if (!dir) {
        dir = new QTemporaryDir(QStringLiteral("/tmp/pavex-fuzz-flash-XXXXXX"));
        for (int t = 0; t < 6; ++t) {
            QFile f(dir->filePath(QStringLiteral("%1.pxfw").arg(t)));
            f.open(QIODevice::WriteOnly);
            f.write(package(kCodes[t]));
        }
    }
    return dir->filePath(QStringLiteral("%1.pxfw").arg(type));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::init(); // on the scripted bus
    packageFor(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CANControl *controller = new CANControl; // never started: frames stay queued
    fuzz::Run &run = fuzz::init();
    fuzz::Reader in(data, size);

    const int type = in.byte() % 6;
    CANMessage hello = CANMessage::make(kA);
    const char *state = kStates[in.byte() % 3];
    for (int i = 0; i < 4; ++i) {
        hello.data[i] = quint8(kCodes[type] >> (8 * i));
        hello.data[4 + i] = quint8(state[i]);
    }

    auto panel = std::make_unique<FlashWidget>(controller, hello);
    auto click = [&panel](const char *name) {
        if (auto *b = panel->findChild<QPushButton *>(QLatin1String(name)))
            b->click();
    };

    int steps = 0;
    while (!in.atEnd() && steps++ < 600) {
        const uint8_t op = in.byte();
        switch (op % 10) {
        case 0: case 1: case 2: case 3: { // a bootloader word, mostly on the reply identifier
            const uint8_t where = in.byte();
            const quint32 id = kA + (where < 200 ? where % 3 : (where % 33)) - (where == 255 ? 2 : 0);
            const char *word = fuzz::kBootloaderWords[in.byte() % fuzz::kBootloaderWordCount];
            panel->handleMessage(fuzz::wordFrame(id, true, word, int(strlen(word)), in));
            break;
        }
        case 4: { // many acknowledgements at once: runs get to their end
            const int n = in.byte() % 48;
            CANMessage ack = CANMessage::make(kA);
            std::memcpy(ack.data, "FLSHACKM", 8);
            for (int i = 0; i < n; ++i)
                panel->handleMessage(ack);
            break;
        }
        case 5: { // garbage near the panel
            const quint32 id = kA - 1 + in.byte() % 34;
            panel->handleMessage(fuzz::rawFrame(in, id, in.byte() & 1));
            break;
        }
        case 6: // Load: the module's own package, or another module's
            run.fileToChoose = packageFor((op & 0x80) ? (type + 1 + in.byte() % 5) % 6 : type);
            click("_pbLoad");
            run.fileToChoose.clear();
            break;
        case 7:
            click((op & 0x80) ? "_pbReset" : "_pbErase");
            break;
        case 8:
            panel->on_timer_timeout();
            break;
        case 9:
            fuzz::drain();
            break;
        }
    }
    panel.reset();
    fuzz::drain();
    return 0;
}
