#include "TestSupport.h"

#include <QMutex>
#include <QMutexLocker>

namespace pavex::test {

namespace {
QtMessageHandler g_previous = nullptr;
QMutex g_mutex;
QStringList g_unmatched;

void strictHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (msg.contains(QLatin1String("connectSlotsByName: No matching signal"))) {
        QMutexLocker lock(&g_mutex);
        g_unmatched.append(msg);
    }
    if (g_previous)
        g_previous(type, context, msg);
}
} // namespace

void installStrictMessageHandler()
{
    g_previous = qInstallMessageHandler(strictHandler);
}

QStringList unmatchedSlotWarnings()
{
    QMutexLocker lock(&g_mutex);
    return g_unmatched;
}

} // namespace pavex::test
