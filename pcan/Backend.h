#pragma once

// What sits behind the bus library calls. Every call may come from the GUI
// thread and the controller's worker thread at the same time, also on the same
// handle (a channel is closed while the worker is inside a read): implementations
// guard their own state.

#include "pcan/PcanBasic.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace pcan {

// The bit rate a BTR0/BTR1 code stands for, or 0 for a code no backend opens with.
int bitRateOf(quint16 btr0btr1);

// Whether a record is a frame the wire can carry: at most 8 data bytes, an
// identifier within its format's 11 or 29 bits, no type bits beyond extended and
// remote.
bool fitsOnTheWire(const Msg &message);

// The bus as the adapter sees it, by the fault-confinement states of CAN.
enum class BusState {
    Unknown, // not reported by this adapter
    Active,  // error counters below the warning limit
    Warning, // a counter at or past 96
    Passive, // a counter at or past 128: the node no longer signals errors actively
    BusOff,  // past 255: the node has left the bus
};

// What a backend knows of a channel's health beyond its frames. Counts run from the
// channel's opening and only grow (readers take differences, so a wrap reads as a
// small step, never as a negative one).
struct BusHealth
{
    BusState state = BusState::Unknown;
    int transmitErrorCounter = -1; // -1: not reported
    int receiveErrorCounter = -1;
    quint64 errorFrames = 0;   // error frames received
    quint64 receiveLost = 0;   // frames dropped because the receive queue was full
    quint64 transmitPaced = 0; // writes held back because the driver was full
    quint64 noAcknowledge = 0; // error frames that say no other node acknowledged
    // Every state the bus entered, so a reader that looks a few times a second
    // misses none: the last kRecentStates of them, oldest first, and how many there
    // were in all.
    static constexpr int kRecentStates = 16;
    BusState recentStates[kRecentStates] = {};
    quint64 stateChanges = 0;

    // Enters `next` if it differs from the present state.
    void enterState(BusState next)
    {
        if (next == state)
            return;
        state = next;
        recentStates[stateChanges % kRecentStates] = next;
        ++stateChanges;
    }
    // The n-th state entered, counting from 0; n must be among the last kRecentStates.
    BusState enteredState(quint64 n) const { return recentStates[n % kRecentStates]; }
};

// What a backend knows of the interface behind a channel.
struct ChannelInfo
{
    // Who decides the bit rate the channel runs at.
    enum class BitRateSource {
        Opening, // the rate the channel is opened with (PEAK adapters, the scripted bus)
        System,  // the system's own setting, which opening leaves as it is (SocketCAN: ip link)
        None,    // no wire and no rate (Qt's virtual bus, a vcan interface)
    };

    QString plugin;        // "peakcan", "socketcan", "virtualcan", "scripted"; empty when not told
    QString interfaceName; // "can0", "usb0", "tcp://127.0.0.1:35468/can0"
    QString description;
    BitRateSource bitRateSource = BitRateSource::Opening;
    // With BitRateSource::System: the interface's rate in bit/s as the system reports it
    // now; 0 when it could not be read.
    int systemBitRate = 0;
};

// The status code a bus state is reported with by CAN_GetStatus and, for a bus-off,
// by CAN_Read: warning limit = bus-heavy, error passive = bus-passive, bus-off, and
// bus-light for an active bus that carried error frames lately. 0 for a good bus or
// an unknown state.
Status statusOfBusState(BusState state, bool recentErrorFrames);

class Backend
{
public:
    virtual ~Backend() = default;

    // The calls, on a channel handle. What every backend refuses alike is refused
    // here, before the backend is asked: a handle that names no channel with
    // kIllegalHardware, and a frame the wire cannot carry with kIllegalParamValue,
    // so a frame the scripted bus takes in a test is one the real bus takes too.
    Status initialize(Handle channel, quint16 btr0btr1);
    Status uninitialize(Handle channel);
    Status status(Handle channel);
    Status read(Handle channel, Msg *message);
    Status write(Handle channel, const Msg &message);
    // The condition is 0 unless the backend answers with another.
    Status channelCondition(Handle channel, quint32 *condition);
    // The channel's health; kInitialize when it is not open. An adapter that reports
    // no state leaves BusState::Unknown and the error counters at -1.
    Status health(Handle channel, BusHealth *health);
    // The interface listed as this channel at the last look (the last channel condition
    // sweep, the window's Refresh), open or not, without looking again;
    // kIllegalHardware when nothing is listed there.
    Status channelInfo(Handle channel, ChannelInfo *info);

    // A reader that waits between polls registers here to be woken as soon as
    // there is something to read (frames, or a fault the next read reports),
    // instead of sleeping out its poll interval. The listener runs on whichever
    // thread received, with none of the backend's channel locks held, so it must
    // not call back into the backend. Once removeReceiveListener returns, the
    // listener is never called again.
    int addReceiveListener(std::function<void()> listener);
    void removeReceiveListener(int id);

protected:
    // Call with no channel lock held.
    void notifyReceived();

private:
    // What a backend does for each call, given the channel index 0..15. A bit-rate
    // code bitRateOf does not know is refused in openChannel (kIllegalParamValue),
    // where the scripted bus still counts the attempt.
    virtual Status openChannel(int channel, quint16 btr0btr1) = 0;
    virtual Status closeChannel(int channel) = 0;
    virtual Status channelStatus(int channel) = 0;
    virtual Status readFrom(int channel, Msg *message) = 0;
    virtual Status writeTo(int channel, const Msg &message) = 0;
    virtual Status conditionOf(int channel, quint32 *condition) = 0;
    virtual Status healthOf(int channel, BusHealth *health) = 0;
    // Unless a backend says more: a channel its condition lists as available, and
    // nothing known of it.
    virtual Status infoOf(int channel, ChannelInfo *info);

    QMutex m_listenerMutex;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 1;
};

// The backend the calls go to. Until one is installed, the first call installs
// the Qt SerialBus backend.
std::shared_ptr<Backend> backend();

// Where the Qt SerialBus backend that backend() installs looks for Qt's virtual bus
// (127.0.0.1:35468 unless set). Set it before the first bus call: a backend made
// already keeps its address.
void setDefaultVirtualBus(const QString &host, quint16 port);

// Installs `b` (null restores the default on next use) and returns the previous one.
std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> b);

// Installs a backend for the lifetime of the guard, then puts the old one back.
class ScopedBackend
{
public:
    explicit ScopedBackend(std::shared_ptr<Backend> b) : m_previous(setBackend(std::move(b))) {}
    ~ScopedBackend() { setBackend(m_previous); }
    ScopedBackend(const ScopedBackend &) = delete;
    ScopedBackend &operator=(const ScopedBackend &) = delete;

private:
    std::shared_ptr<Backend> m_previous;
};

} // namespace pcan
