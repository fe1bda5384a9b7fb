#include "app/CommandLine.h"
#include "app/Manager.h"
#include "can/CANMessage.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    qRegisterMetaType<CANMessage>("CANMessage");

    // Read before any window system is needed: --help, --version and a bad command line
    // work without a display.
    CommandLine commandLine;
    if (!commandLine.parse(CommandLine::arguments(argc, argv)) || !commandLine.startDiagnostics()) {
        QCoreApplication core(argc, argv); // the help text names the program from it
        return commandLine.answer();
    }

    // Before the window's first bus call.
    commandLine.setUpBus();

    QApplication app(argc, argv);
    // Where the workspace is kept (~/.config/Pavex/pavex-manager.conf on Linux).
    QCoreApplication::setOrganizationName(QStringLiteral("Pavex"));
    QCoreApplication::setApplicationName(QStringLiteral("pavex-manager"));
    // Lets the desktop match the window with its menu entry and icon (packaging/).
    QGuiApplication::setDesktopFileName(QStringLiteral(PAVEX_APP_ID));
    Manager window;
    window.show();
    // The preselection and --connect act on the window once it is up.
    QTimer::singleShot(0, &window, [&commandLine, &window] { commandLine.applyTo(&window); });
    return app.exec();
}
