/*
 * The main window: it owns the CAN controller, the module records, their panels and the flash
 * panels, and routes every received frame. In canMessage, extended frames go first to flash panels
 * or open a new one; discovery replies with the right session key create records and tabs; other
 * frames reach the first record that accepts the identifier; unclaimed identifiers above 0x7FF are
 * read as announcements of modules without panels. While connected, the discovery timer asks one
 * family per 100 ms tick; the 500 ms timeout timer drops records unheard for 5 s. Removal detaches
 * the panel, deletes the record and retires the panel, deferring deletion while a box or menu is
 * open.
 */
#include "app/Manager.h"

#include "app/BusStatus.h"
#include "app/Diagnostics.h"
#include "app/IdentifierOwners.h"
#include "app/ModuleConfigMenu.h"
#include "app/FirmwareUpdates.h"
#include "app/ModuleList.h"
#include "app/ProductRevisionDialog.h"
#include "app/RecordingControl.h"
#include "app/Workspace.h"
#include "can/CANControl.h"
#include "devices/AnnouncingDevice.h"
#include "devices/Baro.h"
#include "devices/CurrentBoard.h"
#include "devices/IMU.h"
#include "devices/KV8.h"
#include "devices/LeaderLight.h"
#include "devices/ModuleFamily.h"
#include "devices/PXC7Adapter.h"
#include "devices/PXCanIso.h"
#include "devices/PXMXU.h"
#include "firmware/FlashWidget.h"
#include "panels/BaroWidget.h"
#include "panels/CurrentBoardWidget.h"
#include "panels/DevicePanel.h"
#include "panels/IMUTabWidget.h"
#include "panels/KV8TabWidget.h"
#include "panels/ModulePanel.h"
#include "panels/STCSettings.h"
#include "ui_Manager.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStatusBar>

#include <cstdlib>
#include <type_traits>

Q_LOGGING_CATEGORY(lcManager, "pavex.manager")

namespace {

// In seconds, the unit of now() and of each record's lastSeen.
constexpr double kDeviceTimeout = 5.0;

} // namespace

Manager::Manager(QWidget *parent)
    : QMainWindow(parent)
    , m_form(new Ui::Manager)
{
    m_form->setupUi(this);
    connect(m_form->_tabs, &QTabWidget::tabCloseRequested, this, &Manager::tabCloseRequested);

    // The controller has no parent; the destructor deletes it after stopping it.
    m_controller = new CANControl;
    // Index 0 until Initialize applies the list's current choice.
    m_controller->setBaud(0);
    connect(m_controller, &CANControl::message, this, &Manager::canMessage);
    connect(m_controller, &CANControl::quit, this, &Manager::canQuit);
    connect(m_controller, &CANControl::error, this, &Manager::canError);

    // The bus at a glance, beside everything else the window shows; a click opens
    // the health view.
    m_busStatus = new BusStatusWidget(m_controller, [this](quint32 id, bool) {
        // Names the module sending on one identifier; nullptr as self leaves no record out.
        return identifiers::ownerOf(m_devices, id, id, nullptr);
    });
    statusBar()->addPermanentWidget(m_busStatus, 1);

    // Recording, beside the bus figures; its menu comes before Help.
    m_recording = new RecordingControl(m_controller, this, m_form->menu_Help->menuAction(), [this] {
        return dynamic_cast<panels::DevicePanel *>(m_form->_tabs->currentWidget());
    });

    // Help: About and Copy diagnostics, after Revision Information.
    m_diagnostics = new Diagnostics(this, m_form->menu_Help);

    // Every module on the bus in one list, below the connection controls: the tab's
    // layout runs top to bottom from here on.
    m_moduleList = new ModuleList({[this] { return m_devices; }, [this] { return m_flashPanels; },
                                   [this] { return now(); }, kDeviceTimeout});
    // The module list is added only if the connection tab's layout is a box layout.
    if (auto *tabLayout = qobject_cast<QBoxLayout *>(m_form->_tabPCan->layout())) {
        tabLayout->setDirection(QBoxLayout::TopToBottom);
        tabLayout->addWidget(m_moduleList, 1);
    }
    connect(this, &Manager::flashPanelOpened, m_moduleList, &ModuleList::noteFlashPanel);
    connect(m_moduleList, &ModuleList::recordActivated, this, &Manager::showModule);
    connect(m_moduleList, &ModuleList::flashPanelActivated, this, &Manager::showFlashPanel);

    // Batch updates, recovery and the result of every update, from the module list.
    FirmwareUpdatesSource firmware;
    firmware.controller = m_controller;
    firmware.window = this;
    firmware.devices = [this] { return m_devices; };
    firmware.flashPanels = [this] { return m_flashPanels; };
    firmware.showStatus = [this](const QString &line) { statusBar()->showMessage(line, 30000); };
    firmware.packageFolder = [this] { return m_workspace ? m_workspace->packageFolder() : QString(); };
    m_firmware = new FirmwareUpdates(firmware, m_moduleList, this);
    // The lambda drops the frame argument that the signal carries.
    connect(this, &Manager::flashPanelOpened, m_firmware,
            [this](FlashWidget *panel, const CANMessage &) { m_firmware->flashPanelOpened(panel); });

    m_connected = false;
    m_currentChannel = 0;
    // Never seeded on purpose: modules and earlier runs see the same keys every run.
    for (int i = 0; i < 4; ++i)
        m_sessionKey[i] = quint16((std::rand() % 10000) + 5000 + 10000 * i);
    m_discoveryStep = 0;

    m_discoveryTimer.setSingleShot(false);
    // One discovery request per 100 ms tick, started only by Initialize.
    m_discoveryTimer.setInterval(100);
    connect(&m_discoveryTimer, &QTimer::timeout, this, &Manager::onDiscoveryTimer);
    m_timeoutTimer.setSingleShot(false);
    // Runs from construction, connected or not, so timed-out records and retired panels are
    // handled at any time.
    m_timeoutTimer.setInterval(500);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &Manager::onTimeoutTimer);
    m_timeoutTimer.start();

    // now() reads this clock, so record times count from the window's creation.
    m_mainClock.start();

    // Appends a fixed " v2.0.5" to the title set by the form.
    setWindowTitle(QStringLiteral("%1 v%2.%3.%4").arg(windowTitle()).arg(2).arg(0).arg(5));

    // What the last run left: the window's size and place, the bit rate and channel
    // (preselected, never connected), the folders; module panels take their kind's
    // plot settings as their tabs open.
    m_workspace = new Workspace(this);
    // Restored before ModuleConfigMenu is built, which takes the workspace.
    m_workspace->restore();

    // Module, after Recording: the current tab's configuration to and from a file.
    m_moduleMenu = new ModuleConfigMenu(this, m_form->menu_Help->menuAction(), m_workspace, [this] {
        return qobject_cast<panels::ModulePanel *>(m_form->_tabs->currentWidget());
    });
    // Off unless the technician turned it on: the questions come as they always have.
    m_askFirmwareOnce = m_workspace->flag(QStringLiteral("window/askFirmwareOnce"), false);
    m_moduleMenu->menu()->addSeparator();
    QAction *askOnce = m_moduleMenu->menu()->addAction(tr("Ask about &firmware once per module"));
    askOnce->setObjectName(QStringLiteral("actAskFirmwareOnce"));
    askOnce->setCheckable(true);
    askOnce->setChecked(m_askFirmwareOnce);
    askOnce->setToolTip(tr("A module's firmware question comes once per run; double-click it in the module "
                           "list to be asked again."));
    connect(askOnce, &QAction::toggled, this, &Manager::setAskFirmwareOnce);
}

// Order matters: the workspace is saved, the timers stopped, and the controller stopped and waited
// for before anything it feeds is deleted.
Manager::~Manager()
{
    m_workspace->save();
    m_discoveryTimer.stop();
    m_timeoutTimer.stop();
    m_controller->stop();
    m_controller->wait();
    // Closes a running recording's file, while the controller it taps still exists.
    delete m_recording;
    m_recording = nullptr;
    // Panels outlive this body (they are children of the tab widget): detach them
    // from their records before the records go.
    for (Device *device : qAsConst(m_devices))
        detachPanel(device);
    delete m_form;
    m_form = nullptr;
    delete m_controller;
    m_controller = nullptr;
    qDeleteAll(m_devices);
    m_devices.clear();
    qDeleteAll(m_flashPanels);
    m_flashPanels.clear();
    // Retired panels are held by QPointer; one already deleted gives null, and deleting null does
    // nothing.
    for (const QPointer<QWidget> &panel : qAsConst(m_retired))
        delete panel.data();
    m_retired.clear();
}

// The keys fall in disjoint ranges: family i gets rand()%10000 + 5000 + 10000*i, so family 0 lies
// in 5000..14999 and family 3 in 35000..44999, within quint16. An index outside 0..3 gives 0.
quint16 Manager::sessionKey(int family) const
{
    return family >= 0 && family < 4 ? m_sessionKey[family] : 0;
}

// Seconds since construction: 2500 ms gives 2.5.
double Manager::now() const
{
    return m_mainClock.elapsed() / 1000.0;
}

// Lists the available channels as "Channel N", counted from one; an empty list puts the no-channel
// notice in the status bar, and a filled one clears it.
void Manager::on__pbCANChannelsRefresh_clicked()
{
    m_form->_cmbCANChannels->clear();
    for (int i = 0; i < CANControl::kChannelCount; ++i) {
        if (m_controller->channelAvailable(i))
            m_form->_cmbCANChannels->addItem(QStringLiteral("Channel %1").arg(i + 1));
    }
    m_busStatus->setNotice(m_form->_cmbCANChannels->count() == 0 ? noChannelNotice() : QString());
}

QString Manager::noChannelNotice()
{
    return tr("No bus channel found: connect an adapter, or start the simulated bench");
}

// The one button both connects and releases. The channel's index is read back from its text:
// "Channel 3" gives 2.
void Manager::on__pbCANEnable_clicked()
{
    if (m_connected) {
        releaseConnection();
        return;
    }
    if (m_form->_cmbCANChannels->count() == 0) {
        m_busStatus->setNotice(noChannelNotice());
        return;
    }
    m_controller->setBaud(m_form->_cmbPCanBaud->currentIndex());
    const QStringList pieces = m_form->_cmbCANChannels->currentText().split(QLatin1Char(' '));
    const int index = pieces.value(1).toInt() - 1;
    // A failed initialize leaves the window unconnected and the button unchanged.
    if (!m_controller->initialize(index))
        return;
    // The receive loop is started only if it is not already running.
    if (!m_controller->isRunning()) {
        m_controller->setReceive(true);
        m_controller->start();
    }
    m_currentChannel = index;
    m_form->_pbCANEnable->setText(tr("Release"));
    m_connected = true;
    m_discoveryTimer.start();
    // A SocketCAN interface runs at the rate the system gave it, whatever was chosen.
    m_busStatus->setNotice(m_diagnostics->channelOpened(index));
}

// The firmware side is told first, so a running batch ends with this reason before the channels
// go; then every open channel is released and the controller stopped.
void Manager::releaseConnection()
{
    if (m_firmware)
        m_firmware->busLost(tr("the connection was released"));
    m_connected = false;
    m_form->_pbCANEnable->setText(tr("Initialize"));
    m_discoveryTimer.stop();
    const QList<int> open = m_controller->initialisedChannels();
    for (int index : open)
        m_controller->release(index);
    m_controller->stop();
    m_form->_lblStatus->setText(QStringLiteral("Off"));
}

// Only informs the user; the new index is applied by the next Initialize, which reads the list
// again.
void Manager::on__cmbPCanBaud_currentIndexChanged(int)
{
    if (!m_connected)
        return;
    QMessageBox::information(this, tr("Baud Rate"),
                             tr("Connection to PCan is currently active -- baud rate change will "
                                "be applied next time you initialize the device."),
                             QMessageBox::Ok);
}

// Any status other than "OK" while connected ends the connection and stops receiving.
void Manager::canError(int, QString err)
{
    m_form->_lblStatus->setText(err);
    if (err != QLatin1String("OK") && m_connected) {
        m_firmware->busLost(err);
        releaseConnection();
        m_controller->setReceive(false);
        m_controller->stop();
    }
}

void Manager::canMessage(int, CANMessage msg)
{
    if (msg.extended) {
        // Flash panels get the first claim on extended frames; an announcement no panel handles
        // opens a new flash tab.
        if (routeToFlashPanels(msg))
            return;
        if (FlashWidget::isAnnouncement(msg)) {
            auto *panel = new FlashWidget(m_controller, msg, this);
            connect(panel, &FlashWidget::timedout, this, &Manager::flashWidgetTimedout);
            connect(panel, &FlashWidget::updateTitle, this, &Manager::flashWidgetUpdateTitle);
            const int index = m_form->_tabs->addTab(
                panel, panel->isProgrammed() ? tr("Firmware Update") : tr("Firmware Update: Blank"));
            m_form->_tabs->setCurrentIndex(index);
            m_flashPanels.append(panel);
            emit flashPanelOpened(panel, msg);
            return;
        }
    }

    // Discovery replies of the three measuring families arrive on fixed identifiers; a reply whose
    // key is not this run's session key is dropped.
    switch (msg.id) {
    case Baro::kDiscoveryReplyId:
        if (keyMatches(msg, BaroFamily))
            measuringReply<Baro, BaroWidget>(msg, BaroFamily);
        return;
    case IMU::kDiscoveryReplyId:
        if (keyMatches(msg, ImuFamily))
            measuringReply<IMU, IMUTabWidget>(msg, ImuFamily);
        return;
    case KV8::kDiscoveryReplyId:
        if (keyMatches(msg, KV8Family))
            measuringReply<KV8, KV8TabWidget>(msg, KV8Family);
        return;
    case IMU::kConfigurationReplyId:
        if (keyMatches(msg, ImuFamily))
            imuConfigurationReply(msg);
        return;
    default:
        break;
    }
    const ModuleFamily *currentBoard = families::byKind(DeviceKind::CurrentBoard);
    // A current board's reply counts only with a good checksum and the family's reply word at its
    // start.
    if (msg.id == currentBoard->discoveryReplyId) {
        if (msg.checksumOk() && msg.startsWith(QLatin1String(currentBoard->discoveryReplyWord)))
            currentBoardReply(msg);
        return;
    }

    // The first record that accepts the identifier gets the frame; suspended records are passed
    // over.
    for (Device *device : qAsConst(m_devices)) {
        if (!device->routingSuspended && device->acceptsIdentifier(msg.id)) {
            // Handling may open a box: nothing of the list walk is used after it.
            routeToDevice(device, msg);
            return;
        }
    }

    // Identifiers above 0x7FF do not fit 11 bits and are read as announcements.
    if (msg.id > 0x7FF)
        extendedAnnouncement(msg);
}

// Baro, KV8 and IMU have their own key; every other kind uses the current board's.
int Manager::keyIndex(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Baro: return BaroFamily;
    case DeviceKind::KV8: return KV8Family;
    case DeviceKind::IMU: return ImuFamily;
    default: return CurrentFamily;
    }
}

bool Manager::keyMatches(const CANMessage &msg, Family family) const
{
    return families::replyKey(msg) == m_sessionKey[family];
}

bool Manager::routeToFlashPanels(const CANMessage &msg)
{
    for (FlashWidget *panel : qAsConst(m_flashPanels)) {
        if (panel->handlesIdentifier(msg.id)) {
            panel->handleMessage(msg);
            return true;
        }
    }
    return false;
}

// Each kind decodes its own frames. IMU, KV8 and Baro records are not refreshed here; only their
// discovery replies refresh lastSeen.
void Manager::routeToDevice(Device *device, const CANMessage &msg)
{
    switch (device->kind()) {
    case DeviceKind::IMU: {
        auto *imu = static_cast<IMU *>(device);
        auto *panel = static_cast<IMUTabWidget *>(imu->widget);
        // IMU data frames are ignored until the filter configuration has arrived and the panel
        // exists.
        if (!imu->configReceived || !panel)
            return;
        const int result = imu->decodeFrame(msg.id, msg.data);
        if (result == IMU::AccelerationsUpdated)
            panel->accelerationsReceived(imu->accelerations[0], imu->accelerations[1],
                                         imu->accelerations[2]);
        else if (result == IMU::RatesUpdated)
            panel->ratesReceived(imu->rates[0], imu->rates[1], imu->rates[2]);
        return;
    }
    case DeviceKind::KV8: {
        auto *kv8 = static_cast<KV8 *>(device);
        if (kv8->decodeFrame(msg.id, msg.data) && kv8->widget)
            static_cast<KV8TabWidget *>(kv8->widget)->updateReadings();
        return;
    }
    case DeviceKind::Baro: {
        auto *baro = static_cast<Baro *>(device);
        if (baro->decodeFrame(msg.id, msg.data) && baro->widget)
            static_cast<BaroWidget *>(baro->widget)->updateReadings();
        return;
    }
    case DeviceKind::CurrentBoard: {
        // Refreshed first: the panel may open a box, and the record may be gone
        // by the time it returns.
        device->setLastSeen(now());
        // The current board's panel decodes the frame itself.
        if (auto *panel = static_cast<CurrentBoardWidget *>(device->widget))
            panel->handleMessage(msg);
        return;
    }
    case DeviceKind::PXMXU: {
        auto *converter = static_cast<PXMXU *>(device);
        qCDebug(lcManager).noquote() << "PXMXU MSG " + msg.idString() + " : " << msg.length;
        converter->setLastSeen(now());
        m_firmware->moduleHeard(converter->kind(), converter->serialNumber);
        converter->handleFrame(msg);
        // A pending event such as an identification or a settings answer is handled once the frame
        // is decoded.
        if (converter->pendingEvent != PXMXU::NoEvent)
            converterEvent(converter);
        return;
    }
    case DeviceKind::LeaderLight:
    case DeviceKind::PXCanIso:
    case DeviceKind::PXC7Adapter:
        device->setLastSeen(now());
        m_firmware->moduleHeard(device->kind(), device->serialNumber);
        return;
    default:
        return;
    }
}

// Each serial is warned about once per list, for the life of the window; returns whether a box was
// shown.
bool Manager::warnOnce(QVector<quint16> &warned, quint16 serial, const QString &title,
                       const QString &text)
{
    if (warned.contains(serial))
        return false;
    warned.append(serial);
    QMessageBox::information(this, title, text, QMessageBox::Ok);
    return true;
}

// A known serial only refreshes its record and shows the reply to its panel. An unsupported module
// is warned about once. A Baro reply must also name a module. Anything else gets a new record and
// tab.
template<typename Record, typename Panel>
void Manager::measuringReply(const CANMessage &msg, Family family)
{
    const typename Record::Reply reply = Record::readReply(msg);
    if (Device *known = findDevice(int(Record::kKind), reply.serial)) {
        known->setLastSeen(now());
        showReplyToPanel(known, msg);
        return;
    }
    const ModuleFamily &row = *families::byKind(Record::kKind);
    if (!Record::isSupported(reply)) {
        warnOnce(m_warnedSerials[family], reply.serial, tr(row.incompatibleTitle),
                 tr(row.incompatibleText));
        return;
    }
    if constexpr (std::is_same_v<Record, Baro>) {
        if (!Baro::namesModule(reply))
            return;
    }

    auto *record = new Record;
    record->setLastSeen(now());
    record->takeReply(reply);
    // The record counts bit rates the other way round from the list: list index 0 gives 3.
    record->bitRateIndex = quint8(3 - m_controller->baudIndex());
    m_devices.append(record);

    // The panel takes its family's session key.
    auto *panel = new Panel(m_controller, m_sessionKey[family], this);
    panel->setBusNeighbours(busNeighbours());
    record->widget = panel;
    // An IMU's panel is bound once the module's filter configuration has arrived.
    if constexpr (!std::is_same_v<Record, IMU>)
        panel->setDevice(record);
    addDeviceTab(panel, tr(row.tabTitle).arg(reply.serial));
}

// A first configuration for a record that lacks one binds the panel; later configurations are only
// shown to the panel.
void Manager::imuConfigurationReply(const CANMessage &msg)
{
    quint16 serial = 0;
    if (!IMU::configurationSerial(msg, &serial))
        return;
    auto *record = static_cast<IMU *>(findDevice(int(DeviceKind::IMU), serial));
    if (record && record->configReceived)
        showReplyToPanel(record, msg);
    if (!record || record->configReceived)
        return;
    if (!record->takeConfiguration(msg))
        return;
    if (auto *panel = static_cast<IMUTabWidget *>(record->widget))
        panel->setDevice(record);
}

// A second current board's reply is ignored for as long as the first record exists.
void Manager::currentBoardReply(const CANMessage &msg)
{
    // One current board at a time; a repeated reply does not refresh it.
    for (Device *device : qAsConst(m_devices)) {
        if (device->kind() == DeviceKind::CurrentBoard)
            return;
    }
    auto *record = new CurrentBoard;
    record->discoveryId = msg.id;
    record->serialNumber = families::announcedSerial(msg);
    record->setLastSeen(now());

    auto *panel = new CurrentBoardWidget(m_controller, m_sessionKey[CurrentFamily], this);
    panel->setBusNeighbours(busNeighbours());
    record->widget = panel;
    panel->setDevice(record);
    m_devices.append(record);
    addDeviceTab(panel, tr("PX Current: %1").arg(record->serialNumber));
    connect(panel, &CurrentBoardWidget::setSerialNumberChanged, this, &Manager::serialNumberChanged);
    connect(panel, &CurrentBoardWidget::adapterChanged, this, &Manager::adapterChanged);
}

// Families are looked up from the announcement itself; an unknown one is ignored.
void Manager::extendedAnnouncement(const CANMessage &msg)
{
    const ModuleFamily *family = families::byAnnouncement(msg);
    if (!family)
        return;
    switch (family->kind) {
    case DeviceKind::CurrentBoard:
        currentBoardReply(msg);
        return;
    case DeviceKind::LeaderLight:
        headlessAnnouncement<LeaderLight>(msg, *family);
        return;
    case DeviceKind::PXMXU:
        headlessAnnouncement<PXMXU>(msg, *family);
        return;
    case DeviceKind::PXCanIso:
        headlessAnnouncement<PXCanIso>(msg, *family);
        return;
    case DeviceKind::PXC7Adapter:
        headlessAnnouncement<PXC7Adapter>(msg, *family);
        return;
    default:
        return;
    }
}

// A record of this type already accepting the identifier means the module is known: nothing is
// asked again. Otherwise the record is added, the firmware side hears of it, and the firmware
// question follows unless a batch keeps it quiet or it was already asked with "once" on.
template<typename Record>
void Manager::headlessAnnouncement(const CANMessage &msg, const ModuleFamily &family)
{
    qCDebug(lcManager) << family.announcementLog;
    for (Device *device : qAsConst(m_devices)) {
        if (dynamic_cast<Record *>(device) && device->acceptsIdentifier(msg.id))
            return;
    }
    auto *record = new Record;
    record->serialNumber = families::announcedSerial(msg);
    record->setLastSeen(now());
    // In the list before the prompt opens, so the module's further announcements
    // reach the record instead of opening a second prompt.
    m_devices.append(record);
    m_firmware->moduleHeard(record->kind(), record->serialNumber);
    // A module a batch update is working on comes and goes without questions.
    if (m_firmware->isQuiet(record->kind(), record->serialNumber)) {
        qCDebug(lcManager) << "no firmware question during its update:" << record->serialNumber;
        return;
    }
    const QPair<int, quint32> module(int(record->kind()), record->serialNumber);
    if (m_askFirmwareOnce && m_askedFirmware.contains(module)) {
        qCDebug(lcManager) << "firmware question asked before this run:" << record->serialNumber;
        return;
    }
    // Recorded even with the option off, so turning it on later spares the modules already asked.
    m_askedFirmware.insert(module);
    askFirmwareUpdate(record->kind(), record->serialNumber);
}

void Manager::setAskFirmwareOnce(bool on)
{
    m_askFirmwareOnce = on;
    m_workspace->setFlag(QStringLiteral("window/askFirmwareOnce"), on);
}

// A family without prompt text is never asked. Yes sends the module into its bootloader; No asks a
// PXMXU to identify itself.
void Manager::askFirmwareUpdate(DeviceKind kind, quint32 serial)
{
    const ModuleFamily *family = families::byKind(kind);
    if (!family || !family->promptText)
        return;
    const QString title = tr(family->promptTitle);
    const auto answer = QMessageBox::information(this, title, tr(family->promptText).arg(serial),
                                                 QMessageBox::Yes | QMessageBox::No);
    // The module may have fallen silent while the prompt was open, and a new record
    // may even sit at the freed address: it is found again by what it is.
    auto *current = dynamic_cast<AnnouncingDevice *>(findDevice(int(kind), serial));
    if (!current) {
        if (answer == QMessageBox::Yes)
            QMessageBox::information(
                this, title,
                tr("The module with serial number %1 went silent while the question was open, "
                   "so no update was started. Answer the question again when it reappears.")
                    .arg(serial),
                QMessageBox::Ok);
        return;
    }
    if (answer == QMessageBox::Yes) {
        current->enterBootloader(m_controller);
        return;
    }
    if (kind == DeviceKind::PXMXU)
        static_cast<PXMXU *>(current)->requestIdentification(m_controller);
}

// Acts only when revEIdentified is 1. The event is cleared before any dialog, so a frame handled
// while the dialog is open does not raise it again.
void Manager::converterEvent(Device *device)
{
    auto *converter = static_cast<PXMXU *>(device);
    if (converter->revEIdentified != 1)
        return;
    const int event = converter->pendingEvent;
    converter->pendingEvent = PXMXU::NoEvent;
    switch (event) {
    case PXMXU::Identified: {
        const quint32 serial = converter->serialNumber;
        STCSettings dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // Found again by serial number: the record may have gone while the dialog was
        // open, and another may have taken its address.
        auto *current = static_cast<PXMXU *>(findDevice(int(DeviceKind::PXMXU), serial));
        if (!current) {
            QMessageBox::information(this, tr("MXU-E Settings"),
                                     tr("The MXU-E with serial number %1 went silent while its "
                                        "settings were open, so nothing was sent.")
                                         .arg(serial),
                                     QMessageBox::Ok);
            return;
        }
        // A negative dialog choice falls back to CAN index 0 and RS index 1.
        const int canIndex = dialog.canBaudIndex() < 0 ? 0 : dialog.canBaudIndex();
        const int rsIndex = dialog.rsBaudIndex() < 0 ? 1 : dialog.rsBaudIndex();
        current->sendSettings(canIndex, rsIndex, m_controller);
        return;
    }
    case PXMXU::SettingsAccepted:
        QMessageBox::information(this, tr("MXU-E Settings"),
                                 tr("MXU-E accepted the settings. Reset the device for them to apply."),
                                 QMessageBox::Ok);
        return;
    case PXMXU::SettingsRejected:
        QMessageBox::information(this, tr("MXU-E Settings"), tr("MXU-E rejected the settings."),
                                 QMessageBox::Ok);
        return;
    default:
        return;
    }
}

void Manager::canQuit()
{
    m_form->_lblStatus->setText(QStringLiteral("QUIT"));
    if (m_connected)
        releaseConnection();
}

// Families are asked in turn; with three that answer, the steps run 0, 1, 2, 0.
void Manager::onDiscoveryTimer()
{
    // The families that answer a discovery request, asked one per tick in the
    // table's order.
    QVector<const ModuleFamily *> asked;
    for (const ModuleFamily &family : families::all()) {
        if (family.discoveryRequest)
            asked.append(&family);
    }
    if (asked.isEmpty())
        return;
    // The modulo keeps the step inside the list if the table has shrunk since the last tick.
    m_discoveryStep = quint8(m_discoveryStep % asked.size());
    const ModuleFamily &family = *asked.at(m_discoveryStep);
    m_controller->send(m_currentChannel,
                       families::discoveryRequest(family, m_sessionKey[keyIndex(family.kind)]));
    m_discoveryStep = quint8((m_discoveryStep + 1) % asked.size());
}

// Retired panels are purged first, then each record unheard for longer than kDeviceTimeout is
// removed: last seen at 10.0 s and now 15.5 s is 5.5 > 5.
void Manager::onTimeoutTimer()
{
    purgeRetired();
    const double t = now();
    // Walk a copy: removing a record changes the list.
    const QVector<Device *> snapshot = m_devices;
    for (Device *device : snapshot) {
        // contains skips a record already removed earlier in this walk.
        if (m_devices.contains(device) && t - device->lastSeen() > kDeviceTimeout)
            removeDevice(device);
    }
}

// Tab 0 is the connection tab and cannot be closed; a flash tab or a module tab is removed the
// same way a timeout removes it.
void Manager::tabCloseRequested(int index)
{
    if (index <= 0)
        return;
    if (FlashWidget *panel = flashPanelOnTab(index)) {
        removeFlashPanel(panel);
        return;
    }
    if (Device *device = deviceOnTab(index))
        removeDevice(device);
}

// Keeps the title's first word and appends the new number.
void Manager::serialNumberChanged(int sn)
{
    auto *panel = qobject_cast<QWidget *>(sender());
    const int index = panel ? m_form->_tabs->indexOf(panel) : -1;
    if (index <= 0)
        return;
    const QString first = m_form->_tabs->tabText(index).split(QLatin1Char(' ')).value(0);
    m_form->_tabs->setTabText(index, first + QLatin1Char(' ') + QString::number(sn));
}

// Renames the tab only when the board reports the S550 adapter.
void Manager::adapterChanged()
{
    auto *panel = qobject_cast<CurrentBoardWidget *>(sender());
    if (!panel || !panel->device())
        return;
    const int index = m_form->_tabs->indexOf(panel);
    if (index <= 0 || panel->device()->adapter != CurrentBoard::S550Adapter)
        return;
    m_form->_tabs->setTabText(
        index, QStringLiteral("%1 %2").arg(tr("S550 Adapter: ")).arg(panel->device()->serialNumber));
}

// An attended update cut short gets a window-modal box opened without blocking; an unattended one
// reports through its own result line.
void Manager::flashWidgetTimedout()
{
    auto *panel = qobject_cast<FlashWidget *>(sender());
    if (!panel || !m_flashPanels.contains(panel))
        return;
    // An unattended update (a batch, a recovery) reports in its own result line.
    const bool halfWay = panel->isUpdating() && !panel->engine()->isUnattended();
    const QString report = halfWay ? panel->interruptedUpdateText() : QString();
    removeFlashPanel(panel);
    if (!halfWay)
        return;
    // The tab closes as it always has; the technician is told without the window
    // stopping for it, so frames and the other tabs keep going while it is read.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Firmware Update"), report,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("interruptedUpdateBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// A record without a panel gets its firmware question again, which is how a double-click in the
// list asks once more.
void Manager::showModule(int kind, quint32 serial)
{
    Device *device = findDevice(kind, serial);
    if (!device)
        return;
    if (!device->widget) {
        askFirmwareUpdate(device->kind(), serial);
        return;
    }
    const int index = m_form->_tabs->indexOf(device->widget);
    if (index > 0)
        m_form->_tabs->setCurrentIndex(index);
}

void Manager::showFlashPanel(FlashWidget *panel)
{
    if (m_flashPanels.contains(panel))
        m_form->_tabs->setCurrentWidget(panel);
}

void Manager::flashWidgetUpdateTitle(QString t)
{
    auto *panel = qobject_cast<FlashWidget *>(sender());
    if (!panel || !m_flashPanels.contains(panel))
        return;
    const int index = m_form->_tabs->indexOf(panel);
    if (index > 0)
        m_form->_tabs->setTabText(index, tr("Firmware Update: %1").arg(t));
}

// The lambdas read m_devices and the baud index when called, not when built.
panels::BusNeighbours Manager::busNeighbours()
{
    panels::BusNeighbours neighbours;
    neighbours.identifierOwner = [this](quint32 firstId, quint32 lastId, const Device *self) {
        return identifiers::ownerOf(m_devices, firstId, lastId, self);
    };
    // The bus list counts 1M first; the modules count it last.
    neighbours.busBitRate = [this] { return 3 - m_controller->baudIndex(); };
    return neighbours;
}

void Manager::showReplyToPanel(Device *device, const CANMessage &msg)
{
    if (auto *panel = dynamic_cast<panels::ModulePanel *>(device->widget))
        panel->moduleReplied(msg);
}

// First record with that kind and serial, or null.
Device *Manager::findDevice(int kind, quint32 serial) const
{
    for (Device *device : m_devices) {
        if (int(device->kind()) == kind && device->serialNumber == serial)
            return device;
    }
    return nullptr;
}

Device *Manager::deviceOnTab(int index) const
{
    QWidget *page = m_form->_tabs->widget(index);
    if (!page)
        return nullptr;
    for (Device *device : m_devices) {
        if (device->widget == page)
            return device;
    }
    return nullptr;
}

FlashWidget *Manager::flashPanelOnTab(int index) const
{
    QWidget *page = m_form->_tabs->widget(index);
    for (FlashWidget *panel : m_flashPanels) {
        if (panel == page)
            return panel;
    }
    return nullptr;
}

// Module panels keep their configuration before an update starts; the workspace applies the kind's
// plot settings; the new tab becomes current.
void Manager::addDeviceTab(QWidget *panel, const QString &title)
{
    if (auto *modulePanel = qobject_cast<panels::ModulePanel *>(panel)) {
        // Restorable after the update with Module > Load configuration.
        connect(modulePanel, &panels::ModulePanel::firmwareUpdateStarting, this,
                [this, modulePanel] { m_moduleMenu->keepBeforeUpdate(modulePanel); });
    }
    m_workspace->panelOpened(panel);
    qCDebug(lcManager).noquote() << "tab opened:" << title;
    const int index = m_form->_tabs->addTab(panel, title);
    m_form->_tabs->setCurrentIndex(index);
}

// The panel is detached before the record is deleted, and retired only after it.
void Manager::removeDevice(Device *device)
{
    QWidget *page = device->widget;
    // Every panel lets go of its record first, so nothing it does later (a box of
    // its own still open, a late frame) can reach the freed record.
    detachPanel(device);
    m_devices.removeOne(device);
    delete device;
    if (page)
        retire(page);
}

void Manager::detachPanel(Device *device)
{
    if (auto *panel = dynamic_cast<panels::DevicePanel *>(device->widget))
        panel->detach();
}

void Manager::removeFlashPanel(FlashWidget *panel)
{
    // Its deletion may wait for a box to close; it must not go on talking meanwhile.
    panel->detach();
    m_flashPanels.removeOne(panel);
    disconnect(panel, nullptr, this, nullptr);
    retire(panel);
}

// The tab goes at once; deletion waits in m_retired while a modal box or popup is open, and
// purgeRetired, called each timeout tick, deletes the panel later.
void Manager::retire(QWidget *panel)
{
    const int index = m_form->_tabs->indexOf(panel);
    if (index >= 0)
        m_form->_tabs->removeTab(index);
    panel->hide();
    // Without a box or menu open, no slot of the panel is waiting on the stack
    // beyond the one that may be running now, which deleteLater waits for.
    if (!QApplication::activeModalWidget() && !QApplication::activePopupWidget())
        panel->deleteLater();
    else
        m_retired.append(panel);
}

// Does nothing while a box or popup is open; otherwise every panel still alive is handed to
// deleteLater.
void Manager::purgeRetired()
{
    if (m_retired.isEmpty() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    for (const QPointer<QWidget> &panel : qAsConst(m_retired)) {
        if (panel)
            panel->deleteLater();
    }
    m_retired.clear();
}

void Manager::on_actRevisionInfo_triggered()
{
    ProductRevisionDialog dialog(this);
    dialog.exec();
}

// click() runs the refresh slot at once, so the list is current when read.
QStringList Manager::refreshChannels()
{
    m_form->_pbCANChannelsRefresh->click();
    QStringList names;
    for (int i = 0; i < m_form->_cmbCANChannels->count(); ++i)
        names << m_form->_cmbCANChannels->itemText(i);
    return names;
}

// MatchFixedString matches the whole text, ignoring case.
bool Manager::selectChannel(const QString &name)
{
    const int index = m_form->_cmbCANChannels->findText(name, Qt::MatchFixedString);
    if (index >= 0)
        m_form->_cmbCANChannels->setCurrentIndex(index);
    return index >= 0;
}

QString Manager::selectedChannel() const
{
    return m_form->_cmbCANChannels->currentText();
}

bool Manager::selectBitRate(const QString &name)
{
    const int index = m_form->_cmbPCanBaud->findText(name, Qt::MatchFixedString);
    if (index >= 0)
        m_form->_cmbPCanBaud->setCurrentIndex(index);
    return index >= 0;
}

// Returns whether the window is connected afterwards; it stays false when Initialize fails.
bool Manager::pressInitialize()
{
    if (!m_connected)
        m_form->_pbCANEnable->click();
    return m_connected;
}
