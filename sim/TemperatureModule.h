#pragma once

// The 8-channel temperature module: discovery reply, channel values in the four E888
// modes (fixed identifiers, selector bytes) and the two standard modes, the status
// frame, and the configuration and bit-rate frames.

#include "StreamingModule.h"

namespace sim {

class TemperatureModule : public StreamingModule
{
    Q_OBJECT

public:
    // 0 to 3 are the E888 modes at 0x0F0, 0x0F4, 0x0F8, 0x0FC; 4 Celsius; 5 millivolts.
    enum Mode { E888F0 = 0, E888F4 = 1, E888F8 = 2, E888FC = 3, Celsius = 4, Millivolts = 5 };

    explicit TemperatureModule(quint32 serial, QObject *parent = nullptr);

    // The identifier the module is configured with (kept for the standard modes).
    quint16 configuredCanId() const { return canId(); }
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
    void sendSet(qint64 nowMs) override;
    void sendStatus(qint64 nowMs) override;
    // Only the standard modes send the status frame.
    bool statusPaced() const override { return m_mode >= 4; }

private:
    void applyPace();
    double celsius(int channel, qint64 nowMs);

    int m_mode = Celsius;
    int m_periodMs = 100;
};

} // namespace sim
