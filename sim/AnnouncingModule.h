#pragma once

// A module that makes itself known by a signed announcement on its own extended
// identifier and restarts into its bootloader on request: the leader light, the CAN
// isolation device and the C7 adapter (the converter builds on it).

#include "SimModule.h"

namespace sim {

class AnnouncingModule : public SimModule
{
    Q_OBJECT

public:
    static constexpr qint64 kAnnouncePeriodMs = 1000;

    // Leader light, CAN isolation device or C7 adapter.
    AnnouncingModule(Kind kind, quint32 serial, QObject *parent = nullptr);

    // "KOL", "PMX", "PCI" or "C7A".
    QByteArray signature() const { return m_signature; }
    // Announcements go out on base + 2 × serial; commands arrive one above.
    quint32 announceId() const { return m_base + 2u * serialNumber(); }
    quint32 commandId() const { return announceId() + 1; }
    // Where the bootloader announces for the present serial number.
    quint32 bootloaderAnnounceId() const;

    QString summary() const override;

protected:
    void onFrame(const Frame &frame, qint64 nowMs) override;
    void onTick(qint64 nowMs) override;
    void onApplicationStart(qint64 nowMs) override;
    // Commands other than the bootloader request, for kinds that know more.
    virtual void onCommand(const Frame &frame, qint64 nowMs);
    void announce(qint64 nowMs);

private:
    QByteArray m_signature;
    quint32 m_base = 0;
    qint64 m_lastAnnounceMs = -1;
};

} // namespace sim
