#pragma once

// Plays a module's bootloader against a flash panel in tests: reads what the panel
// wrote to the scripted bus, answers through the panel's reply handler, and keeps
// the image it received. Its protocol and CRC code are its own, not the product's.

#include "can/CANMessage.h"
#include "firmware/FlashWidget.h"
#include "pcan/ScriptedBackend.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QStringList>
#include <QThread>

#include <cstring>
#include <functional>

// Bit by bit, reflected polynomial 0xEDB88320: slow and obviously the textbook one.
inline quint32 referenceCrc32(const quint8 *p, int n)
{
    quint32 crc = 0xFFFFFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline quint32 readLe32(const quint8 *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// A frame as the bus delivers it to the program.
inline CANMessage busFrame(quint32 id, const char *word, quint32 tail = 0, bool withTail = false)
{
    quint8 d[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(d, word, withTail ? 4 : 8);
    if (withTail) {
        for (int i = 0; i < 4; ++i)
            d[4 + i] = quint8(tail >> (8 * i));
    }
    return CANMessage(id, 8, 0x02, d, 0);
}

class ScriptedBootloader
{
public:
    static constexpr int kBlock = 120;

    ScriptedBootloader(pcan::ScriptedBackend &bus, FlashWidget &panel, quint32 announceId)
        : m_bus(bus), m_panel(panel), m_a(announceId)
    {
    }

    // --- the script ---
    QMap<int, int> crcRequests;    // block index -> times the block is asked for again
    bool sizeTooBig = false;       // answer the size frame with "FLSHHUGE"
    bool settingsEraseFails = false;
    bool answerKeepAlive = true;
    // Called before a block is acknowledged, with its index.
    std::function<void(int)> beforeAck;

    // --- what it saw ---
    QStringList commands;          // words on A - 1 except keep-alives; the size frame as "size:N"
    QStringList faults;            // anything a real bootloader would choke on
    QByteArray received;           // acknowledged blocks, whole, in order
    QVector<int> sendsPerBlock;    // how often each block arrived
    quint32 announcedSize = 0;
    bool reset = false;

    // Answers until the module is reset, nothing but keep-alives came for quietMs,
    // or timeoutMs passed. Returns true when the module was reset.
    bool run(int quietMs = 400, int timeoutMs = 30000)
    {
        QElapsedTimer total, quiet;
        total.start();
        quiet.start();
        while (!reset && quiet.elapsed() < quietMs && total.elapsed() < timeoutMs) {
            const auto written = m_bus.takeWritten();
            for (const auto &w : written) {
                if (handle(w.message))
                    quiet.restart();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return reset;
    }

private:
    enum class Expect { Command, Size, Done };

    void reply(quint32 id, const char *word) { m_panel.handleMessage(busFrame(id, word)); }

    // Returns false for keep-alives, which do not count as progress.
    bool handle(const pcan::Msg &m)
    {
        if (m.MSGTYPE != 0x02 || m.LEN != 8)
            faults << QString("frame on %1 is not an extended 8-byte frame").arg(m.ID, 0, 16);
        const qint64 off = qint64(m.ID) - m_a;
        if (off == -1)
            return command(m.DATA);
        if (off >= 15 && off <= 29) {
            const int k = int(off - 15);
            if (k != m_nextFrame)
                faults << QString("data frame %1 where %2 was due").arg(k).arg(m_nextFrame);
            std::memcpy(m_block + 8 * k, m.DATA, 8);
            m_nextFrame = k + 1;
            return true;
        }
        if (off == 30) {
            crcFrame(m.DATA);
            return true;
        }
        faults << QString("frame on unexpected identifier %1").arg(m.ID, 0, 16);
        return true;
    }

    bool command(const quint8 *d)
    {
        const QByteArray word(reinterpret_cast<const char *>(d), 8);
        if (m_expect == Expect::Size) {
            m_expect = Expect::Command;
            announcedSize = readLe32(d);
            commands << QString("size:%1").arg(announcedSize);
            if (sizeTooBig) {
                reply(m_a, "FLSHHUGE");
                return true;
            }
            reply(m_a, "CMDACKOK"); // erasing
            reply(m_a, "CMDACKOK"); // erased
            reply(m_a, "FLSHDATA"); // first block, please
            return true;
        }
        if (word == "KEEPALVE") {
            if (answerKeepAlive)
                reply(m_a, "CMDACKKA");
            return false;
        }
        commands << QString::fromLatin1(word);
        if (word == "CMDPROGN") {
            m_expect = Expect::Size;
            reply(m_a, "FLSHSIZE");
        } else if (word == "FLSHDONE") {
            reply(m_a, "CMDACKOK");
        } else if (word == "SETERASE") {
            reply(m_a, settingsEraseFails ? "FLSHERFL" : "FLSHERDN");
        } else if (word == "RSTCHIP!") {
            reset = true;
        }
        return true;
    }

    void crcFrame(const quint8 *d)
    {
        if (m_nextFrame != 15)
            faults << QString("CRC frame after %1 data frames").arg(m_nextFrame);
        m_nextFrame = 0;
        if (readLe32(d) != referenceCrc32(m_block, 64)
            || readLe32(d + 4) != referenceCrc32(m_block + 64, kBlock - 64))
            faults << QString("block %1 has wrong CRCs").arg(m_blockIndex);

        const QByteArray block(reinterpret_cast<const char *>(m_block), kBlock);
        if (sendsPerBlock.size() <= m_blockIndex) {
            sendsPerBlock.resize(m_blockIndex + 1);
            m_firstSend = block;
        } else if (block != m_firstSend) {
            faults << QString("block %1 resent with other bytes").arg(m_blockIndex);
        }
        ++sendsPerBlock[m_blockIndex];

        if (crcRequests.value(m_blockIndex) > 0) {
            crcRequests[m_blockIndex] -= 1;
            reply(m_a, "FLSHDATA");
            return;
        }
        if (beforeAck)
            beforeAck(m_blockIndex);
        received += block;
        ++m_blockIndex;
        reply(m_a, "FLSHACKM");
    }

    pcan::ScriptedBackend &m_bus;
    FlashWidget &m_panel;
    quint32 m_a;
    Expect m_expect = Expect::Command;
    quint8 m_block[kBlock] = {};
    int m_nextFrame = 0;
    int m_blockIndex = 0;
    QByteArray m_firstSend;
};
