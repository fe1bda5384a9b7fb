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

ImuModule::ImuModule(quint32 serial, QObject *parent) : SimModule(Kind::Imu, serial, 210, parent)
{
    setDataRateHz(100.0);
}

void ImuModule::setDataRateHz(double hz)
{
    m_data.periodMs = 1000.0 / qMax(0.01, hz);
    m_data.restart();
}

QString ImuModule::summary() const
{
    return QStringLiteral("%1  data 0x%2  %3  %4 Hz  version %5")
        .arg(summaryHead())
        .arg(m_canId, 0, 16)
        .arg(m_mode == Compound ? QStringLiteral("compound") : QStringLiteral("standard"))
        .arg(dataRateHz())
        .arg(firmwareVersion() / 100.0, 0, 'f', 2);
}

void ImuModule::onApplicationStart(qint64)
{
    m_data.restart();
}

void ImuModule::reply(quint16 key)
{
    const quint16 serial = quint16(serialNumber() & 0xFFFF);
    QByteArray r(8, '\0');
    putBe16(r, 0, m_canId);
    r[2] = char((m_accelRange & 0x03) | ((m_gyroRange & 0x03) << 2) | ((m_mode & 0x01) << 4));
    putBe16(r, 3, serial);
    r[5] = char(qMin<int>(firmwareVersion(), 255));
    putBe16(r, 6, key);
    send(0x007, r);

    QByteArray part0(8, '\0');
    part0[0] = 0;
    part0[1] = char(m_filters[Lateral]);
    part0[2] = char(m_filters[Gyro]);
    putBe16(part0, 3, serial);
    putBe16(part0, 6, key);
    send(0x014, part0);

    QByteArray part1(8, '\0');
    part1[0] = 1;
    part1[1] = char(m_filters[Longitudinal]);
    part1[2] = char(m_filters[Vertical]);
    putBe16(part1, 4, serial);
    putBe16(part1, 6, key);
    send(0x014, part1);
}

void ImuModule::onFrame(const Frame &f, qint64)
{
    if (f.length != 8)
        return;
    const quint16 serial = quint16(serialNumber() & 0xFFFF);
    switch (f.id) {
    case 0x006:
        // Shared with the pressure module's request and its replies.
        if (f.startsWith("IMUDIS")) {
            note(QStringLiteral("IMUDIS"));
            rememberKey(f.be16(6));
            reply(f.be16(6));
        }
        break;
    case 0x008: {
        // Shared with pressure-module commands and temperature-module replies: the
        // letters, the fixed bytes, our serial number and our family's key tell ours.
        if (!keyAccepted(f.be16(6), kKeyMin, kKeyMax))
            break;
        if (f.startsWith("CANSP")) {
            if (f.d[5] > 3) {
                note(QStringLiteral("bad CANSP"));
                break;
            }
            note(QStringLiteral("CANSP"));
            setBitRateIndex(f.d[5]);
            break;
        }
        if (f.be16(3) != serial)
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
            note(QStringLiteral("CONFIG"));
            m_canId = f.be16(0);
            m_accelRange = accel;
            m_gyroRange = gyro;
            m_mode = mode;
        }
        break;
    }
    case 0x015:
        if (f.be16(4) == serial && keyAccepted(f.be16(6), kKeyMin, kKeyMax)) {
            note(QStringLiteral("FILTERS"));
            m_filters = {{f.d[0], f.d[1], f.d[2], f.d[3]}};
        }
        break;
    default:
        break;
    }
}

void ImuModule::onTick(qint64 nowMs)
{
    for (int n = m_data.due(nowMs); n > 0; --n)
        sendSet(nowMs);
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
        send(m_canId, a);
        send(m_canId, r);
    } else {
        send(m_canId, a);
        send(quint32(m_canId) + 1, r);
    }
}

} // namespace sim
