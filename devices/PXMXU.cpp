#include "devices/PXMXU.h"

#include "can/Bytes.h"
#include "can/CANControl.h"

#include <cstring>

PXMXU::PXMXU()
    : AnnouncingDevice(DeviceKind::PXMXU)
{
}

void PXMXU::sendToModule(const CANMessage &msg, CANControl *controller) const
{
    if (!controller)
        return;
    if (!can::fitsOnWire(msg.id)) {
        qCDebug(lcDevices) << "converter frame not sent: serial number" << serialNumber
                           << "puts its identifier past the 29-bit range";
        return;
    }
    // Every open channel, like every other frame a record sends: the adapter
    // need not be open on the first channel.
    controller->send(-1, msg);
}

void PXMXU::requestIdentification(CANControl *controller) const
{
    CANMessage msg = CANMessage::make(toModuleId());
    static const char kRequest[8] = {'G', 'E', 'T', 'P', 'X', 'I', 'D', '!'};
    msg.setData(reinterpret_cast<const quint8 *>(kRequest));
    sendToModule(msg, controller);
}

void PXMXU::sendSettings(int canBaudIndex, int rsBaudIndex, CANControl *controller) const
{
    CANMessage msg = CANMessage::make(toModuleId());
    const quint8 bytes[8] = {
        'S', 'T', quint8((unsigned(canBaudIndex) << 4) | unsigned(rsBaudIndex)), 0, 0, 0, 0, 0};
    msg.setData(bytes);
    msg.length = 4;
    msg.setChecksum();
    sendToModule(msg, controller);
}

void PXMXU::handleFrame(const CANMessage &frame)
{
    const quint32 fromModule = fromModuleId();
    if (!can::fitsOnWire(fromModule) || frame.id != fromModule)
        return;

    auto is = [&frame](const char *text, int length) {
        return frame.length == length && std::memcmp(frame.data, text, size_t(length)) == 0;
    };
    if (is("PIDPSTC", 7)) {
        revEIdentified = 1;
        pendingEvent = Identified;
    } else if (is("MKXKBBKA", 8)) {
        pendingEvent = SettingsAccepted;
    } else if (is("FJVDQXTA", 8)) {
        pendingEvent = SettingsRejected;
    }
}
