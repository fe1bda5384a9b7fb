#pragma once

// The 8-port pressure module: discovery replies, port pressures and voltages at the
// configured identifier, rate and mode, and the configuration and bit-rate frames.
// In mode Both a set is five frames, B to B + 4, the supply and temperature frame
// (B + 2) included; in the other modes that frame goes ten times a second.

#include "StreamingModule.h"

namespace sim {

class PressureModule : public StreamingModule
{
    Q_OBJECT

public:
    enum Mode { Pressure = 0, Voltage = 1, Both = 2 };

    explicit PressureModule(quint32 serial, QObject *parent = nullptr);

    int canMode() const { return m_mode; }
    void setCanMode(int mode) { m_mode = mode; }
    // 0 = 1000 Hz, 1 = 500 Hz, 2 = 250 Hz, 3 = 125 Hz, 4 = 100 Hz.
    int transmitRateIndex() const { return m_rateIndex; }
    void setTransmitRateIndex(int index);
    static double rateHz(int index);
    int configFlag() const { return m_flag; }
    void setConfigFlag(int flag) { m_flag = flag; }

    QString summary() const override;

protected:
    void onFrame(const Frame &frame, qint64 nowMs) override;
    void sendSet(qint64 nowMs) override;
    void sendStatus(qint64 nowMs) override;

private:
    void sendSupplyFrame(qint64 nowMs);
    QByteArray pairs(const double *values, double scale) const;

    int m_mode = Pressure;
    int m_rateIndex = 2;
    int m_flag = 0;
};

} // namespace sim
