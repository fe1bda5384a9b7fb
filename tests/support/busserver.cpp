// A stand-alone virtual bus for tests: hosts Qt's virtual CAN bus server on the
// given port and stays on the bus until killed. Tests start and kill it to make
// the bus appear and vanish under the program.
//
//     pavex-test-busserver <port>

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const quint16 port = args.value(1).toUShort(&ok);
    if (!ok || port == 0) {
        QTextStream(stderr) << "usage: pavex-test-busserver <port>\n";
        return 2;
    }
    QString why;
    // Opening the first device on a loopback address starts the bus server in this process.
    QCanBusDevice *device = QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), &why);
    if (!device || !device->connectDevice()) {
        QTextStream(stderr) << "cannot start the bus: " << why << "\n";
        return 1;
    }
    QObject::connect(device, &QCanBusDevice::framesReceived, device, [device] { device->readAllFrames(); });
    return app.exec();
}
