#pragma once

// A node that floods the bus: 8-byte data frames on one identifier at a fixed rate,
// carrying their sequence number (little-endian), to load the bus and the manager's
// receive path. Not a Pavex module; it answers nothing.

#include "SimModule.h"

namespace sim {

class FloodModule : public SimModule
{
    Q_OBJECT

public:
    static constexpr int kMinRate = 1;
    static constexpr int kMaxRate = 20000;

    // `id` above 0x7FF goes in the extended format.
    FloodModule(quint32 id, int framesPerSecond, QObject *parent = nullptr);

    quint32 frameId() const { return m_id; }
    int framesPerSecond() const { return m_rate; }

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
};

} // namespace sim
