#include "AnnouncingModule.h"

#include "Bootloader.h"

namespace sim {

namespace {
struct KindTable
{
    const char *signature;
    quint32 base;
    quint32 deviceCode;
    quint32 bootloaderBase;
    quint16 version;
};

// Each kind's bootloader has a 32-identifier block per serial number in its own range.
KindTable tableFor(SimModule::Kind kind)
{
    switch (kind) {
    case SimModule::Kind::LeaderLight:
        return {"KOL", 0x101000, Bootloader::kLeaderLight, 0x17F81000, 131};
    case SimModule::Kind::Converter:
        return {"PMX", 0x201000, Bootloader::kConverter, 0x18F81000, 204};
    case SimModule::Kind::CanIsolation:
        return {"PCI", 0x301000, Bootloader::kCanIsolation, 0x19F81000, 110};
    case SimModule::Kind::C7Adapter:
        return {"C7A", 0x401000, Bootloader::kC7Adapter, 0x1AF81000, 102};
    default:
        break;
    }
    return {"???", 0x7F1000, 0, 0x1BF81000, 100};
}
} // namespace

AnnouncingModule::AnnouncingModule(Kind kind, quint32 serial, QObject *parent)
    : SimModule(kind, serial, tableFor(kind).version, parent)
{
    const KindTable t = tableFor(kind);
    m_signature = t.signature;
    m_base = t.base;
    createBootloader(t.deviceCode, t.bootloaderBase);
}

quint32 AnnouncingModule::bootloaderAnnounceId() const
{
    return bootloader()->announceIdFor(serialNumber());
}

QString AnnouncingModule::summary() const
{
    return summaryOf(QStringLiteral("announces %1 on 0x%2  commands on 0x%3  bootloader 0x%4%5")
                         .arg(QString::fromLatin1(m_signature))
                         .arg(announceId(), 0, 16)
                         .arg(commandId(), 0, 16)
                         .arg(bootloaderAnnounceId(), 0, 16)
                         .arg(inBootloader() ? QStringLiteral(" (running, %1)")
                                                   .arg(QString::fromLatin1(bootloader()->stateWord()))
                                             : QString()));
}

void AnnouncingModule::onApplicationStart(qint64 nowMs)
{
    announce(nowMs);
}

void AnnouncingModule::announce(qint64 nowMs)
{
    m_lastAnnounceMs = nowMs;
    sendAnnouncement(m_signature, announceId());
}

void AnnouncingModule::onFrame(const Frame &f, qint64 nowMs)
{
    if (!f.extended || f.id != commandId())
        return;
    if (!handleBootloaderRequest(f, nowMs))
        onCommand(f, nowMs);
}

void AnnouncingModule::onCommand(const Frame &, qint64)
{
    note(QStringLiteral("unknown command"));
}

void AnnouncingModule::onTick(qint64 nowMs)
{
    if (nowMs - m_lastAnnounceMs >= kAnnouncePeriodMs)
        announce(nowMs);
}

} // namespace sim
