#pragma once

// The serial/CAN converter: announces like its siblings; the Rev E model also answers
// the identification request and judges the CAN and RS232 bit-rate settings.

#include "AnnouncingModule.h"

namespace sim {

class ConverterModule : public AnnouncingModule
{
    Q_OBJECT

public:
    ConverterModule(quint32 serial, bool revE, QObject *parent = nullptr);

    bool isRevE() const { return m_revE; }
    // The settings accepted last: CAN 0 = 1M, 1 = 500K, 2 = 250K; RS232 0 = 19200,
    // 1 = 38400, 2 = 57600, 3 = 115200.
    int canBaudIndex() const { return m_canBaud; }
    int rsBaudIndex() const { return m_rsBaud; }

    QString summary() const override;

protected:
    void onCommand(const Frame &frame, qint64 nowMs) override;

private:
    bool m_revE;
    int m_canBaud = 0;
    int m_rsBaud = 0;
};

} // namespace sim
