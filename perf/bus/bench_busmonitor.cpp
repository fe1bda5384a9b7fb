// What the bus figures cost the worker: one received frame counted (rates, load with
// its exact frame length, per-identifier count) and one snapshot as the status bar
// takes it four times a second, against the 9,009 frames/s of a full 1 Mbit/s bus.

#include "can/BusMonitor.h"
#include "can/CANMessage.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QVector>

#include <cstdio>

int main()
{
    constexpr int kFullBus = 9009;
    constexpr int kFrames = 2000000;
    constexpr int kIdentifiers = 40;

    // A mix like the bench's: a few dozen identifiers, 8-byte frames, moving data.
    QVector<CANMessage> frames;
    QRandomGenerator random(7);
    for (int i = 0; i < 4096; ++i) {
        CANMessage m = CANMessage::make(0x100 + quint32(random.bounded(kIdentifiers)) * 0x10);
        for (quint8 &b : m.data)
            b = quint8(random.bounded(256));
        frames.append(m);
    }

    can::BusMonitor monitor;
    monitor.reset(1000000, 0);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kFrames; ++i) {
        // Bus time: a full bus's spacing, so the one-second window slides as live.
        const qint64 nowMs = qint64(i) * 1000 / kFullBus;
        monitor.received(frames[i & 4095], nowMs);
    }
    const double perFrameNs = double(timer.nsecsElapsed()) / kFrames;

    // Snapshots as the status bar takes them: a quarter of a second of traffic
    // between two, so each one copies counts the worker has just changed.
    constexpr int kSnapshots = 2000;
    qint64 snapshotNs = 0;
    double sink = 0;
    for (int i = 0; i < kSnapshots; ++i) {
        const qint64 first = kFrames + qint64(i) * kFullBus / 4;
        for (qint64 f = first; f < first + kFullBus / 4; ++f)
            monitor.received(frames[int(f & 4095)], f * 1000 / kFullBus);
        timer.restart();
        sink += monitor.snapshot((first + kFullBus / 4) * 1000 / kFullBus).loadPercent;
        snapshotNs += timer.nsecsElapsed();
    }
    const double perSnapshotUs = double(snapshotNs) / kSnapshots / 1000.0;

    const double workerShare = perFrameNs * kFullBus / 1e9 * 100.0;
    const double guiShare = perSnapshotUs * 4 / 1e6 * 100.0;
    std::printf("bus monitor: %.0f ns per received frame: %.3f%% of a core at a full bus "
                "(%d frames/s)\n",
                perFrameNs, workerShare, kFullBus);
    std::printf("bus monitor: %.1f us per snapshot with %d identifiers: %.4f%% of a core at "
                "4 a second\n",
                perSnapshotUs, kIdentifiers, guiShare);
    std::printf("(the synthetic mix reads %.0f %% of 1 Mbit/s)\n", sink / kSnapshots);
    return 0;
}
