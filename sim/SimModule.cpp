#include "SimModule.h"

#include "Bootloader.h"

#include <QtMath>

namespace sim {

SimModule::SimModule(Kind kind, quint32 serial, quint16 versionTimes100, QObject *parent)
    : QObject(parent), m_kind(kind), m_serial(serial), m_version(versionTimes100),
      m_noise(serial * 2654435761u + 0x9E3779B9u)
{
    if (m_noise == 0)
        m_noise = 1;
}

SimModule::~SimModule() = default;

QString SimModule::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Pressure:
        return QStringLiteral("pressure module");
    case Kind::Imu:
        return QStringLiteral("IMU");
    case Kind::Temperature:
        return QStringLiteral("temperature module");
    case Kind::CurrentBoard:
        return QStringLiteral("current board");
    case Kind::LeaderLight:
        return QStringLiteral("leader light");
    case Kind::Converter:
        return QStringLiteral("serial/CAN converter");
    case Kind::CanIsolation:
        return QStringLiteral("CAN isolation device");
    case Kind::C7Adapter:
        return QStringLiteral("C7 adapter");
    case Kind::Flood:
        return QStringLiteral("traffic flood");
    }
    return QString();
}

QString SimModule::summaryHead() const
{
    return QStringLiteral("%1 serial %2").arg(kindName(m_kind).leftJustified(20)).arg(m_serial, -6);
}

QString SimModule::summaryOf(const QString &details) const
{
    return summaryHead() + QLatin1String("  ") + details + QLatin1String("  version ")
           + QString::number(m_version / 100.0, 'f', 2)
           + (m_ignoresConfiguration ? QLatin1String("  ignores configuration") : QLatin1String(""));
}

void SimModule::createBootloader(quint32 deviceCode, quint32 identifierBase)
{
    m_bootloader = std::make_unique<Bootloader>(*this, deviceCode, identifierBase);
    // A chip identifier of the module's own, so bound packages can be told apart.
    m_bootloader->setChipId({{0x00360021u + quint32(m_kind), 0x4D4B5001u ^ m_serial,
                              0x20303634u + m_serial * 7u}});
}

void SimModule::powerUp(qint64 nowMs)
{
    m_powerBackMs = -1;
    // A module with firmware has an application image in its flash from the factory;
    // one that starts blank has none.
    if (m_bootloader) {
        if (m_startState == "NEWD")
            m_bootloader->setImage(QByteArray());
        else if (m_bootloader->image().isEmpty())
            m_bootloader->setImage(Bootloader::factoryImage(m_serial, m_version));
    }
    if (!m_startState.isEmpty() && m_bootloader) {
        m_inBootloader = true;
        m_bootloader->enter(m_startState, nowMs);
        return;
    }
    restartApplication(nowMs);
}

void SimModule::restartApplication(qint64 nowMs)
{
    m_inBootloader = false;
    ++m_appStarts;
    onApplicationStart(nowMs);
}

void SimModule::restartIntoBootloader(qint64 nowMs)
{
    if (!m_bootloader)
        return;
    note(QStringLiteral("bootloader entered"));
    m_inBootloader = true;
    m_bootloader->enter(m_bootloader->image().isEmpty() ? QByteArray("NEWD") : QByteArray("OLDD"),
                        nowMs);
}

void SimModule::returnFromBootloader(qint64 nowMs, quint32 serial, quint16 versionTimes100)
{
    m_serial = serial;
    m_version = versionTimes100;
    restartApplication(nowMs);
}

void SimModule::losePower(qint64 nowMs, int forMs)
{
    note(QStringLiteral("power cut"));
    m_powerBackMs = nowMs + qMax(0, forMs);
}

void SimModule::receive(const Frame &f, qint64 nowMs)
{
    if (m_silent || isPoweredOff())
        return;
    if (m_busBitRate >= 0 && m_bitRate != m_busBitRate)
        return;
    ++m_framesHeard;
    if (m_inBootloader) {
        m_bootloader->handle(f, nowMs);
        return;
    }
    onFrame(f, nowMs);
}

void SimModule::tick(qint64 nowMs)
{
    if (m_silentAt >= 0 && nowMs >= m_silentAt && !m_silent) {
        qCInfo(lcSim) << kindName(m_kind) << m_serial << "falls silent";
        m_silent = true;
    }
    if (m_silent)
        return;
    if (isPoweredOff()) {
        if (nowMs < m_powerBackMs)
            return;
        m_powerBackMs = -1;
        qCInfo(lcSim) << kindName(m_kind) << m_serial << "has power again, in its bootloader";
        m_inBootloader = true;
        m_bootloader->enter(QByteArrayLiteral("NEWD"), nowMs);
        return;
    }
    if (m_inBootloader)
        m_bootloader->tick(nowMs);
    else
        onTick(nowMs);
}

bool SimModule::send(quint32 id, const QByteArray &payload)
{
    if (m_silent || isPoweredOff() || !m_sink)
        return false;
    if (m_busBitRate >= 0 && m_bitRate != m_busBitRate)
        return false;
    if (id > kMaxExtendedId) {
        note(QStringLiteral("unsendable identifier"));
        return false;
    }
    QCanBusFrame frame(id, payload);
    frame.setExtendedFrameFormat(needsExtended(id));
    if (!m_sink(frame))
        return false;
    ++m_framesSent;
    return true;
}

bool SimModule::handleBootloaderRequest(const Frame &f, qint64 nowMs)
{
    if (f.length != 8 || !f.startsWith("Z19DVC5K"))
        return false;
    note(QStringLiteral("Z19DVC5K"));
    restartIntoBootloader(nowMs);
    return true;
}

void SimModule::sendAnnouncement(const QByteArray &signature, quint32 id)
{
    QByteArray a(8, '\0');
    for (int i = 0; i < 3 && i < signature.size(); ++i)
        a[i] = signature.at(i);
    putLe32(a, 3, m_serial);
    sealCheckByte(a);
    note(QStringLiteral("announce"));
    send(id, a);
}

int SimModule::Cadence::due(qint64 nowMs)
{
    constexpr int kMaxBurst = 50;
    const double now = double(nowMs);
    if (nextMs < 0.0)
        nextMs = now;
    int n = 0;
    while (nextMs <= now && n < kMaxBurst) {
        ++n;
        nextMs += periodMs;
    }
    if (nextMs <= now)
        nextMs = now + periodMs;
    return n;
}

bool SimModule::keyAccepted(quint16 key, quint16 familyMin, quint16 familyMax) const
{
    if (m_keySeen)
        return key == m_lastKey;
    return key >= familyMin && key <= familyMax;
}

quint16 SimModule::acceptDiscovery(const Frame &f, const QString &word)
{
    note(word);
    rememberKey(f.be16(6));
    return f.be16(6);
}

void SimModule::bitRateCommand(const Frame &f)
{
    if (f.d[5] > 3) {
        note(QStringLiteral("bad CANSP"));
        return;
    }
    note(QStringLiteral("CANSP"));
    setBitRateIndex(f.d[5]);
}

double SimModule::wave(qint64 nowMs, double periodS, double phase)
{
    return qSin(2.0 * M_PI * (double(nowMs) / 1000.0) / periodS + phase);
}

double SimModule::noise()
{
    // xorshift32
    m_noise ^= m_noise << 13;
    m_noise ^= m_noise >> 17;
    m_noise ^= m_noise << 5;
    return double(m_noise) / double(0xFFFFFFFFu) * 2.0 - 1.0;
}

} // namespace sim
