#include "ConverterModule.h"

namespace sim {

ConverterModule::ConverterModule(quint32 serial, bool revE, QObject *parent)
    : AnnouncingModule(Kind::Converter, serial, parent), m_revE(revE)
{
}

QString ConverterModule::summary() const
{
    return AnnouncingModule::summary()
           + (m_revE ? QStringLiteral("  Rev E") : QStringLiteral("  before Rev E"));
}

void ConverterModule::onCommand(const Frame &f, qint64)
{
    if (f.length == 8 && f.startsWith("GETPXID!")) {
        note(QStringLiteral("GETPXID!"));
        // Older models do not know the request and stay quiet.
        if (m_revE)
            send(announceId(), QByteArray("PIDPSTC", 7));
        return;
    }
    if (f.length == 4 && f.startsWith("ST")) {
        if (configurationIgnored(QStringLiteral("ST")))
            return;
        note(QStringLiteral("ST"));
        if (!m_revE)
            return;
        const int can = f.d[2] >> 4;
        const int rs = f.d[2] & 0x0F;
        const bool good = f.checkByteOk() && can <= 2 && rs <= 3;
        if (good) {
            m_canBaud = can;
            m_rsBaud = rs;
        }
        send(announceId(), QByteArray(good ? "MKXKBBKA" : "FJVDQXTA", 8));
        return;
    }
    note(QStringLiteral("unknown command"));
}

} // namespace sim
