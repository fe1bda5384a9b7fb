#include "CurrentBoardModule.h"

#include "Bootloader.h"

#include <QtMath>

namespace sim {

CurrentBoardModule::CurrentBoardModule(quint32 serial, Variant variant, QObject *parent)
    : StreamingModule(Kind::CurrentBoard, serial, 112, 0x500, 500.0, parent), m_variant(variant)
{
    createBootloader(variant == Variant::S550 ? Bootloader::kS550 : Bootloader::kCurrentBoard,
                     kFlashBase);
    // Standard boards filter with a factor (0.5 travels as 100); the S550 in milliseconds.
    m_filters.fill(variant == Variant::S550 ? 5 : 100);
    setTransmitRate(m_rate);
}

quint32 CurrentBoardModule::deviceToHostId() const
{
    return (m_variant == Variant::S550 ? 0x231000u : 0x131000u) + 2u * serialNumber();
}

void CurrentBoardModule::setTransmitRate(int hz)
{
    m_rate = qBound(1, hz, 250);
    setDataPeriodMs(1000.0 / m_rate);
}

QString CurrentBoardModule::summary() const
{
    const QString how = m_discovery == Discovery::Coolbro
                            ? QStringLiteral("answers HELOBRO with COOLBRO on 0x12")
                            : QStringLiteral("announces CUR on 0x%1").arg(announceId(), 0, 16);
    return summaryOf(QStringLiteral("%1  %2  commands on 0x%3  data 0x%4  %5 Hz  flash request 0x%6")
                         .arg(m_variant == Variant::S550 ? QStringLiteral("S550 adapter")
                                                         : QStringLiteral("standard"))
                         .arg(how)
                         .arg(hostToDeviceId(), 0, 16)
                         .arg(canId(), 0, 16)
                         .arg(m_rate)
                         .arg(flashRequestId(), 0, 16));
}

void CurrentBoardModule::onApplicationStart(qint64 nowMs)
{
    m_inSession = false;
    m_lastHostMs = -1;
    StreamingModule::onApplicationStart(nowMs);
    announce(nowMs);
}

void CurrentBoardModule::announce(qint64 nowMs)
{
    m_lastAnnounceMs = nowMs;
    if (m_discovery == Discovery::Announcement)
        sendAnnouncement(QByteArrayLiteral("CUR"), announceId());
}

void CurrentBoardModule::replyOn(quint32 id, QByteArray payload)
{
    sealCheckByte(payload);
    send(id, payload);
}

QByteArray CurrentBoardModule::ack() const
{
    return word8(m_variant == Variant::S550 ? "ACKS550" : "ACK");
}

void CurrentBoardModule::onFrame(const Frame &f, qint64 nowMs)
{
    if (f.id == flashRequestId() && f.extended == needsExtended(f.id)) {
        handleBootloaderRequest(f, nowMs);
        return;
    }
    if (m_discovery == Discovery::Coolbro && f.id == 0x00A) {
        if (f.length == 8 && f.startsWith("HELOBRO") && f.checkByteOk()) {
            note(QStringLiteral("HELOBRO"));
            QByteArray r = word8("COOLBRO");
            replyOn(0x012, r);
        }
        return;
    }
    // The sample-block setting travels without check byte on the data identifier + 2.
    if (f.id == quint32(canId()) + 2) {
        if (f.length >= 4 && f.startsWith("ADC") && !configurationIgnored(QStringLiteral("ADC"))) {
            note(QStringLiteral("ADC"));
            m_sampleBlock = f.d[3] & 0x01;
            if (m_variant == Variant::S550)
                m_s550Type = f.d[3] >> 5;
        }
        return;
    }
    const bool ownPair = f.id == hostToDeviceId();
    const bool announcedPair = m_discovery == Discovery::Announcement && f.id == announceId() + 1;
    const bool coolbroPair = m_discovery == Discovery::Coolbro && f.id == 0x013;
    if (!ownPair && !announcedPair && !coolbroPair)
        return;
    if (f.length != 8 || !f.checkByteOk()) {
        note(QStringLiteral("bad check byte"));
        return;
    }
    m_lastHostMs = nowMs;
    if (f.startsWith("KZ6PX@P")) {
        note(QStringLiteral("KZ6PX@P"));
        m_inSession = true;
        // The host still uses the identifier it found us on; its next command will
        // come on our own pair once it knows which board we are.
        replyOn(f.id - 1, ack());
        return;
    }
    command(f, nowMs);
}

void CurrentBoardModule::command(const Frame &f, qint64 nowMs)
{
    if (f.startsWith("KEEPALV")) {
        note(QStringLiteral("KEEPALV"));
    } else if (f.startsWith("NEEDSPD")) {
        note(QStringLiteral("NEEDSPD"));
        QByteArray bus = word8("BUS");
        bus[3] = char(m_baudCode == 2 ? 8 : 4);
        bus[4] = char(m_rate);
        putBe16(bus, 5, firmwareVersion());
        reply(bus);
        QByteArray bs2 = word8("BS2");
        bs2[3] = char((m_sampleBlock ? 0x01 : 0x00)
                      | (m_variant == Variant::S550 ? (m_s550Type & 0x07) << 5 : 0));
        reply(bs2);
    } else if (f.startsWith("NEEDCAN")) {
        note(QStringLiteral("NEEDCAN"));
        QByteArray cand = word8("CAND");
        putBe16(cand, 4, canId());
        reply(cand);
    } else if (f.startsWith("FILT3R$")) {
        note(QStringLiteral("FILT3R$"));
        QByteArray k = word8("K");
        for (int i = 0; i < 6; ++i)
            k[1 + i] = char(m_filters[size_t(i)]);
        reply(k);
    } else if (f.startsWith("CFG")) {
        if (configurationIgnored(QStringLiteral("CFG")))
            return;
        note(QStringLiteral("CFG"));
        // The S550 adapter's identifier, bit rate and rate are fixed by the car.
        if (m_variant == Variant::Standard) {
            setCanId(f.be16(3));
            if (f.d[5] == 1 || f.d[5] == 2) {
                m_baudCode = f.d[5];
                setBitRateIndex(m_baudCode == 1 ? 3 : 2);
            }
            if (f.d[6] >= 1)
                setTransmitRate(f.d[6]);
        }
        reply(ack());
    } else if (f.startsWith("K")) {
        if (configurationIgnored(QStringLiteral("K")))
            return;
        note(QStringLiteral("K"));
        for (int i = 0; i < 6; ++i)
            m_filters[size_t(i)] = f.d[1 + i];
        reply(ack());
    } else if (f.startsWith("ZER")) {
        note(QStringLiteral("ZER"));
        m_zeroKey = f.be16(4);
        m_offset = 0.0;
        reply(ack());
    } else if (f.startsWith("RESETCB")) {
        note(QStringLiteral("RESETCB"));
        restartApplication(nowMs);
    } else {
        note(QStringLiteral("unknown command"));
    }
}

void CurrentBoardModule::onTick(qint64 nowMs)
{
    if (m_inSession && nowMs - m_lastHostMs > kKeepAliveLimitMs) {
        note(QStringLiteral("session lost"));
        m_inSession = false;
    }
    if (!m_inSession && nowMs - m_lastAnnounceMs >= kAnnouncePeriodMs)
        announce(nowMs);
    StreamingModule::onTick(nowMs);
}

void CurrentBoardModule::sendSet(qint64 nowMs)
{
    auto pair = [](double amps) { return quint16(qBound(0.0, std::round((amps + 1.0) * 5000.0), 65535.0)); };
    double amps[6];
    for (int i = 0; i < 6; ++i)
        amps[i] = 0.7 + 0.1 * i + 0.45 * wave(nowMs, 1.5 + 0.6 * i, 1.1 * i) + m_offset + 0.005 * noise();
    QByteArray first(8, '\0');
    for (int i = 0; i < 4; ++i)
        putBe16(first, 2 * i, pair(amps[i]));
    QByteArray second(8, '\0');
    putBe16(second, 0, pair(amps[4]));
    putBe16(second, 2, pair(amps[5]));
    send(canId(), first);
    send(quint32(canId()) + 1, second);
}

void CurrentBoardModule::sendStatus(qint64 nowMs)
{
    QByteArray s(8, '\0');
    putBe16(s, 2, quint16(std::round((41.0 + 3.0 * wave(nowMs, 60.0, 0.0) + 40.0) * 10.0)));
    putBe16(s, 6, quint16(std::round((22.0 + 6.0 * wave(nowMs, 5.0, 0.3)) * 100.0)));
    send(quint32(canId()) + 4, s);
}

} // namespace sim
