#include "app/CommandLine.h"
#include "app/Manager.h"
#include "can/CANMessage.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// Milliseconds since this process started: the kernel's start time (in clock ticks
// since boot, so to 10 ms) against the boot clock.
double msSinceProcessStart()
{
#ifndef Q_OS_LINUX
    return -1.0;
#else
    FILE *f = std::fopen("/proc/self/stat", "r");
    if (!f)
        return -1.0;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // Field 22; the command name (field 2) may hold spaces, so count from its ')'.
    const char *p = std::strrchr(buffer, ')');
    unsigned long long startTicks = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                          &startTicks) != 1)
        return -1.0;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9 - double(startTicks) / double(sysconf(_SC_CLK_TCK))) * 1000.0;
#endif
}

// PAVEX_REPORT_STARTUP=1: says on stderr how long after the process started the
// window was first painted.
class StartupReport : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            std::fprintf(stderr, "pavex-manager: window shown %.1f ms after the process started\n",
                         msSinceProcessStart());
            std::fflush(stderr);
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace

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
    StartupReport startupReport;
    if (qEnvironmentVariableIntValue("PAVEX_REPORT_STARTUP") == 1)
        window.installEventFilter(&startupReport);
    window.show();
    // The preselection and --connect act on the window once it is up.
    QTimer::singleShot(0, &window, [&commandLine, &window] { commandLine.applyTo(&window); });
    return app.exec();
}
