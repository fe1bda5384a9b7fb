#include "ImuModule.h"

#include <QtMath>

namespace sim {

namespace {
constexpr quint16 kKeyMin = 25000;
constexpr quint16 kKeyMax = 34999;

quint16 signedPair(double v, double limit)
{
    const double bounded = qBound(-limit, v, limit);
    return quint16(qint16(qBound(-32768.0, std::round(bounded), 32767.0)));
}
} // namespace

ImuModule::ImuModule(quint32 serial, QObject *parent) : StreamingModule(Kind::Imu, serial, 210, 0x470, 0, parent)
{
    setDataRateHz(100.0);
}

void ImuModule::setDataRateHz(double hz)
{
    setDataPeriodMs(1000.0 / qMax(0.01, hz));
}

QString ImuModule::summary() const
{
    return summaryOf(QStringLiteral("data 0x%1  %2  %3 Hz")
                         .arg(canId(), 0, 16)
                         .arg(m_mode == Compound ? QStringLiteral("compound") : QStringLiteral("standard"))
                         .arg(dataRateHz()));
}

void ImuModule::reply(quint16 key)
{
    QByteArray r(8, '\0');
    putBe16(r, 0, canId());
    r[2] = char((m_accelRange & 0x03) | ((m_gyroRange & 0x03) << 2) | ((m_mode & 0x01) << 4));
    putBe16(r, 3, shortSerial());
    r[5] = char(versionByte());
    putBe16(r, 6, key);
    send(0x007, r);

    // The filters follow in two parts; the second carries the serial number one byte
    // further on.
    const auto filterPart = [this, key](quint8 part, Filter first, Filter second) {
        QByteArray p(8, '\0');
        p[0] = char(part);
        p[1] = char(m_filters[first]);
        p[2] = char(m_filters[second]);
        putBe16(p, 3 + part, shortSerial());
        putBe16(p, 6, key);
        send(0x014, p);
    };
    filterPart(0, Lateral, Gyro);
    filterPart(1, Longitudinal, Vertical);
}

void ImuModule::onFrame(const Frame &f, qint64)
{
    if (f.length != 8)
        return;
    switch (f.id) {
    case 0x006:
        // Shared with the pressure module's request and its replies.
        if (f.startsWith("IMUDIS"))
            reply(acceptDiscovery(f, QStringLiteral("IMUDIS")));
        break;
    case 0x008: {
        // Shared with pressure-module commands and temperature-module replies: the
        // letters, the fixed bytes, our serial number and our family's key tell ours.
        if (!keyAccepted(f.be16(6), kKeyMin, kKeyMax))
            break;
        if (f.startsWith("CANSP")) {
            bitRateCommand(f);
            break;
        }
        if (f.be16(3) != shortSerial())
            break;
        if (f.d[0] == 0x00 && f.d[1] == 0x02 && f.d[2] == 0x04 && f.d[5] == 0x06) {
            note(QStringLiteral("ZERO"));
            m_bias = {{0.0, 0.0, 0.0}};
            break;
        }
        if (f.d[5] == 0xFF) {
            const int accel = f.d[2] & 0x03;
            const int gyro = (f.d[2] >> 2) & 0x03;
            const int mode = (f.d[2] >> 4) & 0x01;
            if (gyro > 2 || (f.d[2] & 0xE0)) {
                note(QStringLiteral("bad CONFIG"));
                break;
            }
            if (configurationIgnored(QStringLiteral("CONFIG")))
                break;
            note(QStringLiteral("CONFIG"));
            setCanId(f.be16(0));
            m_accelRange = accel;
            m_gyroRange = gyro;
            m_mode = mode;
        }
        break;
    }
    case 0x015:
        if (f.be16(4) == shortSerial() && keyAccepted(f.be16(6), kKeyMin, kKeyMax)) {
            if (configurationIgnored(QStringLiteral("FILTERS")))
                break;
            note(QStringLiteral("FILTERS"));
            m_filters = {{f.d[0], f.d[1], f.d[2], f.d[3]}};
        }
        break;
    default:
        break;
    }
}

void ImuModule::sendSet(qint64 nowMs)
{
    static const double gFull[] = {2.0, 4.0, 8.0, 16.0};
    static const double degFull[] = {250.0, 500.0, 2000.0, 250.0};
    const double g = gFull[m_accelRange & 0x03];
    const double deg = degFull[m_gyroRange & 0x03];

    // A car on a wavy road: cornering, braking and the bumps on top of 1 g.
    const double accel[3] = {
        0.6 * wave(nowMs, 7.0, 0.0) + m_bias[0] + 0.01 * noise(),
        0.4 * wave(nowMs, 11.0, 1.3) + m_bias[1] + 0.01 * noise(),
        1.0 + 0.08 * wave(nowMs, 0.9, 0.4) + m_bias[2] + 0.01 * noise(),
    };
    const double rates[3] = {
        40.0 * wave(nowMs, 7.0, 0.3) + 0.5 * noise(),
        8.0 * wave(nowMs, 3.1, 2.0) + 0.5 * noise(),
        12.0 * wave(nowMs, 4.3, 0.9) + 0.5 * noise(),
    };

    QByteArray a(8, '\0');
    QByteArray r(8, '\0');
    const int at = m_mode == Compound ? 2 : 0;
    for (int i = 0; i < 3; ++i) {
        putBe16(a, at + 2 * i, signedPair(accel[i] * 1000.0, g * 1000.0));
        putBe16(r, at + 2 * i, signedPair(rates[i] * 2.8, deg * 2.8));
    }
    if (m_mode == Compound) {
        a[0] = 0;
        r[0] = 1;
        send(canId(), a);
        send(canId(), r);
    } else {
        send(canId(), a);
        send(quint32(canId()) + 1, r);
    }
}

} // namespace sim
