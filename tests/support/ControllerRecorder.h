#pragma once

#include "can/CANControl.h"

#include <QList>
#include <QObject>
#include <QPair>

// Records the controller's signals on the test's thread. (QSignalSpy connects
// directly, which would fill its list from the worker thread.)
class ControllerRecorder : public QObject
{
public:
    explicit ControllerRecorder(CANControl *control)
    {
        connect(control, &CANControl::error, this,
                [this](int channel, QString err) { errors.append({channel, err}); });
        connect(control, &CANControl::message, this,
                [this](int channel, CANMessage msg) { messages.append({channel, msg}); });
        connect(control, &CANControl::quit, this, [this] { ++quits; });
    }
    // Status reports other than the "OK" of a successful open.
    QList<QPair<int, QString>> failures() const
    {
        QList<QPair<int, QString>> out;
        for (const auto &e : errors) {
            if (e.second != QLatin1String("OK"))
                out.append(e);
        }
        return out;
    }

    QList<QPair<int, QString>> errors;
    QList<QPair<int, CANMessage>> messages;
    int quits = 0;
};

