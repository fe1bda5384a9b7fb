#pragma once

// The 8-channel temperature module: discovery reply, channel values in the four E888
// modes (fixed identifiers, selector bytes) and the two standard modes, the status
// frame, and the configuration and bit-rate frames.

#include "SimModule.h"

namespace sim {

class TemperatureModule : public SimModule
{
    Q_OBJECT

public:
    // 0 to 3 are the E888 modes at 0x0F0, 0x0F4, 0x0F8, 0x0FC; 4 Celsius; 5 millivolts.
    enum Mode { E888F0 = 0, E888F4 = 1, E888F8 = 2, E888FC = 3, Celsius = 4, Millivolts = 5 };

    explicit TemperatureModule(quint32 serial, QObject *parent = nullptr);

    // The identifier the module is configured with (kept for the standard modes).
    quint16 configuredCanId() const { return m_canId; }
    void setCanId(quint16 id) { m_canId = id; }
    // The identifier its data frames use now: fixed in the E888 modes.
    quint16 dataCanId() const;
    int outputMode() const { return m_mode; }
    void setOutputMode(int mode);
    // Period of a set of channel frames in the standard modes.
    int periodMs() const { return m_periodMs; }
    void setPeriodMs(int ms);
    // The E888 modes run at their own fixed pace.
    static constexpr int kE888PeriodMs = 20;

    QString summary() const override;

protected:
    void onFrame(const Frame &frame, qint64 nowMs) override;
    void onTick(qint64 nowMs) override;
    void onApplicationStart(qint64 nowMs) override;

private:
    void applyPace();
    void sendSet(qint64 nowMs);
    void sendStatus(qint64 nowMs);
    double celsius(int channel, qint64 nowMs);

    quint16 m_canId = 0x4A0;
    int m_mode = Celsius;
    int m_periodMs = 100;
    Cadence m_data;
    Cadence m_status;
};

} // namespace sim
