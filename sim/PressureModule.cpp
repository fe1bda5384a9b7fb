#include "PressureModule.h"

#include <QtMath>

namespace sim {

namespace {
constexpr quint16 kKeyMin = 5000;
constexpr quint16 kKeyMax = 14999;

qint16 toSigned16(double v)
{
    return qint16(qBound(-32768.0, std::round(v), 32767.0));
}
} // namespace

PressureModule::PressureModule(quint32 serial, QObject *parent)
    : StreamingModule(Kind::Pressure, serial, 205, 0x430, 100.0, parent)
{
    setTransmitRateIndex(m_rateIndex);
}

double PressureModule::rateHz(int index)
{
    static const double rates[] = {1000.0, 500.0, 250.0, 125.0, 100.0};
    return index >= 0 && index < 5 ? rates[index] : 100.0;
}

void PressureModule::setTransmitRateIndex(int index)
{
    m_rateIndex = index;
    setDataPeriodMs(1000.0 / rateHz(index));
}

QString PressureModule::summary() const
{
    static const char *modes[] = {"pressure", "voltage", "both"};
    return summaryOf(QStringLiteral("data 0x%1  %2 Hz  mode %3")
                         .arg(canId(), 0, 16)
                         .arg(rateHz(m_rateIndex))
                         .arg(QLatin1String(m_mode >= 0 && m_mode < 3 ? modes[m_mode] : "?")));
}

void PressureModule::onFrame(const Frame &f, qint64)
{
    switch (f.id) {
    case 0x006:
        // Shared with the IMU's request and our own family's replies: only the request
        // begins with these letters.
        if (f.length == 8 && f.startsWith("BARODS")) {
            const quint16 key = acceptDiscovery(f, QStringLiteral("BARODS"));
            const int config = (m_rateIndex & 0x07) | ((m_mode & 0x03) << 3) | ((m_flag & 0x01) << 5);
            send(0x006, discoveryReply(canId(), quint8(config), key));
        }
        break;
    case 0x008:
        // Shared with IMU commands and temperature module replies.
        if (f.length == 8 && f.startsWith("CANSP") && keyAccepted(f.be16(6), kKeyMin, kKeyMax))
            bitRateCommand(f);
        break;
    case 0x009:
        // Shared with the temperature module's discovery request.
        if (f.length == 8 && !f.startsWith("PXKV8D") && f.be16(3) == shortSerial()
            && keyAccepted(f.be16(6), kKeyMin, kKeyMax)) {
            const int rate = f.d[2] & 0x07;
            const int mode = (f.d[2] >> 3) & 0x03;
            if (rate > 4 || mode > 2 || (f.d[2] & 0xE0)) {
                note(QStringLiteral("bad CONFIG"));
                break;
            }
            if (configurationIgnored(QStringLiteral("CONFIG")))
                break;
            note(QStringLiteral("CONFIG"));
            setCanId(f.be16(0));
            m_mode = mode;
            m_flag = f.d[5] & 0x01;
            setTransmitRateIndex(rate);
        }
        break;
    default:
        break;
    }
}

void PressureModule::sendStatus(qint64 nowMs)
{
    // In mode Both the supply and temperature frame is part of every set instead.
    if (m_mode != Both)
        sendSupplyFrame(nowMs);
}

QByteArray PressureModule::pairs(const double *values, double scale) const
{
    QByteArray b(8, '\0');
    for (int i = 0; i < 4; ++i)
        putBe16(b, 2 * i, quint16(toSigned16(values[i] * scale)));
    return b;
}

void PressureModule::sendSet(qint64 nowMs)
{
    double kpa[8];
    double volts[8];
    for (int i = 0; i < 8; ++i) {
        // Each port breathes at its own pace around its own offset.
        kpa[i] = 1.5 * (i - 3.5) + 4.0 * wave(nowMs, 2.0 + 0.7 * i, 0.8 * i) + 0.05 * noise();
        volts[i] = 2.5 + 0.25 * kpa[i];
    }
    const quint32 b = canId();
    if (m_mode == Voltage) {
        send(b, pairs(volts, 1000.0));
        send(b + 1, pairs(volts + 4, 1000.0));
        return;
    }
    send(b, pairs(kpa, 1000.0));
    send(b + 1, pairs(kpa + 4, 1000.0));
    if (m_mode == Both) {
        sendSupplyFrame(nowMs);
        send(b + 3, pairs(volts, 1000.0));
        send(b + 4, pairs(volts + 4, 1000.0));
    }
}

void PressureModule::sendSupplyFrame(qint64 nowMs)
{
    QByteArray s(8, '\0');
    putBe16(s, 0, quint16(toSigned16((12.6 + 0.2 * wave(nowMs, 13.0, 0.0)) * 1000.0)));
    putBe16(s, 2, quint16(toSigned16((34.0 + 2.0 * wave(nowMs, 40.0, 1.0)) * 10.0)));
    send(quint32(canId()) + 2, s);
}

} // namespace sim
