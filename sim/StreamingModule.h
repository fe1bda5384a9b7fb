#pragma once

// A module that streams its readings from a configured identifier: a set of data
// frames at the data pace and, for kinds that have one, a status frame at a slower
// pace. The pressure and temperature modules, the IMU and the current board.

#include "SimModule.h"

namespace sim {

class StreamingModule : public SimModule
{
    Q_OBJECT

public:
    // The identifier the module is configured with; its data frames start there.
    quint16 canId() const { return m_canId; }
    void setCanId(quint16 id) { m_canId = id; }

protected:
    // A status period of 0 means the kind has no status frame.
    StreamingModule(Kind kind, quint32 serial, quint16 versionTimes100, quint16 canId, double statusPeriodMs,
                    QObject *parent);

    void onTick(qint64 nowMs) override;
    // Both paces start over with the application.
    void onApplicationStart(qint64 nowMs) override;

    // One set of data frames.
    virtual void sendSet(qint64 nowMs) = 0;
    // Called at the status pace while statusPaced() holds.
    virtual void sendStatus(qint64 nowMs) { Q_UNUSED(nowMs); }
    // A pace that stops is not advanced meanwhile: when it runs again, the periods it
    // missed come due at once (up to the cadence's burst limit).
    virtual bool statusPaced() const { return m_hasStatus; }

    double dataPeriodMs() const { return m_data.periodMs; }
    // A new data pace starts over at the next tick.
    void setDataPeriodMs(double ms);

    // The discovery reply of the pressure and temperature modules: identifier, one
    // configuration byte, version, serial number and the request's key.
    QByteArray discoveryReply(quint16 id, quint8 config, quint16 key) const;

private:
    quint16 m_canId;
    bool m_hasStatus;
    Cadence m_data;
    Cadence m_status;
};

} // namespace sim
