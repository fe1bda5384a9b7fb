#include "BusControls.h"

#include "app/Manager.h"

#include <QComboBox>
#include <QPushButton>

namespace pavex::test {

bool initializeChannel(Manager &window, const QString &channel, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    window.findChild<QPushButton *>(QStringLiteral("_pbCANChannelsRefresh"))->click();
    auto *channels = window.findChild<QComboBox *>(QStringLiteral("_cmbCANChannels"));
    if (channels->count() == 0)
        return fail(QStringLiteral("no channel listed"));
    const int index = channel.isEmpty() ? channels->count() - 1 : channels->findText(channel);
    if (index < 0)
        return fail(QStringLiteral("%1 not listed").arg(channel));
    channels->setCurrentIndex(index);
    window.findChild<QPushButton *>(QStringLiteral("_pbCANEnable"))->click();
    if (!window.isConnected())
        return fail(QStringLiteral("Initialize failed"));
    return true;
}

} // namespace pavex::test
