#include "ScriptedBus.h"

#include <QDeadlineTimer>
#include <QThread>

ScriptedBus::ScriptedBus()
    : bus(std::make_shared<pcan::ScriptedBackend>())
    , guard(bus)
{
}

ScriptedController::ScriptedController() = default;

ScriptedController::ScriptedController(const QList<int> &channels)
{
    for (int ch : channels)
        opened = controller.initialize(ch) && opened;
    controller.setReceive(true);
    controller.start();
    // Slept, not spun in the event loop: nothing the test set up runs before it starts.
    const int first = channels.value(0);
    QDeadlineTimer deadline(3000);
    while (bus->readCalls(first) == 0 && !deadline.hasExpired())
        QThread::msleep(1);
    polling = bus->readCalls(first) > 0;
}

ScriptedController::~ScriptedController()
{
    controller.stop();
    controller.wait();
}
