#include "Bootloader.h"

#include "SimModule.h"

#include <zlib.h>

#include <cstring>

namespace sim {

namespace {

// A host that has said nothing for this long is gone: the bootloader announces again.
constexpr qint64 kHostQuietMs = 3000;
constexpr qint64 kAnnouncePeriodMs = 1000;

quint32 crc32Of(const quint8 *bytes, int n)
{
    return quint32(crc32(crc32(0L, Z_NULL, 0), bytes, uInt(n)));
}

} // namespace

Bootloader::Bootloader(SimModule &owner, quint32 deviceCode, quint32 identifierBase)
    : m_owner(owner), m_deviceCode(deviceCode), m_base(identifierBase)
{
}

QByteArray Bootloader::factoryImage(quint32 serial, quint16 versionTimes100, int size)
{
    size = qMax(size, kSerialOffset + 4);
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 31 + 7) & 0xFF);
    const QByteArray tag(kVersionTag);
    image.replace(0x200, tag.size(), tag);
    image[0x200 + tag.size()] = char(versionTimes100 & 0xFF);
    image[0x200 + tag.size() + 1] = char(versionTimes100 >> 8);
    for (int i = 0; i < 4; ++i)
        image[kSerialOffset + i] = char((serial >> (8 * i)) & 0xFF);
    return image;
}

quint32 Bootloader::serialInImage(const QByteArray &image)
{
    if (image.size() < kSerialOffset + 4)
        return 0xFFFFFFFFu;
    const auto *p = reinterpret_cast<const quint8 *>(image.constData()) + kSerialOffset;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

bool Bootloader::versionInImage(const QByteArray &image, quint16 *versionTimes100)
{
    const int at = image.indexOf(kVersionTag);
    const int tagLength = int(std::strlen(kVersionTag));
    if (at < 0 || at + tagLength + 2 > image.size())
        return false;
    const auto *p = reinterpret_cast<const quint8 *>(image.constData()) + at + tagLength;
    *versionTimes100 = quint16(p[0] | (p[1] << 8));
    return true;
}

void Bootloader::enter(const QByteArray &stateWord, qint64 nowMs)
{
    m_stateWord = stateWord;
    m_a = announceIdFor(m_owner.serialNumber());
    if (m_a - 1 > kMaxExtendedId || m_a + 30 > kMaxExtendedId)
        qCWarning(lcSim) << SimModule::kindName(m_owner.kind()) << m_owner.serialNumber()
                         << "bootloader identifiers pass the 29-bit range; it cannot be reached";
    m_phase = Phase::Idle;
    m_dueMs = -1;
    m_lastHostMs = -1;
    m_blockMask = 0;
    announce(nowMs);
}

void Bootloader::announce(qint64 nowMs)
{
    QByteArray b(8, '\0');
    putLe32(b, 0, m_deviceCode);
    std::memcpy(b.data() + 4, m_stateWord.constData(), size_t(qMin(4, m_stateWord.size())));
    reply(0, b);
    m_lastAnnounceMs = nowMs;
    m_owner.note(QStringLiteral("announce"));
}

void Bootloader::reply(int offset, const QByteArray &payload)
{
    m_owner.send(m_a + quint32(offset), payload);
}

bool Bootloader::handle(const Frame &frame, qint64 nowMs)
{
    if (!frame.extended || frame.id < m_a - 1 || frame.id > m_a + 30)
        return false;
    if (frame.id == m_a - 1) {
        m_lastHostMs = nowMs;
        command(frame, nowMs);
    } else if (frame.id >= m_a + 15 && frame.id <= m_a + 29) {
        m_lastHostMs = nowMs;
        dataFrame(int(frame.id - m_a - 15), frame);
    } else if (frame.id == m_a + 30) {
        m_lastHostMs = nowMs;
        crcFrame(frame, nowMs);
    }
    // A, A + 1, A + 2 are our own directions: another bootloader's replies, ignored.
    return true;
}

void Bootloader::command(const Frame &f, qint64 nowMs)
{
    if (f.startsWith("PXMGHELO")) {
        m_owner.note(QStringLiteral("PXMGHELO"));
        announce(nowMs);
        if (!m_image.isEmpty()) {
            QByteArray v = word8("VERS");
            putLe16(v, 4, m_owner.firmwareVersion());
            reply(1, v);
        }
    } else if (f.startsWith("GIMESERL")) {
        m_owner.note(QStringLiteral("GIMESERL"));
        QByteArray s = word8("SERL");
        putLe32(s, 4, m_image.isEmpty() ? m_keptSerial : serialInImage(m_image));
        reply(0, s);
    } else if (f.startsWith("CHIPUUID")) {
        m_owner.note(QStringLiteral("CHIPUUID"));
        for (int i = 0; i < 3; ++i) {
            QByteArray u = word8("UUID");
            putLe32(u, 4, m_chipId[size_t(i)]);
            reply(i, u);
        }
    } else if (f.startsWith("KEEPALVE")) {
        m_owner.note(QStringLiteral("KEEPALVE"));
        reply("CMDACKKA");
    } else if (f.startsWith("CMDPROGN")) {
        m_owner.note(QStringLiteral("CMDPROGN"));
        m_phase = Phase::SizeRequested;
        m_complete = false;
        reply("FLSHSIZE");
    } else if (f.startsWith("FLSHDONE")) {
        m_owner.note(QStringLiteral("FLSHDONE"));
        if (m_phase != Phase::Receiving)
            return;
        if (quint32(m_incoming.size()) >= m_size) {
            m_image = m_incoming.left(int(m_size));
            m_incoming.clear();
            m_complete = true;
            m_phase = Phase::Finished;
            reply("CMDACKOK");
        } else {
            // Fewer bytes than the size frame promised: the image is not usable.
            m_owner.note(QStringLiteral("short image"));
            m_phase = Phase::Idle;
            reply("FLSHERFL");
        }
    } else if (f.startsWith("SETERASE")) {
        m_owner.note(QStringLiteral("SETERASE"));
        m_phase = Phase::SettingsErase;
        m_dueMs = nowMs + m_eraseDelayMs;
    } else if (f.startsWith("FLSHERSE")) {
        m_owner.note(QStringLiteral("FLSHERSE"));
        m_phase = Phase::PlainErase;
        m_dueMs = nowMs + m_eraseDelayMs;
        reply("CMDACKOK");
    } else if (f.startsWith("RSTCHIP!")) {
        m_owner.note(QStringLiteral("RSTCHIP!"));
        reset(nowMs);
    } else if (m_phase == Phase::SizeRequested) {
        // The size frame carries no word: four bytes of length.
        m_size = f.le32(0);
        m_owner.note(QStringLiteral("size"));
        if (m_size == 0 || m_size > m_capacity) {
            m_phase = Phase::Idle;
            reply("FLSHHUGE");
            return;
        }
        m_phase = Phase::Erasing;
        m_dueMs = nowMs + m_eraseDelayMs;
        reply("CMDACKOK");
    } else {
        m_owner.note(QStringLiteral("unknown command"));
    }
}

void Bootloader::dataFrame(int index, const Frame &frame)
{
    if (m_phase != Phase::Receiving) {
        m_owner.note(QStringLiteral("stray data"));
        return;
    }
    std::memcpy(m_block.data() + 8 * index, frame.d.data(), 8);
    if (frame.length == 8)
        m_blockMask |= quint16(1u << index);
}

void Bootloader::crcFrame(const Frame &f, qint64 nowMs)
{
    if (m_phase != Phase::Receiving) {
        m_owner.note(QStringLiteral("stray data"));
        return;
    }
    if (m_powerCutAtBlock > 0 && m_blocksAccepted == m_powerCutAtBlock - 1) {
        powerCut(nowMs);
        return;
    }
    ++m_blockReceptions;
    const bool complete = m_blockMask == 0x7FFF && f.length == 8;
    m_blockMask = 0;
    bool good = complete;
    if (!complete) {
        ++m_incompleteBlocks;
    } else {
        const quint32 crcA = crc32Of(m_block.data(), 64);
        const quint32 crcB = crc32Of(m_block.data() + 64, 56);
        if (crcA != f.le32(0) || crcB != f.le32(4)) {
            ++m_crcFailures;
            good = false;
        }
    }
    if (good && m_resendEvery > 0 && m_blockReceptions % m_resendEvery == 0) {
        m_owner.note(QStringLiteral("forced resend"));
        good = false;
    }
    if (!good) {
        ++m_resendRequests;
        reply("FLSHDATA");
        return;
    }
    m_incoming.append(reinterpret_cast<const char *>(m_block.data()), kBlockSize);
    ++m_blocksAccepted;
    reply("FLSHACKM");
    if (m_silentAfterBlocks >= 0 && m_blocksAccepted >= m_silentAfterBlocks) {
        qCInfo(lcSim) << SimModule::kindName(m_owner.kind()) << "bootloader falls silent after"
                      << m_blocksAccepted << "blocks";
        m_owner.setSilent(true);
    }
}

void Bootloader::tick(qint64 nowMs)
{
    if (m_dueMs >= 0 && nowMs >= m_dueMs) {
        m_dueMs = -1;
        switch (m_phase) {
        case Phase::Erasing:
            m_image.clear();
            if (m_eraseFails) {
                m_phase = Phase::Idle;
                reply("FLSHERFL");
                break;
            }
            m_incoming.clear();
            m_blockMask = 0;
            m_blockReceptions = 0;
            m_blocksAccepted = 0;
            m_resendRequests = 0;
            m_crcFailures = 0;
            m_incompleteBlocks = 0;
            m_phase = Phase::Receiving;
            reply("CMDACKOK");
            reply("FLSHDATA");
            break;
        case Phase::SettingsErase:
            m_phase = Phase::Idle;
            m_owner.note(QStringLiteral("settings erased"));
            reply(m_settingsEraseFails ? "FLSHERFL" : "FLSHERDN");
            break;
        case Phase::PlainErase:
            m_phase = Phase::Idle;
            if (m_eraseFails) {
                reply("FLSHERFL");
                break;
            }
            m_image.clear();
            m_complete = false;
            m_stateWord = "NEWD";
            reply("FLSHERDN");
            break;
        default:
            break;
        }
    }
    const bool hostQuiet = m_lastHostMs < 0 || nowMs - m_lastHostMs > kHostQuietMs;
    if (hostQuiet && nowMs - m_lastAnnounceMs >= kAnnouncePeriodMs)
        announce(nowMs);
}

void Bootloader::powerCut(qint64 nowMs)
{
    qCInfo(lcSim) << SimModule::kindName(m_owner.kind()) << m_owner.serialNumber() << "loses power at block"
                  << m_powerCutAtBlock << "for" << m_powerCutMs << "ms";
    m_powerCutAtBlock = 0;
    // The erase took the old application and the new one is half written: nothing
    // here can be started. The serial number is kept outside that area.
    m_image.clear();
    m_incoming.clear();
    m_complete = false;
    m_phase = Phase::Idle;
    m_dueMs = -1;
    m_keptSerial = m_owner.serialNumber();
    m_owner.losePower(nowMs, m_powerCutMs);
}

void Bootloader::reset(qint64 nowMs)
{
    m_phase = Phase::Idle;
    m_dueMs = -1;
    // A failsafe bootloader only trusts an image it has just written.
    const bool runnable = !m_image.isEmpty() && (m_stateWord != "FAIL" || m_complete);
    if (!runnable) {
        enter(m_image.isEmpty() ? QByteArray("NEWD") : m_stateWord, nowMs);
        return;
    }
    quint32 serial = serialInImage(m_image);
    if (serial == 0xFFFFFFFFu)
        serial = m_owner.serialNumber();
    quint16 version = m_owner.firmwareVersion();
    if (!versionInImage(m_image, &version))
        qCInfo(lcSim) << SimModule::kindName(m_owner.kind())
                      << "image carries no version tag; keeping version" << version;
    m_owner.returnFromBootloader(nowMs, serial, version);
}

} // namespace sim
