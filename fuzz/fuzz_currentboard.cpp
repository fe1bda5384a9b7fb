// The current board panel's reply handling. The first bytes give the record its
// serial number, data identifier and adapter; the steps then hand the panel the
// board's replies (with good or bad check bytes), data and status frames, its
// flash-mode notice and garbage, press its buttons (every box is answered No or
// closed) and detach and reattach the record.

#include "FuzzSupport.h"

#include "can/CANControl.h"
#include "devices/CurrentBoard.h"
#include "panels/CurrentBoardWidget.h"

#include <QDoubleSpinBox>
#include <QPushButton>

#include <cstring>
#include <memory>

namespace {

const char *const kReplies[] = {"CUR", "ACK", "ACKS550", "BUS", "BS2", "CAND", "K", "KS550"};

CANMessage reply(quint32 id, const char *word, fuzz::Reader &in, bool goodCheck)
{
    CANMessage m = fuzz::wordFrame(id, id > 0x7FF, word, int(strlen(word)), in);
    m.setChecksum();
    if (!goodCheck)
        m.data[7] = quint8(~m.data[7]);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::init(); // on the scripted bus
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CANControl *controller = new CANControl; // never started: frames stay queued
    fuzz::init();
    fuzz::Reader in(data, size);

    auto record = std::make_unique<CurrentBoard>();
    const quint32 serial = in.u32();
    // Mostly serial numbers whose identifiers fit in 29 bits, sometimes any.
    record->serialNumber = (in.byte() & 1) ? serial % 100000u : serial;
    record->discoveryId = 0x1E0000;
    auto panel = std::make_unique<CurrentBoardWidget>(controller, quint16(in.u16()));
    panel->setDevice(record.get());

    int steps = 0;
    while (!in.atEnd() && steps++ < 500) {
        const uint8_t op = in.byte();
        switch (op % 10) {
        case 0: case 1: case 2: { // a reply from the board
            const char *word = kReplies[in.byte() % 8];
            panel->handleMessage(reply(record->deviceToHostId(), word, in, (op & 0x80) == 0));
            break;
        }
        case 3: case 4: { // data and status frames
            static const int offsets[] = {0, 1, 4, 2, 3};
            const quint32 id = record->canId + quint32(offsets[in.byte() % 5]);
            panel->handleMessage(fuzz::rawFrame(in, id, id > 0x7FF));
            break;
        }
        case 5: // the bootloader's notice, or garbage on the board's identifiers
            if (op & 0x80) {
                CANMessage m = CANMessage::make(record->bootloaderRequestId() + 1);
                panel->handleMessage(m);
            } else {
                const quint32 id = record->deviceToHostId() + in.byte() % 4 - 1;
                panel->handleMessage(fuzz::rawFrame(in, id, true));
            }
            break;
        case 6: { // the user presses a button; boxes are closed unanswered
            static const char *const buttons[] = {"_pbSendConfig", "_pbZero", "_pbSendFilter", "_pbFlash"};
            if (auto *b = panel->findChild<QPushButton *>(QLatin1String(buttons[in.byte() % 4])))
                b->click();
            break;
        }
        case 7: { // the user types into a spin box
            const auto boxes = panel->findChildren<QDoubleSpinBox *>();
            if (!boxes.isEmpty())
                boxes.at(in.byte() % boxes.size())->setValue(double(qint16(in.u16())) / 64.0);
            break;
        }
        case 8: // the window detaches the panel, the record changes, it comes back
            panel->setDevice(nullptr);
            if (op & 0x80) {
                record->serialNumber = in.u32();
                record->canId = quint16(in.u16() & 0x7FF);
            }
            panel->setDevice(record.get());
            break;
        case 9:
            fuzz::drain();
            break;
        }
    }
    panel->setDevice(nullptr);
    panel.reset();
    record.reset();
    fuzz::drain();
    return 0;
}
