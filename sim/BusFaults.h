#pragma once

// Error frames on Qt's virtual bus. That bus carries only data and remote frames, so
// the bench reports controller trouble the way the manager's virtual-bus backend reads
// it: a standard-format data frame of 8 bytes with the error state indicator set (no
// frame of classic traffic carries that flag), whose identifier holds the error
// classes and whose bytes are laid out as in a SocketCAN error frame:
//
//   identifier  error classes (kTxTimeout ... kCountersPresent below)
//   data[1]     controller status (kRxOverflow ... kBackToActive)
//   data[2]     kind of protocol violation (kStuffError, ...)
//   data[3]     where in the frame it happened (0: not known)
//   data[6]     transmit error counter
//   data[7]     receive error counter
//
// Qt 5 ties the error state indicator to the CAN FD format: setting it marks the frame
// FD as well, the line on the wire carries both flags ("FE") and every receiver reads
// the frame back as FD. The device that writes these frames must allow FD frames.
//
// The error frames each fault of the bench sends are made here too, with the time
// from the fault's start at which each goes out.

#include <QCanBusFrame>
#include <QVector>
#include <QtGlobal>

namespace sim {
namespace busfaults {

// Error classes, in the identifier.
enum Class : quint32 {
    kTxTimeout = 0x001,
    kLostArbitration = 0x002,
    kControllerProblem = 0x004,
    kProtocolViolation = 0x008,
    kTransceiver = 0x010,
    kNoAcknowledge = 0x020,
    kBusOff = 0x040,
    kBusError = 0x080,
    kRestarted = 0x100,
    kCountersPresent = 0x200,
};

// Controller status, data[1].
enum ControllerStatus : quint8 {
    kRxOverflow = 0x01,
    kTxOverflow = 0x02,
    kRxWarning = 0x04,
    kTxWarning = 0x08,
    kRxPassive = 0x10,
    kTxPassive = 0x20,
    kBackToActive = 0x40,
};

// Protocol violation, data[2].
constexpr quint8 kStuffError = 0x08;

// Transmit error counter levels at which a controller turns error warning and error
// passive.
constexpr int kWarningLevel = 96;
constexpr int kPassiveLevel = 128;

struct ErrorReport
{
    quint32 classes = 0;
    quint8 controller = 0;
    quint8 violation = 0;
    quint8 location = 0;
    quint8 txErrors = 0;
    quint8 rxErrors = 0;
};

// The frame that carries a report.
QCanBusFrame errorFrame(const ErrorReport &report);

struct TimedReport
{
    qint64 atMs; // after the fault starts
    ErrorReport report;
};

// A burst of `count` bit-stuffing errors spread evenly over `spreadMs` (the first at
// once): the transmit error counter rises by 8 a frame up to 255, passing the warning
// and passive levels; one second after the last the controller is error active again
// with both counters at 0.
QVector<TimedReport> errorBurst(int count, int spreadMs);
// The controller went bus-off: transmit error counter 255.
ErrorReport busOff();
// `count` receive overflows spread evenly over `spreadMs`.
QVector<TimedReport> lostFrames(int count, int spreadMs);

} // namespace busfaults
} // namespace sim
