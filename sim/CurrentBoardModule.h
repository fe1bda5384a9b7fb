#pragma once

// The 6-channel current sensing board, standard or S550 adapter: its announcement,
// the configuration exchange, keep-alive watch, channel and status frames, the
// configuration, filter, zero and reset commands, and flash mode.

#include "StreamingModule.h"

#include <array>

namespace sim {

class CurrentBoardModule : public StreamingModule
{
    Q_OBJECT

public:
    enum class Variant { Standard, S550 };
    // How the board makes itself known: the "CUR" announcement with its serial number,
    // or the "COOLBRO" answer to the "HELOBRO" request.
    enum class Discovery { Announcement, Coolbro };

    // The host has to keep talking; after this long without a command the board
    // gives up the session and announces itself again.
    static constexpr qint64 kKeepAliveLimitMs = 3000;
    static constexpr qint64 kAnnouncePeriodMs = 1000;
    static constexpr quint32 kFlashBase = 0x16F81000;

    CurrentBoardModule(quint32 serial, Variant variant, QObject *parent = nullptr);

    Variant variant() const { return m_variant; }
    Discovery discovery() const { return m_discovery; }
    void setDiscovery(Discovery d) { m_discovery = d; }

    // The board's own identifier pair: it sends on deviceToHostId and hears on the next.
    quint32 deviceToHostId() const;
    quint32 hostToDeviceId() const { return deviceToHostId() + 1; }
    // Where the "CUR" announcement goes: the board's own identifier unless set.
    quint32 announceId() const { return m_announceId ? m_announceId : deviceToHostId(); }
    void setAnnounceId(quint32 id) { m_announceId = id; }
    // The bootloader request arrives here.
    quint32 flashRequestId() const { return kFlashBase + 32u * serialNumber(); }

    // Readings per second.
    int transmitRate() const { return m_rate; }
    void setTransmitRate(int hz);
    // 1 = 1M, 2 = 500K, as the configuration command numbers them.
    int baudCode() const { return m_baudCode; }
    bool sampleBlockTx() const { return m_sampleBlock; }
    void setSampleBlockTx(bool on) { m_sampleBlock = on; }
    // S550 adapter type (0 = 6R80, 1 = GT350).
    int s550Type() const { return m_s550Type; }
    void setS550Type(int type) { m_s550Type = type; }
    // The six filter values as they travel (standard: filter × 200; S550: milliseconds).
    std::array<quint8, 6> filters() const { return m_filters; }
    void setFilters(const std::array<quint8, 6> &f) { m_filters = f; }
    quint16 lastZeroKey() const { return m_zeroKey; }

    // True while a host is running the configuration exchange with the board.
    bool inSession() const { return m_inSession; }

    QString summary() const override;

protected:
    void onFrame(const Frame &frame, qint64 nowMs) override;
    void onTick(qint64 nowMs) override;
    void onApplicationStart(qint64 nowMs) override;
    void sendSet(qint64 nowMs) override;
    void sendStatus(qint64 nowMs) override;

private:
    void command(const Frame &frame, qint64 nowMs);
    void replyOn(quint32 id, QByteArray payload);
    void reply(QByteArray payload) { replyOn(deviceToHostId(), std::move(payload)); }
    QByteArray ack() const;
    void announce(qint64 nowMs);

    Variant m_variant;
    Discovery m_discovery = Discovery::Announcement;
    quint32 m_announceId = 0;
    int m_rate = 50;
    int m_baudCode = 1;
    bool m_sampleBlock = true;
    int m_s550Type = 0;
    std::array<quint8, 6> m_filters{};
    double m_offset = 0.04;
    quint16 m_zeroKey = 0;

    bool m_inSession = false;
    qint64 m_lastHostMs = -1;
    qint64 m_lastAnnounceMs = -1;
};

} // namespace sim
