#pragma once

// An in-memory bus for tests: the test decides what each call returns and sees
// every frame written. Arguments the real bus refuses (a frame the wire cannot
// carry, an unknown bit-rate code) it refuses with the same codes, whatever the
// script says, so no test passes on a frame that would never leave the machine.
// Safe to drive from the test while the controller's worker thread calls into it.

#include "pcan/Backend.h"

#include <QList>
#include <QMutex>
#include <QVector>

#include <deque>
#include <utility>

namespace pcan {

class ScriptedBackend : public Backend
{
public:
    struct Written
    {
        int channel = -1; // channel index 0..15
        Msg message{};
    };

    ScriptedBackend();

    // --- the script (channel index 0..15) ---
    void setAvailable(int channel, bool available);
    void setConditionResult(int channel, Status result, quint32 condition); // raw GetValue answer
    void setInitializeResult(int channel, Status result);
    void setStatusResult(int channel, Status result);
    void setWriteResult(int channel, Status result);
    // What health queries answer while the channel is open.
    void setHealth(int channel, const BusHealth &health);
    // What the channel's info answers while the channel is available (by default the
    // plugin "scripted", an interface "scriptedN", opened at the rate asked for).
    void setChannelInfo(int channel, const ChannelInfo &info);
    // Queue one answer for CAN_Read; when the queue is empty reads return 0x20.
    void queueRead(int channel, Status result, const Msg &message = Msg{});
    void queueFrame(int channel, quint32 id, quint8 type, quint8 len,
                    std::initializer_list<quint8> bytes);

    // --- what happened ---
    QVector<Written> written() const;
    QVector<Written> takeWritten();
    bool isOpen(int channel) const;
    int readCalls(int channel) const;
    int initializeCalls(int channel) const;
    quint16 lastBitRate(int channel) const;
    int pendingReads(int channel) const;
    // Waits (processing events) until at least n frames were written or timeoutMs passed.
    bool waitForWritten(int n, int timeoutMs = 2000) const;

private:
    Status openChannel(int channel, quint16 btr0btr1) override;
    Status closeChannel(int channel) override;
    Status channelStatus(int channel) override;
    Status readFrom(int channel, Msg *message) override;
    Status writeTo(int channel, const Msg &message) override;
    Status conditionOf(int channel, quint32 *condition) override;
    Status healthOf(int channel, BusHealth *health) override;
    Status infoOf(int channel, ChannelInfo *info) override;

    struct Channel
    {
        Status conditionResult = kOk;
        quint32 condition = 0;
        Status initializeResult = kOk;
        Status statusResult = kOk;
        Status writeResult = kOk;
        bool open = false;
        int readCalls = 0;
        int initializeCalls = 0;
        quint16 bitRate = 0;
        BusHealth health;
        bool infoSet = false;
        ChannelInfo info;
        std::deque<std::pair<Status, Msg>> reads;
    };

    // Change or look at one channel under the lock. A channel index out of range is
    // changed in nothing (edit says false) and looks like a channel never used.
    template<typename Change>
    bool edit(int channel, Change change);
    template<typename Look>
    auto peek(int channel, Look look) const -> decltype(look(std::declval<const Channel &>()));

    mutable QMutex m_mutex;
    Channel m_channels[16];
    QVector<Written> m_written;
};

} // namespace pcan
