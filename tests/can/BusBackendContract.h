#pragma once

// What every bus backend must do alike, checked through the bus library calls the
// controller makes. One subclass per backend says how to make it and how to play
// the other node on its bus; the test slots here run unchanged against each.

#include "pcan/Backend.h"

#include <QObject>
#include <QVector>

#include <memory>

Q_DECLARE_METATYPE(pcan::Msg)

class BusBackendContract : public QObject
{
    Q_OBJECT

protected:
    // Makes the backend under test and its bus; may fail with QVERIFY.
    virtual void prepare() = 0;
    virtual std::shared_ptr<pcan::Backend> backendUnderTest() = 0;
    // Drops what prepare made; called after the backend is uninstalled.
    virtual void release() = 0;

    // Channel index with a bus behind it, and one with nothing behind it.
    virtual int busChannel() const = 0;
    virtual int absentChannel() const = 0;
    // Called once the bus channel opened; returns when frames flow both ways.
    virtual void channelOpened() {}
    // The other node on the bus sends a frame.
    virtual void sendFromOtherNode(const pcan::Msg &message) = 0;
    // Frames the other node received since the last call, waiting a while for at
    // least `count` of them (a short list means they never came).
    virtual QVector<pcan::Msg> takeSeenByOtherNode(int count) = 0;

private slots:
    void init();
    void cleanup();

    void open_data();
    void open();
    void closeAndReopen();
    void channelCondition();
    void channelInfo();
    void emptyQueue();
    void healthOfAQuietBus();
    void readsWhatTheOtherNodeSent_data();
    void readsWhatTheOtherNodeSent();
    void sendsWhatTheWireCarries_data();
    void sendsWhatTheWireCarries();
    void sendsABacklogInOrder();
    void refusesWhatTheWireCannotCarry_data();
    void refusesWhatTheWireCannotCarry();

private:
    pcan::Handle busHandle() const;
    void openBusChannel();
    // CAN_Read until it hands out a frame or answers something other than an
    // empty queue, giving the bus a few seconds.
    pcan::Status readWithin(pcan::Msg *message);
    // Sends a frame that fits and checks it is the one frame the other node got.
    void checkOnlyThisReachesTheOtherNode(pcan::Msg message);

    std::unique_ptr<pcan::ScopedBackend> m_guard;
};
