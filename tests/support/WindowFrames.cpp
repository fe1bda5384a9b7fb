#include "support/WindowFrames.h"

#include "app/Manager.h"

namespace pavex::test {

CANMessage bytesFrame(quint32 id, std::initializer_list<int> bytes)
{
    CANMessage m = CANMessage::make(id);
    int i = 0;
    for (int b : bytes) {
        if (i < 8)
            m.data[i++] = quint8(b);
    }
    return m;
}

void deliverToWindow(Manager &window, const CANMessage &msg)
{
    QMetaObject::invokeMethod(&window, "canMessage", Qt::DirectConnection, Q_ARG(int, 0),
                              Q_ARG(CANMessage, msg));
}

} // namespace pavex::test
