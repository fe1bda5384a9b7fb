#include "app/Workspace.h"

#include "app/BusStatus.h"
#include "app/Manager.h"
#include "app/RecordingControl.h"
#include "firmware/FlashWidget.h"
#include "pcan/Backend.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>

Q_LOGGING_CATEGORY(lcWorkspace, "pavex.workspace")

namespace {

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kChannelKey = QStringLiteral("bus/channel");
const QString kBitRateKey = QStringLiteral("bus/bitRate");
const QString kPackagesKey = QStringLiteral("folders/packages");
const QString kRecordingsKey = QStringLiteral("folders/recordings");
const QString kConfigurationsKey = QStringLiteral("folders/configurations");

// The plot settings of a module panel, in the order they are put back: the floor
// before the ceiling, so a panel that only takes a ceiling above its floor takes it.
const char *const kScaleBoxes[] = {"_sbScaleMin", "_sbGraphScale"};
const char *const kTraceSwitch = "_chkLiveTrace";

QString panelKey(const QString &group, const char *name)
{
    return QStringLiteral("panels/%1/%2").arg(group, QLatin1String(name));
}

bool isText(const QVariant &value)
{
    return value.userType() == QMetaType::QString;
}

// A number stored by this program reads back as text from the settings file.
bool readNumber(const QVariant &value, double *number)
{
    if (value.userType() != QMetaType::Double && value.userType() != QMetaType::Int && !isText(value))
        return false;
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *number = v;
    return true;
}

bool readSwitch(const QVariant &value, bool *on)
{
    if (value.userType() == QMetaType::Bool) {
        *on = value.toBool();
        return true;
    }
    if (!isText(value))
        return false;
    const QString text = value.toString();
    if (text == QLatin1String("true") || text == QLatin1String("false")) {
        *on = text == QLatin1String("true");
        return true;
    }
    return false;
}

} // namespace

Workspace::Workspace(Manager *window)
    : QObject(window)
    , m_window(window)
{
    m_channels = window->findChild<QComboBox *>(QStringLiteral("_cmbCANChannels"));
    m_bitRates = window->findChild<QComboBox *>(QStringLiteral("_cmbPCanBaud"));
    auto *refresh = window->findChild<QPushButton *>(QStringLiteral("_pbCANChannelsRefresh"));
    auto *enable = window->findChild<QPushButton *>(QStringLiteral("_pbCANEnable"));
    if (QCoreApplication::organizationName().isEmpty() || !m_channels || !m_bitRates || !refresh || !enable)
        return;
    m_settings = std::make_unique<QSettings>();
    qCDebug(lcWorkspace).noquote() << "kept in" << m_settings->fileName();

    // Connected after the window's own slots, so these run once the list is filled
    // and the connection made.
    connect(refresh, &QPushButton::clicked, this, &Workspace::afterRefresh);
    connect(enable, &QPushButton::clicked, this, &Workspace::afterEnable);
    connect(window, &Manager::flashPanelOpened, this,
            [this](FlashWidget *panel, const CANMessage &) { flashPanelOpened(panel); });
}

Workspace::~Workspace() = default;

QString Workspace::channelIdentity(int channel)
{
    if (channel < 0 || channel >= 16)
        return QString();
    pcan::ChannelInfo info;
    if (pcan::backend()->channelInfo(pcan::kUsbBus[channel], &info) != pcan::kOk || info.plugin.isEmpty()
        || info.interfaceName.isEmpty())
        return QString();
    return info.plugin + QLatin1Char(' ') + info.interfaceName;
}

QString Workspace::channelGoneNotice(const QString &identity)
{
    return tr("The last channel used (%1) is not connected").arg(identity);
}

QString Workspace::panelGroup(const QWidget *panel)
{
    return QLatin1String(panel->metaObject()->className());
}

void Workspace::restore()
{
    if (!m_settings)
        return;

    const QVariant geometry = m_settings->value(kGeometryKey);
    if (geometry.userType() == QMetaType::QByteArray && !m_window->restoreGeometry(geometry.toByteArray()))
        qCDebug(lcWorkspace) << "window geometry left out: not a saved geometry";

    const QVariant bitRate = m_settings->value(kBitRateKey);
    if (isText(bitRate) && m_bitRates->findText(bitRate.toString()) >= 0) {
        m_bitRate = bitRate.toString();
        m_bitRates->setCurrentIndex(m_bitRates->findText(m_bitRate));
    }

    m_packageFolder = readFolder(kPackagesKey);
    m_configurationFolder = readFolder(kConfigurationsKey);
    const QString recordings = readFolder(kRecordingsKey);
    if (!recordings.isEmpty() && m_window->recording())
        m_window->recording()->setFolder(recordings);

    // "plugin interface": two words, the interface's name never holding a space.
    static const QRegularExpression identity(QStringLiteral("^\\S+ \\S+$"));
    const QVariant channel = m_settings->value(kChannelKey);
    if (isText(channel) && identity.match(channel.toString()).hasMatch()) {
        m_channel = channel.toString();
        // The list is only there after a Refresh; the preselection follows it.
        m_window->refreshChannels();
    }
}

bool Workspace::flag(const QString &key, bool fallback) const
{
    if (!m_settings)
        return fallback;
    const QVariant value = m_settings->value(key);
    const QString text = value.toString();
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        return text == QLatin1String("true");
    if (value.isValid())
        qCDebug(lcWorkspace).noquote() << key << "left out: not true or false";
    return fallback;
}

void Workspace::setFlag(const QString &key, bool on)
{
    if (m_settings)
        m_settings->setValue(key, on);
}

void Workspace::save()
{
    if (!m_settings)
        return;
    m_settings->setValue(kGeometryKey, m_window->saveGeometry());
    if (m_window->recording())
        writeFolder(kRecordingsKey, m_window->recording()->folder());
    m_settings->sync();
}

void Workspace::afterRefresh()
{
    if (m_channel.isEmpty())
        return;
    for (int i = 0; i < m_channels->count(); ++i) {
        const int index = m_channels->itemText(i).split(QLatin1Char(' ')).value(1).toInt() - 1;
        if (channelIdentity(index) == m_channel) {
            m_channels->setCurrentIndex(i);
            return;
        }
    }
    // With nothing listed at all, the window's own notice says more.
    if (m_channels->count() > 0)
        m_window->busStatus()->setNotice(channelGoneNotice(m_channel));
}

void Workspace::afterEnable()
{
    // A Release, or an Initialize that did not connect: nothing new to remember.
    if (!m_window->isConnected())
        return;
    const int index = m_channels->currentText().split(QLatin1Char(' ')).value(1).toInt() - 1;
    const QString identity = channelIdentity(index);
    if (!identity.isEmpty()) {
        m_channel = identity;
        m_settings->setValue(kChannelKey, m_channel);
    }
    m_bitRate = m_bitRates->currentText();
    m_settings->setValue(kBitRateKey, m_bitRate);
}

void Workspace::panelOpened(QWidget *panel)
{
    if (!m_settings || !panel)
        return;
    const QString group = panelGroup(panel);
    // Put back as a technician's edit would be: the value, then the end of the edit
    // (a panel may rescale on either).
    for (const char *name : kScaleBoxes) {
        auto *box = panel->findChild<QDoubleSpinBox *>(QLatin1String(name));
        if (!box)
            continue;
        const QString key = panelKey(group, name);
        double value = 0.0;
        if (m_settings->contains(key)) {
            if (readNumber(m_settings->value(key), &value) && value >= box->minimum() && value <= box->maximum()) {
                box->setValue(value);
                emit box->editingFinished();
            } else {
                qCDebug(lcWorkspace).noquote() << key << "left out: not a number in the box's range";
            }
        }
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                [this, key](double v) { m_settings->setValue(key, v); });
    }
    if (auto *live = panel->findChild<QCheckBox *>(QLatin1String(kTraceSwitch))) {
        const QString key = panelKey(group, kTraceSwitch);
        bool on = false;
        if (m_settings->contains(key)) {
            if (readSwitch(m_settings->value(key), &on))
                live->setChecked(on);
            else
                qCDebug(lcWorkspace).noquote() << key << "left out: not true or false";
        }
        connect(live, &QCheckBox::toggled, this, [this, key](bool checked) { m_settings->setValue(key, checked); });
    }
}

void Workspace::flashPanelOpened(FlashWidget *panel)
{
    if (!m_packageFolder.isEmpty())
        panel->setPackageFolder(m_packageFolder);
    auto *load = panel->findChild<QPushButton *>(QStringLiteral("_pbLoad"));
    if (!load)
        return;
    // After the panel's own Load slot, which has then taken the folder of the file chosen.
    QPointer<FlashWidget> watched(panel);
    connect(load, &QPushButton::clicked, this, [this, watched] {
        if (!watched || watched->packageFolder().isEmpty() || watched->packageFolder() == m_packageFolder)
            return;
        m_packageFolder = watched->packageFolder();
        writeFolder(kPackagesKey, m_packageFolder);
    });
}

QString Workspace::recordingFolder() const
{
    return m_window->recording() ? m_window->recording()->folder() : QString();
}

void Workspace::setConfigurationFolder(const QString &folder)
{
    m_configurationFolder = folder;
    if (m_settings)
        writeFolder(kConfigurationsKey, folder);
}

void Workspace::writeFolder(const QString &key, const QString &folder)
{
    if (!folder.isEmpty())
        m_settings->setValue(key, folder);
}

QString Workspace::readFolder(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!isText(value))
        return QString();
    // A folder since removed (a USB stick, a deleted project) is left to the dialog's default.
    const QFileInfo folder(value.toString());
    return folder.isDir() && folder.isAbsolute() ? folder.absoluteFilePath() : QString();
}
