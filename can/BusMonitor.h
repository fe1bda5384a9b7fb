#pragma once

// What the bus is doing, beside the frames themselves: frames per second each way,
// the load, error frames, frames lost, the adapter's bus state with a timeline of its
// changes, and the last error the controller reported. The controller's worker feeds
// it; the window reads a snapshot a few times a second.

#include "can/BusLoad.h"
#include "pcan/Backend.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVector>

class CANMessage;

namespace can {

// One change of the bus state, `atMs` on the controller's clock.
struct BusStateChange
{
    pcan::BusState state = pcan::BusState::Unknown;
    qint64 atMs = 0;
    bool recovered = false; // back to active after a bus-off
};

// An error the controller reported while the bus was in use.
struct BusError
{
    QString statusName; // as the controller names it, e.g. "ILLHW"
    qint64 atMs = -1;   // -1: none yet
    QString plainLine;
};

// Identifier key of the per-identifier counts: the identifier, with bit 31 set for
// the extended format.
inline quint32 identifierKey(quint32 id, bool extended)
{
    return id | (extended ? 0x80000000u : 0u);
}

struct BusSnapshot
{
    qint64 atMs = 0;
    quint32 bitRate = 0; // 0: no bus open
    quint64 received = 0;
    quint64 sent = 0;
    double receivedPerSecond = 0;
    double sentPerSecond = 0;
    double loadPercent = 0;
    quint64 errorFrames = 0;
    quint64 receiveLost = 0;    // the adapter's receive queue overflowed
    quint64 transmitDropped = 0; // frames that never left: queue overflow, write errors
    quint64 transmitPaced = 0;   // writes held back until the driver had room
    bool stateReported = false;
    pcan::BusState state = pcan::BusState::Unknown;
    qint64 stateSinceMs = 0;
    int transmitErrorCounter = -1;
    int receiveErrorCounter = -1;
    QVector<BusStateChange> timeline; // oldest first
    QHash<quint32, quint64> framesPerIdentifier; // received, by identifierKey
    BusError lastError;
    // Whether error frames, received frames lost or frames not sent grew within the
    // last second.
    bool recentErrorFrames = false;
    bool recentLoss = false;
    bool recentTransmitLoss = false;
    bool recentNoAcknowledge = false;
};

// What a snapshot says is wrong, in one plain line; empty when nothing is.
QString plainLine(const BusSnapshot &snapshot);
// One plain line for an error the controller reports by status name.
QString plainLineForStatus(const QString &statusName);
// "active", "warning", "passive", "bus-off" or "not reported by this adapter".
QString stateName(pcan::BusState state);

class BusMonitor
{
public:
    static constexpr int kTimelineLimit = 200;

    BusMonitor();

    // A bus opened (or closed, bitRate 0) at `nowMs`: counts start again. The last
    // error, the state and its timeline are kept: they explain why the previous bus
    // went away, and a bus opened again after a bus-off is entered as recovered.
    void reset(quint32 bitRate, qint64 nowMs);

    void received(const CANMessage &message, qint64 nowMs);
    void sent(const CANMessage &message, qint64 nowMs);
    void transmitDropped(qint64 nowMs, int frames = 1);
    // The adapter's latest figures. Its counters only grow while the bus is open; a
    // smaller figure (a counter that wrapped, or a reopened channel) counts as a new
    // start, never as a negative step.
    void updateHealth(const pcan::BusHealth &health, qint64 nowMs);
    void reportError(const QString &statusName, qint64 nowMs);

    BusSnapshot snapshot(qint64 nowMs) const;

private:
    void enterState(pcan::BusState state, qint64 nowMs);
    static quint64 grown(quint64 now, quint64 before);

    mutable QMutex m_mutex;
    BusLoad m_receiveLoad;
    BusLoad m_sendLoad;
    BusSnapshot m_state;            // the counters; rates are filled in by snapshot
    pcan::BusHealth m_lastHealth;   // the adapter's figures at the last update
    qint64 m_lastErrorGrowthMs = -1;
    qint64 m_lastLossMs = -1;
    qint64 m_lastTransmitLossMs = -1;
    qint64 m_lastNoAcknowledgeMs = -1;
};

} // namespace can
