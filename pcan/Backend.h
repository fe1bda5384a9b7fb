#pragma once

// What sits behind the bus library calls. Every call may come from the GUI
// thread and the controller's worker thread at the same time, also on the same
// handle (a channel is closed while the worker is inside a read): implementations
// guard their own state.

#include "pcan/PcanBasic.h"

#include <QMutex>

#include <functional>
#include <map>
#include <memory>

namespace pcan {

// The bit rate a BTR0/BTR1 code stands for, or 0 for a code no backend opens with.
int bitRateOf(quint16 btr0btr1);

// Whether a record is a frame the wire can carry: at most 8 data bytes, an
// identifier within its format's 11 or 29 bits, no type bits beyond extended and
// remote. Every backend refuses the rest with kIllegalParamValue, so a frame the
// scripted bus takes in a test is one the real bus takes too.
bool fitsOnTheWire(const Msg &message);

class Backend
{
public:
    virtual ~Backend() = default;

    virtual Status initialize(Handle channel, quint16 btr0btr1) = 0;
    virtual Status uninitialize(Handle channel) = 0;
    virtual Status status(Handle channel) = 0;
    virtual Status read(Handle channel, Msg *message) = 0;
    virtual Status write(Handle channel, const Msg &message) = 0;
    virtual Status channelCondition(Handle channel, quint32 *condition) = 0;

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
    QMutex m_listenerMutex;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 1;
};

// The backend the calls go to. Until one is installed, the first call installs
// the Qt SerialBus backend.
std::shared_ptr<Backend> backend();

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
