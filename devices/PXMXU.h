#pragma once

// Record of a serial-to-CAN converter, with the Rev E identification and settings exchange.

#include "devices/AnnouncingDevice.h"

class CANMessage;

class PXMXU : public AnnouncingDevice
{
public:
    enum Event : qint32 {
        NoEvent = 0,
        Identified = 1,
        SettingsAccepted = 2,
        SettingsRejected = 3,
    };

    PXMXU();

    // Asks the converter whether it is a Rev E model ("GETPXID!").
    void requestIdentification(CANControl *controller) const;
    // Sends the CAN bit-rate and RS232 baud indices ("ST").
    void sendSettings(int canBaudIndex, int rsBaudIndex, CANControl *controller) const;
    // Notes the converter's answers to the two requests above in revEIdentified
    // and pendingEvent.
    void handleFrame(const CANMessage &frame);

    qint32 revEIdentified = 0;
    qint32 pendingEvent = NoEvent;

private:
    void sendToModule(const CANMessage &msg, CANControl *controller) const;
};
