// pavex-flash: updates the firmware of Pavex modules on a CAN bus from the command
// line, one package to one or more modules, with the window's flash protocol.

#include "FlashOptions.h"
#include "FlashRun.h"

#include "can/CANMessage.h"

#include <QCoreApplication>
#include <QLoggingCategory>

int main(int argc, char *argv[])
{
    qRegisterMetaType<CANMessage>("CANMessage");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pavex-flash"));

    FlashOptions options;
    if (!options.parse(CommandLine::arguments(argc, argv)))
        return options.answer();
    // A quiet console unless --verbose, as in the window.
    options.bus().startDiagnostics();
    // Qt's CAN plugins talk about every adapter library they cannot load and every
    // bus server they do not start; that is for --verbose.
    if (!options.verbose())
        QLoggingCategory::setFilterRules(QStringLiteral("pavex.*.debug=false\nqt.canbus.*=false"));
    return runFlash(options);
}
