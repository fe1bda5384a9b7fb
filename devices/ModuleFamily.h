#pragma once

// The facts of every module family in one table: what the window shows, where a
// family answers discovery or announces itself, and what its firmware packages and
// bootloaders are called. Adding a family is one row here plus its record's file pair.

#include "devices/Device.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

class CANMessage;

struct ModuleFamily
{
    // The table's measuring rows give the fields up to tabTitle in this order.
    DeviceKind kind = DeviceKind::None;
    // What the window calls it: the tab title before the serial number for
    // the measuring modules ("Baro8: 1201").
    const char *displayName = "";

    // Measuring modules answer the window's discovery request with a reply on an
    // identifier of their family (0 for the others).
    quint32 discoveryRequestId = 0;
    const char *discoveryRequest = nullptr; // six letters, the session key follows
    quint32 discoveryReplyId = 0;
    const char *discoveryReplyWord = nullptr; // a reply known by its text (and check byte)
    // What the window says of a measuring module in the window's context: the title
    // and text of its box for a module too old for this program, and its tab's title
    // with %1 for the serial number.
    const char *incompatibleTitle = nullptr;
    const char *incompatibleText = nullptr;
    const char *tabTitle = nullptr;

    // Announcing modules send these three letters, a little-endian serial number
    // and a check byte on an extended identifier, and talk on base + 2 x serial
    // (from the module) and the identifier after it (to the module).
    const char *announcement = nullptr;
    quint32 announcementBase = 0;

    // Firmware: the package's device code (four letters as one number, the first in
    // the top byte; packages and bootloader hellos carry it little-endian) and the
    // number the flash panel knows the module type by (1 to 6; 0 without a
    // bootloader of its own).
    quint32 firmwareCode = 0;
    int firmwareType = 0;
    const char *firmwareName = nullptr;

    // The window's firmware prompt for an announcing module without a panel: its
    // title, its text with %1 for the serial number (translated in the window's
    // context), and the line the window logs on each announcement.
    const char *promptTitle = nullptr;
    const char *promptText = nullptr;
    const char *announcementLog = nullptr;
};

namespace families {

// Every row, measuring modules first, then the announcing ones, then the
// firmware-only variants (the S550 adapter is a current board).
const QVector<ModuleFamily> &all();

// The row of a kind (its first one for the current board); null for None.
const ModuleFamily *byKind(DeviceKind kind);
// The row whose package and bootloader device code this is; null when unknown.
const ModuleFamily *byFirmwareCode(quint32 code);
// The row of a flash panel's module type (1 to 6); null when unknown.
const ModuleFamily *byFirmwareType(int type);
// The announcing family whose three letters an extended frame starts with, when
// its check byte is right; null otherwise.
const ModuleFamily *byAnnouncement(const CANMessage &frame);

// The serial number an announcement carries (bytes 3 to 6, little-endian).
quint32 announcedSerial(const CANMessage &frame);

// What the window calls a kind ("Baro8"), "?" for none; and a module, the kind
// and its serial number ("IMU 2301").
QString kindName(DeviceKind kind);
QString moduleName(const Device &device);

// A discovery request: the family's six letters and the session key, big-endian.
CANMessage discoveryRequest(const ModuleFamily &family, quint16 sessionKey);

// The session key a discovery reply carries in its last two bytes.
quint16 replyKey(const CANMessage &frame);

} // namespace families
