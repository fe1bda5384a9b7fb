/*
 * Exposes the library's calls by forwarding each one to a single process-wide backend. `backend()`
 * creates that backend as a `QtCanBusBackend` on first use, and `setBackend` can replace it.
 * `Backend`'s public methods map a channel handle to an index from 0 to 15 through `kUsbBus`, and
 * they reject unknown handles before calling the index-based hooks. The backend pointer and the
 * virtual-bus address share `g_backendMutex`.
 */
#include "pcan/PcanBasic.h"

#include "pcan/Backend.h"
#include "pcan/QtCanBusBackend.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

namespace pcan {

namespace {
QMutex g_backendMutex;
// Callers keep their own `shared_ptr` copy, so a backend swapped out by `setBackend` lives on
// until its last caller lets it go.
std::shared_ptr<Backend> g_backend;
// Guarded by g_backendMutex.
QString g_virtualBusHost = QStringLiteral("127.0.0.1");
// Only a backend that `backend()` creates after `setDefaultVirtualBus` picks up a changed address.
quint16 g_virtualBusPort = QtCanBusBackend::kDefaultVirtualBusPort;
} // namespace

// Ids only count upwards and are never handed out again, so removing an old id cannot drop a later
// listener.
int Backend::addReceiveListener(std::function<void()> listener)
{
    QMutexLocker lock(&m_listenerMutex);
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void Backend::removeReceiveListener(int id)
{
    QMutexLocker lock(&m_listenerMutex);
    m_listeners.erase(id);
}

// `QtCanBusBackend` calls this from its I/O thread, so the listeners run on that thread.
void Backend::notifyReceived()
{
    // Held while calling, so a listener being removed is never called afterwards.
    QMutexLocker lock(&m_listenerMutex);
    for (auto &entry : m_listeners)
        entry.second();
}

// Each handle-taking call works the same way: a handle not in `kUsbBus` gets `kIllegalHardware`
// and never reaches the backend hook.
Status Backend::initialize(Handle channel, quint16 btr0btr1)
{
    const int index = channelIndexOf(channel);
    return index < 0 ? kIllegalHardware : openChannel(index, btr0btr1);
}

Status Backend::uninitialize(Handle channel)
{
    const int index = channelIndexOf(channel);
    return index < 0 ? kIllegalHardware : closeChannel(index);
}

Status Backend::status(Handle channel)
{
    const int index = channelIndexOf(channel);
    return index < 0 ? kIllegalHardware : channelStatus(index);
}

Status Backend::read(Handle channel, Msg *message)
{
    const int index = channelIndexOf(channel);
    return index < 0 ? kIllegalHardware : readFrom(index, message);
}

Status Backend::write(Handle channel, const Msg &message)
{
    const int index = channelIndexOf(channel);
    if (index < 0)
        return kIllegalHardware;
    // Refused before anything about the channel is looked at, instead of sending a
    // mangled identifier.
    if (!fitsOnTheWire(message))
        return kIllegalParamValue;
    return writeTo(index, message);
}

// Cleared before the handle check, so an unknown handle still leaves 0 in the output.
Status Backend::channelCondition(Handle channel, quint32 *condition)
{
    *condition = 0;
    const int index = channelIndexOf(channel);
    return index < 0 ? kIllegalHardware : conditionOf(index, condition);
}

Status Backend::health(Handle channel, BusHealth *health)
{
    *health = BusHealth{};
    const int index = channelIndexOf(channel);
    return index < 0 ? kIllegalHardware : healthOf(index, health);
}

Status Backend::channelInfo(Handle channel, ChannelInfo *info)
{
    *info = ChannelInfo{};
    const int index = channelIndexOf(channel);
    return index < 0 ? kIllegalHardware : infoOf(index, info);
}

// The default answer depends only on the condition: `kOk` when the `kChannelAvailable` bit is set,
// otherwise `kIllegalHardware`.
Status Backend::infoOf(int channel, ChannelInfo *)
{
    quint32 condition = 0;
    const Status s = conditionOf(channel, &condition);
    if (s != kOk)
        return s;
    return (condition & kChannelAvailable) ? kOk : kIllegalHardware;
}

// A bad bus state wins over error frames. For example, Warning gives `kBusHeavy`, while Active
// with error frames in the last second gives `kBusLight`.
Status statusOfBusState(BusState state, bool recentErrorFrames)
{
    switch (state) {
    case BusState::BusOff: return kBusOff;
    case BusState::Passive: return kBusPassive;
    case BusState::Warning: return kBusHeavy;
    case BusState::Active:
    case BusState::Unknown: break;
    }
    return recentErrorFrames ? kBusLight : kOk;
}

// The cleanup routine is registered only when an application object exists, so a backend created
// before one gets no teardown hook.
std::shared_ptr<Backend> backend()
{
    QMutexLocker lock(&g_backendMutex);
    if (!g_backend) {
        g_backend = std::make_shared<QtCanBusBackend>(g_virtualBusHost, g_virtualBusPort);
        // Its I/O thread and devices must go before the application object does.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { setBackend(nullptr); });
    }
    return g_backend;
}

void setDefaultVirtualBus(const QString &host, quint16 port)
{
    QMutexLocker lock(&g_backendMutex);
    g_virtualBusHost = host;
    g_virtualBusPort = port;
}

// Passing `nullptr` clears the backend, and the next `backend()` call then builds a fresh one.
std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> b)
{
    QMutexLocker lock(&g_backendMutex);
    std::shared_ptr<Backend> previous = std::move(g_backend);
    g_backend = std::move(b);
    return previous;
}

// Only these four codes are known; any other value gives 0, which `openChannel` refuses with
// `kIllegalParamValue`.
int bitRateOf(quint16 btr0btr1)
{
    switch (btr0btr1) {
    case kBaud1M: return 1000000;
    case kBaud500K: return 500000;
    case kBaud250K: return 250000;
    case kBaud125K: return 125000;
    default: return 0;
    }
}

// For example, a standard frame with ID 0x800 fails, while an extended frame with ID 0x800 passes.
// `LEN` 9, or the status bit 0x80 in `MSGTYPE`, also fails.
bool fitsOnTheWire(const Msg &message)
{
    const bool extended = message.MSGTYPE & kMessageExtended;
    return message.LEN <= 8 && message.ID <= (extended ? 0x1FFFFFFFu : 0x7FFu)
        && !(message.MSGTYPE & ~quint8(kMessageExtended | kMessageRemote));
}

// For example, handle 0x509 gives index 8.
int channelIndexOf(Handle handle)
{
    for (int i = 0; i < 16; ++i) {
        if (kUsbBus[i] == handle)
            return i;
    }
    return -1;
}

// The hardware type, I/O port and interrupt arguments are ignored.
Status CAN_Initialize(Handle channel, quint16 btr0btr1, quint8, quint32, quint16)
{
    return backend()->initialize(channel, btr0btr1);
}

Status CAN_Uninitialize(Handle channel)
{
    return backend()->uninitialize(channel);
}

Status CAN_GetStatus(Handle channel)
{
    return backend()->status(channel);
}

Status CAN_Read(Handle channel, Msg *message, void *)
{
    if (!message)
        return kIllegalParamValue;
    return backend()->read(channel, message);
}

Status CAN_Write(Handle channel, Msg *message)
{
    if (!message)
        return kIllegalParamValue;
    return backend()->write(channel, *message);
}

Status CAN_GetValue(Handle channel, quint8 parameter, void *buffer, quint32 bufferLength)
{
    // Only the channel condition is answered, and the buffer must hold at least 4 bytes.
    if (parameter != kParamChannelCondition)
        return kIllegalParamType;
    if (!buffer || bufferLength < sizeof(quint32))
        return kIllegalParamValue;
    quint32 condition = 0;
    const Status s = backend()->channelCondition(channel, &condition);
    // Like the vendor's library, the buffer is not to be trusted after a failure.
    *static_cast<quint32 *>(buffer) = condition;
    return s;
}

} // namespace pcan
