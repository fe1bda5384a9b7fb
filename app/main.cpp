#include "app/Manager.h"
#include "can/CANMessage.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    qRegisterMetaType<CANMessage>("CANMessage");
    QApplication app(argc, argv);
    Manager window;
    window.show();
    return app.exec();
}
