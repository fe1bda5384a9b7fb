#pragma once

// The bus most suites run on: a scripted backend installed for as long as the
// fixture lives, and, in ScriptedController, a controller of the program's on it.
//
//     ScriptedController run({0, 3});   // channels 0 and 3 open, the worker reading
//     QVERIFY(run.opened && run.polling);
//     record.enterBootloader(&run.controller);
//     QVERIFY(run.bus->waitForWritten(2));
//
// A window on the scripted bus owns its own controller: give it a ScriptedBus.

#include "can/CANControl.h"
#include "pcan/ScriptedBackend.h"

#include <QList>

#include <memory>

// A fresh scripted backend, installed as the bus until this goes away; the backend
// installed before comes back then.
class ScriptedBus
{
public:
    ScriptedBus();

    std::shared_ptr<pcan::ScriptedBackend> bus;
    pcan::ScopedBackend guard;
};

// A controller on a scripted bus of its own. Made with channels, it opens them,
// starts the worker receiving and waits until the worker reads the first of them,
// so the test starts on a running bus; made without, the controller is left idle
// for the test to drive. Either way the worker is stopped and joined before the bus
// is taken away.
class ScriptedController : public ScriptedBus
{
public:
    ScriptedController();
    explicit ScriptedController(const QList<int> &channels);
    ~ScriptedController();

    CANControl controller;
    bool opened = true;   // every channel asked for was opened
    bool polling = false; // the worker read the first of them
};
