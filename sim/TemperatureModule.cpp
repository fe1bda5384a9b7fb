#include "TemperatureModule.h"

#include <QtMath>

namespace sim {

namespace {
constexpr quint16 kKeyMin = 15000;
constexpr quint16 kKeyMax = 24999;

quint16 unsignedPair(double v)
{
    return quint16(qBound(0.0, std::round(v), 65535.0));
}
} // namespace

TemperatureModule::TemperatureModule(quint32 serial, QObject *parent)
    : StreamingModule(Kind::Temperature, serial, 160, 0x4A0, 500.0, parent)
{
    applyPace();
}

quint16 TemperatureModule::dataCanId() const
{
    return m_mode >= 0 && m_mode < 4 ? quint16(0x0F0 + 4 * m_mode) : canId();
}

void TemperatureModule::setOutputMode(int mode)
{
    m_mode = mode;
    applyPace();
}

void TemperatureModule::setPeriodMs(int ms)
{
    m_periodMs = qMax(1, ms);
    applyPace();
}

void TemperatureModule::applyPace()
{
    setDataPeriodMs(m_mode < 4 ? kE888PeriodMs : m_periodMs);
}

QString TemperatureModule::summary() const
{
    static const char *modes[] = {"E888 0x0F0", "E888 0x0F4", "E888 0x0F8", "E888 0x0FC",
                                  "celsius", "millivolts"};
    return summaryOf(QStringLiteral("data 0x%1  every %2 ms  mode %3")
                         .arg(dataCanId(), 0, 16)
                         .arg(m_mode < 4 ? kE888PeriodMs : m_periodMs)
                         .arg(QLatin1String(m_mode >= 0 && m_mode < 6 ? modes[m_mode] : "?")));
}

void TemperatureModule::onFrame(const Frame &f, qint64)
{
    if (f.length != 8)
        return;
    switch (f.id) {
    case 0x009:
        // Shared with the pressure module's configuration frame.
        if (f.startsWith("PXKV8D")) {
            const quint16 key = acceptDiscovery(f, QStringLiteral("PXKV8D"));
            send(0x008, discoveryReply(dataCanId(), quint8(m_mode), key));
        }
        break;
    case 0x011:
        if (f.startsWith("CANSP")) {
            if (keyAccepted(f.be16(6), kKeyMin, kKeyMax))
                bitRateCommand(f);
            break;
        }
        // The configuration frame carries no key: our serial number addresses it.
        if (f.be16(2) == shortSerial()) {
            const int mode = f.d[4];
            const int period = f.be16(0);
            if (mode > 5 || (mode >= 4 && period == 0)) {
                note(QStringLiteral("bad CONFIG"));
                break;
            }
            if (configurationIgnored(QStringLiteral("CONFIG")))
                break;
            note(QStringLiteral("CONFIG"));
            setCanId(f.be16(5));
            m_mode = mode;
            if (mode >= 4)
                m_periodMs = period;
            applyPace();
        }
        break;
    default:
        break;
    }
}

double TemperatureModule::celsius(int channel, qint64 nowMs)
{
    // Exhaust runners warming and cooling one after another.
    return 420.0 + 45.0 * channel + 60.0 * wave(nowMs, 9.0 + channel, 0.7 * channel) + 0.5 * noise();
}

void TemperatureModule::sendSet(qint64 nowMs)
{
    double c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = celsius(i, nowMs);
    const quint32 b = dataCanId();

    if (m_mode >= 4) {
        QByteArray first(8, '\0');
        QByteArray second(8, '\0');
        for (int i = 0; i < 4; ++i) {
            // Millivolts: a thermocouple amplifier's output, 5 mV per degree.
            const double v0 = m_mode == Celsius ? c[i] * 10.0 : c[i] * 5.0;
            const double v1 = m_mode == Celsius ? c[i + 4] * 10.0 : c[i + 4] * 5.0;
            putBe16(first, 2 * i, unsignedPair(v0));
            putBe16(second, 2 * i, unsignedPair(v1));
        }
        send(b, first);
        send(b + 1, second);
        return;
    }

    // E888: a selector byte names what a frame carries; channels in quarter degrees.
    const auto selected = [](quint8 selector, int at, quint16 value) {
        QByteArray f(8, '\0');
        f[0] = char(selector);
        putBe16(f, at, value);
        return f;
    };
    static const quint8 selectors[] = {0x00, 0x20, 0x40};
    for (int k = 0; k < 3; ++k) {
        QByteArray f = selected(selectors[k], 4, unsignedPair(c[2 * k] * 4.0));
        putBe16(f, 6, unsignedPair(c[2 * k + 1] * 4.0));
        send(b, f);
    }
    send(b, selected(0x60, 2, unsignedPair(c[6] * 4.0)));
    send(b, selected(0x80, 2, unsignedPair(c[7] * 4.0)));
    // The board temperature and the battery voltage follow on the next identifier.
    send(b + 1, selected(0x00, 4, unsignedPair((31.0 + wave(nowMs, 30.0, 0.0)) * 10.0)));
    send(b + 1, selected(0x10, 6, unsignedPair((13.1 + 0.2 * wave(nowMs, 17.0, 0.5)) * 100.0)));
}

void TemperatureModule::sendStatus(qint64 nowMs)
{
    QByteArray s(8, '\0');
    putBe16(s, 0, shortSerial());
    putBe16(s, 4, unsignedPair((13.1 + 0.2 * wave(nowMs, 17.0, 0.5)) * 1000.0));
    putBe16(s, 6, unsignedPair((31.0 + wave(nowMs, 30.0, 0.0)) * 15.55));
    send(quint32(canId()) + 2, s);
}

} // namespace sim
