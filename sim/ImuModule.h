#pragma once

// The IMU: discovery reply and its two configuration replies, accelerations and
// rates in the standard (two identifiers) or compound (one identifier) mode, and the
// configuration, filter, zero and bit-rate frames.

#include "StreamingModule.h"

#include <array>

namespace sim {

class ImuModule : public StreamingModule
{
    Q_OBJECT

public:
    enum Mode { Standard = 0, Compound = 1 };
    // Filter slots in the order the module stores them.
    enum Filter { Lateral = 0, Longitudinal = 1, Vertical = 2, Gyro = 3 };

    explicit ImuModule(quint32 serial, QObject *parent = nullptr);

    int canMode() const { return m_mode; }
    void setCanMode(int mode) { m_mode = mode; }
    // 0 = 2G, 1 = 4G, 2 = 8G, 3 = 16G.
    int accelRange() const { return m_accelRange; }
    void setAccelRange(int index) { m_accelRange = index; }
    // 0 = 250, 1 = 500, 2 = 2000 deg/sec.
    int gyroRange() const { return m_gyroRange; }
    void setGyroRange(int index) { m_gyroRange = index; }
    std::array<quint8, 4> filters() const { return m_filters; }
    void setFilters(const std::array<quint8, 4> &f) { m_filters = f; }
    // Sets of accelerations and rates per second.
    double dataRateHz() const { return 1000.0 / dataPeriodMs(); }
    void setDataRateHz(double hz);
    // Completed zero/calibration runs.
    int zeroRuns() const { return count(QStringLiteral("ZERO")); }

    QString summary() const override;

protected:
    void onFrame(const Frame &frame, qint64 nowMs) override;
    void sendSet(qint64 nowMs) override;

private:
    void reply(quint16 key);

    int m_mode = Standard;
    int m_accelRange = 1;
    int m_gyroRange = 0;
    std::array<quint8, 4> m_filters{{100, 100, 150, 90}};
    // The mounting error a zero run measures and removes.
    std::array<double, 3> m_bias{{0.031, -0.024, 0.017}};
};

} // namespace sim
