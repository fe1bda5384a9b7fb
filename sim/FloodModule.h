#pragma once

// A node that floods the bus: 8-byte data frames on one identifier at a fixed rate,
// carrying their sequence number (little-endian), to load the bus and the manager's
// receive path. Not a Pavex module; it answers nothing.

#include "SimModule.h"

#include <functional>

namespace sim {

class FloodModule : public SimModule
{
    Q_OBJECT

public:
    static constexpr int kMinRate = 1;
    static constexpr int kMaxRate = 20000;
    // Where pavex-sim's --fill-bus node sends: no module of the bench uses it.
    static constexpr quint32 kFillerId = 0x7F0;

    // `id` above 0x7FF goes in the extended format.
    FloodModule(quint32 id, int framesPerSecond, QObject *parent = nullptr);

    quint32 frameId() const { return m_id; }
    int framesPerSecond() const { return m_rate; }

    // Makes this node a filler: the rate is then what the whole bus carries, and the
    // node sends only what the others (counted by `othersSent`, frames written so
    // far) leave short of it, so a full bus stays full whatever the modules send.
    void setTopUp(std::function<quint64()> othersSent);
    bool isFiller() const { return bool(m_othersSent); }

    QString summary() const override;

protected:
    void onFrame(const Frame &frame, qint64 nowMs) override;
    void onTick(qint64 nowMs) override;
    void onApplicationStart(qint64 nowMs) override;

private:
    void restartCount(qint64 nowMs);

    quint32 m_id;
    int m_rate;
    // The count runs from a start time: the frames due by now follow from the clock,
    // so a late or coarse tick sends what it missed and the mean rate stays exact.
    qint64 m_startMs = 0;
    qint64 m_lastTickMs = -1;
    qint64 m_scheduled = 0;
    quint64 m_sequence = 0;
    std::function<quint64()> m_othersSent;
    quint64 m_othersAtStart = 0;
};

} // namespace sim
