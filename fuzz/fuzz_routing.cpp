// The main window's routing fed arbitrary frame sequences. The input is read as a
// list of steps; some steps are well-formed discovery replies (with this window's
// session keys), announcements and bootloader greetings, so that records, panels
// and flash tabs exist, and the rest is garbage aimed at them or at anything.

#include "FlashWords.h"
#include "FuzzSupport.h"

#include "app/Manager.h"
#include "support/WindowFrames.h"
#include "devices/CurrentBoard.h"
#include "devices/Device.h"
#include "firmware/FlashWidget.h"

#include <QTabWidget>
#include <QVector>

#include <cstring>
#include <memory>

namespace {

struct Session
{
    Manager *window;
    QVector<quint32> targets; // identifiers something answers on

    quint16 key(int family) const { return window->sessionKey(family); }

    void deliver(const CANMessage &msg) { pavex::test::deliverToWindow(*window, msg); }
};

using pavex::test::bytesFrame;
using pavex::test::hiByte;
using pavex::test::loByte;

void step(Session &s, fuzz::Reader &in)
{
    const uint8_t op = in.byte();
    switch (op % 12) {
    case 0: { // pressure module reply: canId, config, version, serial, key
        const int canId = in.u16() & 0x7FF, config = in.byte(), version = in.byte(), serial = in.u16();
        s.deliver(bytesFrame(0x006, {hiByte(canId), loByte(canId), config, version, hiByte(serial), loByte(serial),
                                     hiByte(s.key(0)), loByte(s.key(0))}));
        s.targets << quint32(canId);
        break;
    }
    case 1: { // temperature module reply
        const int canId = in.u16() & 0x7FF, mode = in.byte(), version = in.byte(), serial = in.u16();
        s.deliver(bytesFrame(0x008, {hiByte(canId), loByte(canId), mode, version, hiByte(serial), loByte(serial),
                                     hiByte(s.key(1)), loByte(s.key(1))}));
        s.targets << quint32(canId);
        break;
    }
    case 2: { // IMU reply
        const int canId = in.u16() & 0x7FF, config = in.byte(), serial = in.u16(), version = in.byte();
        s.deliver(bytesFrame(0x007, {hiByte(canId), loByte(canId), config, hiByte(serial), loByte(serial), version,
                                     hiByte(s.key(2)), loByte(s.key(2))}));
        s.targets << quint32(canId);
        break;
    }
    case 3: { // IMU configuration, either part
        const int part = in.byte() & 1, serial = in.u16(), a = in.byte(), b = in.byte();
        if (part == 0)
            s.deliver(bytesFrame(0x014, {0, a, b, hiByte(serial), loByte(serial), 0, hiByte(s.key(2)), loByte(s.key(2))}));
        else
            s.deliver(bytesFrame(0x014, {1, a, b, 0, hiByte(serial), loByte(serial), hiByte(s.key(2)), loByte(s.key(2))}));
        break;
    }
    case 4: { // an announcement with a good check byte on the family's identifier
        static const char *const signatures[] = {"CUR", "KOL", "PMX", "PCI", "C7A", "COOLBRO"};
        static const quint32 bases[] = {0x1E0000, 0x101000, 0x201000, 0x301000, 0x401000, 0x012};
        const int kind = in.byte() % 6;
        const quint32 serial = in.byte() % 64;
        CANMessage m;
        if (kind == 5) {
            m = CANMessage::make(0x012);
            for (int i = 0; i < 7; ++i)
                m.data[i] = quint8(signatures[5][i]);
        } else {
            m = CANMessage::make(kind == 0 ? bases[0] + in.u16() : bases[kind] + 2 * serial);
            for (int i = 0; i < 3; ++i)
                m.data[i] = quint8(signatures[kind][i]);
            for (int i = 0; i < 4; ++i)
                m.data[3 + i] = quint8(serial >> (8 * i));
        }
        m.setChecksum();
        s.deliver(m);
        s.targets << m.id << m.id + 1;
        for (Device *d : s.window->devices()) {
            if (auto *board = dynamic_cast<CurrentBoard *>(d))
                s.targets << board->deviceToHostId() << board->bootloaderRequestId();
        }
        break;
    }
    case 5: { // a bootloader's greeting
        static const quint32 codes[] = {0x43555242, 0x53353530, 0x4B4F4C4C, 0x504D5855, 0x50584349, 0x43374144};
        static const char *const states[] = {"NEWD", "OLDD", "FAIL", "XXXX"};
        const quint32 a = 0x1F000000 + (quint32(in.u16()) << 4);
        const quint32 code = codes[in.byte() % 6];
        const char *state = states[in.byte() % 4];
        CANMessage m = CANMessage::make(a);
        for (int i = 0; i < 4; ++i) {
            m.data[i] = quint8(code >> (8 * i));
            m.data[4 + i] = quint8(state[i]);
        }
        s.deliver(m);
        s.targets << a;
        break;
    }
    case 6: { // a bootloader word on a target
        if (s.targets.isEmpty())
            break;
        const quint32 base = s.targets.at(in.byte() % s.targets.size());
        const quint32 id = base + (in.byte() % 34) - 1;
        const char *word = fuzz::kBootloaderWords[in.byte() % fuzz::kBootloaderWordCount];
        s.deliver(fuzz::wordFrame(id, id > 0x7FF, word, int(strlen(word)), in));
        break;
    }
    case 7: case 8: { // garbage aimed near something that answers
        if (s.targets.isEmpty())
            break;
        const quint32 base = s.targets.at(in.byte() % s.targets.size());
        const quint32 id = base + (in.byte() % 34) - 1;
        s.deliver(fuzz::rawFrame(in, id, id > 0x7FF));
        break;
    }
    case 9: { // garbage anywhere
        const quint32 id = in.u32();
        s.deliver(fuzz::rawFrame(in, id, id & 0x80000000u));
        break;
    }
    case 10: { // time passes for one record or flash tab: the sweep removes it
        const int which = in.byte();
        const auto devices = s.window->devices();
        if (!devices.isEmpty())
            devices.at(which % devices.size())->setLastSeen(-100.0);
        QMetaObject::invokeMethod(s.window, "onTimeoutTimer", Qt::DirectConnection);
        const auto flash = s.window->flashPanels();
        if (!flash.isEmpty() && (which & 0x80))
            emit flash.at(which % flash.size())->timedout();
        break;
    }
    case 11: { // the user closes a tab, or events run
        auto *tabs = s.window->findChild<QTabWidget *>(QStringLiteral("_tabs"));
        const int index = in.byte();
        if (tabs && tabs->count() > 1 && (index & 1))
            emit tabs->tabCloseRequested(1 + (index >> 1) % (tabs->count() - 1));
        else
            fuzz::drain();
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::init(); // on the scripted bus
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto window = std::make_unique<Manager>();
    Session s{window.get(), {}};
    fuzz::Reader in(data, size);
    int steps = 0;
    while (!in.atEnd() && steps++ < 400)
        step(s, in);
    fuzz::drain();
    window.reset();
    fuzz::drain();
    return 0;
}
