#pragma once

// The module side of the flash protocol: announcement, identification, keep-alive,
// erase, block-by-block programming with two CRC-32 checks, settings erase and reset.

#include "FrameBytes.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>

namespace sim {

class SimModule;

class Bootloader
{
public:
    // Device codes as the announcement carries them (little-endian words).
    static constexpr quint32 kCurrentBoard = 0x43555242; // "CURB"
    static constexpr quint32 kS550 = 0x53353530;         // "S550"
    static constexpr quint32 kLeaderLight = 0x4B4F4C4C;  // "KOLL"
    static constexpr quint32 kConverter = 0x504D5855;    // "PMXU"
    static constexpr quint32 kCanIsolation = 0x50584349; // "PXCI"
    static constexpr quint32 kC7Adapter = 0x43374144;    // "C7AD"

    // Where an image carries its version: these six letters, then version × 100 as a
    // little-endian 16-bit number. pxfw-pack --stamp-version writes it.
    static constexpr const char *kVersionTag = "PXVERS";
    // The serial number lives in the image at this offset.
    static constexpr int kSerialOffset = 0x1000;
    static constexpr int kBlockSize = 120;

    Bootloader(SimModule &owner, quint32 deviceCode, quint32 identifierBase);

    quint32 deviceCode() const { return m_deviceCode; }
    void setDeviceCode(quint32 code) { m_deviceCode = code; }
    // Announcements go out on base + 32 × serial + 1; commands arrive one below.
    quint32 identifierBase() const { return m_base; }
    void setIdentifierBase(quint32 base) { m_base = base; }
    // The announcement identifier for the module's present serial number.
    quint32 announceIdFor(quint32 serial) const { return m_base + 32u * serial + 1u; }
    // The announcement identifier of the running session (fixed at entry).
    quint32 announceId() const { return m_a; }

    // The flash: the application image the bootloader would start. Empty = blank.
    const QByteArray &image() const { return m_image; }
    void setImage(const QByteArray &image) { m_image = image; }
    // Serial number and version an image carries (0xFFFFFFFF / 0 when it has none).
    // The application image a module leaves the factory with: a filler pattern, the
    // version tag and the serial number in their places.
    static QByteArray factoryImage(quint32 serial, quint16 versionTimes100, int size = 8192);
    static quint32 serialInImage(const QByteArray &image);
    static bool versionInImage(const QByteArray &image, quint16 *versionTimes100);

    QByteArray stateWord() const { return m_stateWord; }
    std::array<quint32, 3> chipId() const { return m_chipId; }
    void setChipId(const std::array<quint32, 3> &words) { m_chipId = words; }
    quint32 capacity() const { return m_capacity; }
    void setCapacity(quint32 bytes) { m_capacity = bytes; }

    // Faults and pacing.
    // Every Nth complete block is answered with a resend request whatever its CRCs
    // (0 = never).
    void setResendEvery(int n) { m_resendEvery = n; }
    // The bootloader falls silent after accepting this many blocks (negative = never).
    void setSilentAfterBlocks(int n) { m_silentAfterBlocks = n; }
    void setEraseFails(bool fails) { m_eraseFails = fails; }
    void setSettingsEraseFails(bool fails) { m_settingsEraseFails = fails; }
    void setEraseDelayMs(int ms) { m_eraseDelayMs = ms; }
    // The module loses power as block N of a programming run arrives (1-based: N - 1
    // blocks accepted, then block N's CRC frame; 0 = never). It is off for
    // powerCutMs(), then starts again in this bootloader as "NEWD": the old application
    // is erased and the new one half written. It happens once; the next run goes through.
    void setPowerCutAtBlock(int n) { m_powerCutAtBlock = n; }
    int powerCutAtBlock() const { return m_powerCutAtBlock; }
    void setPowerCutMs(int ms) { m_powerCutMs = ms; }
    int powerCutMs() const { return m_powerCutMs; }

    // What the last programming run did.
    quint32 announcedSize() const { return m_size; }
    int blocksAccepted() const { return m_blocksAccepted; }
    int resendRequests() const { return m_resendRequests; }
    int crcFailures() const { return m_crcFailures; }
    int incompleteBlocks() const { return m_incompleteBlocks; }
    bool programmingComplete() const { return m_complete; }

    void enter(const QByteArray &stateWord, qint64 nowMs);
    // True when the frame was for this bootloader.
    bool handle(const Frame &frame, qint64 nowMs);
    void tick(qint64 nowMs);

private:
    enum class Phase { Idle, SizeRequested, Erasing, Receiving, Finished, SettingsErase, PlainErase };

    void command(const Frame &frame, qint64 nowMs);
    void dataFrame(int index, const Frame &frame);
    void crcFrame(const Frame &frame, qint64 nowMs);
    void reply(int offset, const QByteArray &payload);
    void reply(const char *word) { reply(0, word8(word)); }
    void announce(qint64 nowMs);
    void reset(qint64 nowMs);
    void powerCut(qint64 nowMs);

    SimModule &m_owner;
    quint32 m_deviceCode;
    quint32 m_base;
    quint32 m_a = 0;
    QByteArray m_stateWord = "NEWD";
    QByteArray m_image;
    // The serial number the module keeps outside its application area, answered while
    // the flash holds no image; 0xFFFFFFFF = none (a blank module). A power cut in a
    // run keeps the module's own here.
    quint32 m_keptSerial = 0xFFFFFFFFu;
    std::array<quint32, 3> m_chipId{{0, 0, 0}};
    quint32 m_capacity = 256 * 1024;

    Phase m_phase = Phase::Idle;
    qint64 m_lastHostMs = -1;
    qint64 m_lastAnnounceMs = -1;
    qint64 m_dueMs = -1;

    quint32 m_size = 0;
    QByteArray m_incoming;
    std::array<quint8, kBlockSize> m_block{};
    quint16 m_blockMask = 0;
    int m_blockReceptions = 0;
    int m_blocksAccepted = 0;
    int m_resendRequests = 0;
    int m_crcFailures = 0;
    int m_incompleteBlocks = 0;
    bool m_complete = false;

    int m_resendEvery = 0;
    int m_silentAfterBlocks = -1;
    bool m_eraseFails = false;
    bool m_settingsEraseFails = false;
    int m_eraseDelayMs = 200;
    int m_powerCutAtBlock = 0;
    int m_powerCutMs = 1000;
};

} // namespace sim
