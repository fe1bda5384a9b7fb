/*
 * Runs the bus side of an unattended update. Frames from one CANControl come into handleFrame.
 * Frames on an open engine's identifiers go to that engine. A bootloader hello opens an engine
 * only when a module of its type was asked into its bootloader less than FlashBatch::kEnterLimitMs
 * ago. Any other frame is checked as a module announcing itself, which is recorded in m_seen.
 * enterBootloader records each request in m_requests. serialReported then consumes the request, or
 * marks the engine foreign when its serial was not asked for. Engines are removed and deleted when
 * they time out.
 */
#include "firmware/FlashBus.h"

#include "can/Bytes.h"
#include "can/CANControl.h"
#include "devices/CurrentBoard.h"
#include "devices/LeaderLight.h"
#include "devices/ModuleFamily.h"
#include "devices/PXC7Adapter.h"
#include "devices/PXCanIso.h"
#include "devices/PXMXU.h"
#include "firmware/FlashEngine.h"

#include <QLoggingCategory>
#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcFlashBus, "pavex.flashbus")

namespace {

// The record the window keeps for a module of this family, which knows where the
// module takes its bootloader request; null for a family that has none.
std::unique_ptr<Device> recordOf(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::CurrentBoard: return std::make_unique<CurrentBoard>();
    case DeviceKind::LeaderLight: return std::make_unique<LeaderLight>();
    case DeviceKind::PXMXU: return std::make_unique<PXMXU>();
    case DeviceKind::PXCanIso: return std::make_unique<PXCanIso>();
    case DeviceKind::PXC7Adapter: return std::make_unique<PXC7Adapter>();
    // A family without a record here cannot be asked into its bootloader: enterBootloader then
    // returns false.
    default: return nullptr;
    }
}

} // namespace

FlashBus::FlashBus(CANControl *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    // Started before the controller check, so elapsedMs() and the ages of requests work even
    // without a controller.
    m_clock.start();
    if (!controller)
        return;
    // The channel number is not looked at: every frame the controller reports goes through
    // handleFrame.
    connect(controller, &CANControl::message, this, [this](int, const CANMessage &msg) { handleFrame(msg); });
    // The window lets go of the connection on any status but OK; so does a batch.
    connect(controller, &CANControl::error, this, [this](int, const QString &err) {
        if (err != QLatin1String("OK"))
            emit busLost(err);
    });
}

// The engines are children of this object and are deleted with it. Detaching them first clears
// their controller, so nothing more is sent.
FlashBus::~FlashBus()
{
    // Nothing more goes out for a bootloader once its owner is gone.
    for (const Engine &e : qAsConst(m_engines))
        e.engine->detach();
}

void FlashBus::attach(FlashBatch *batch)
{
    // Each call adds another set of connections, so a batch attached twice gets every signal
    // twice.
    connect(this, &FlashBus::engineOpened, batch, &FlashBatch::engineOpened);
    connect(this, &FlashBus::moduleHeard, batch, &FlashBatch::moduleHeard);
    connect(this, &FlashBus::busLost, batch, &FlashBatch::busLost);
}

const FlashBus::SeenModule *FlashBus::seenModule(int firmwareType, quint32 serial) const
{
    // Linear search by firmware type and serial number; the first match wins. The pointer goes
    // into m_seen and is valid only until m_seen next grows.
    for (const SeenModule &m : m_seen) {
        if (m.firmwareType == firmwareType && m.serial == serial)
            return &m;
    }
    return nullptr;
}

void FlashBus::handleFrame(const CANMessage &msg)
{
    // Standard-identifier frames are dropped before any engine, hello or announcement check.
    if (!msg.extended)
        return;
    // Engines are asked first, so a frame on an engine's identifiers, including its bootloader
    // repeating its hello, goes to that engine and never opens a second one.
    for (const Engine &e : qAsConst(m_engines)) {
        if (e.engine->handlesIdentifier(msg.id)) {
            // A detached engine still keeps its bootloader's frames from being taken
            // for anything else.
            if (!e.foreign)
                e.engine->handleMessage(msg);
            return;
        }
    }
    if (FlashEngine::isAnnouncement(msg)) {
        // A bootloader nobody asked for repeats its hello; once its identifier is listed, the
        // later hellos are dropped without another log line.
        if (m_ignoredHellos.contains(msg.id))
            return;
        // Only the module type is checked here. Whether this is the very module asked for is known
        // only when its serial arrives (serialReported).
        if (!awaitingType(FirmwareBundle::moduleType(can::littleEndian32(msg.data)))) {
            qCDebug(lcFlashBus) << "bootloader hello on" << msg.idString() << "that nobody asked for: left alone";
            m_ignoredHellos.append(msg.id);
            return;
        }
        openEngine(msg);
        return;
    }
    // Frames that are neither engine traffic nor a bootloader hello may be a module announcing
    // itself while running its firmware.
    noteAnnouncement(msg);
}

bool FlashBus::awaitingType(int firmwareType)
{
    const qint64 now = m_clock.elapsed();
    bool awaiting = false;
    // Walks backwards so that removing an expired request does not skip the next one. Example: a
    // request made at 1000 ms is dropped by a hello at 17000 ms, since 16000 > 15000, and does not
    // count as awaited.
    for (int i = m_requests.size() - 1; i >= 0; --i) {
        if (now - m_requests.at(i).askedMs > FlashBatch::kEnterLimitMs) {
            m_requests.remove(i);
            continue;
        }
        if (m_requests.at(i).firmwareType == firmwareType)
            awaiting = true;
    }
    return awaiting;
}

void FlashBus::noteAnnouncement(const CANMessage &msg)
{
    const ModuleFamily *family = families::byAnnouncement(msg);
    // Frames matching no family, and families whose firmware type is 0, are not recorded.
    if (!family || family->firmwareType == 0)
        return;
    const quint32 serial = families::announcedSerial(msg);
    const qint64 now = m_clock.elapsed();
    bool known = false;
    // Matched by family kind and serial, while seenModule() matches by firmware type and serial.
    for (SeenModule &m : m_seen) {
        if (m.kind == family->kind && m.serial == serial) {
            m.lastHeardMs = now;
            known = true;
            break;
        }
    }
    if (!known) {
        SeenModule module;
        module.kind = family->kind;
        module.firmwareType = family->firmwareType;
        module.serial = serial;
        module.lastHeardMs = now;
        m_seen.append(module);
        qCDebug(lcFlashBus).noquote() << "heard" << family->firmwareName << serial;
    }
    // Emitted for repeated announcements too, so a batch hears a module coming back after its
    // reset.
    emit moduleHeard(family->firmwareType, serial);
}

void FlashBus::openEngine(const CANMessage &hello)
{
    auto *engine = new FlashEngine(m_controller, hello, this);
    // Parented to the engine, so the timer is deleted along with it in dropEngine.
    auto *keepAlive = new QTimer(engine);
    keepAlive->setInterval(FlashEngine::kKeepAliveMs);
    connect(keepAlive, &QTimer::timeout, engine, &FlashEngine::keepAliveTick);
    connect(engine, &FlashEngine::keepAliveWanted, keepAlive, [engine, keepAlive](bool on) {
        if (!on) {
            keepAlive->stop();
            return;
        }
        // The silence while the keep-alive was off (a plain erase) must not count towards the
        // engine's timeout once ticks resume.
        engine->heard();
        keepAlive->start();
    });
    connect(engine, &FlashEngine::serialReported, this,
            [this, engine](quint32 serial) { serialReported(engine, serial); });
    // After the engine has given its run's result.
    connect(engine, &FlashEngine::timedout, this, [this, engine] { dropEngine(engine); });
    // Appended before engineOpened is emitted, so engines() already lists the new engine when the
    // batch reacts to the signal.
    m_engines.append({engine, keepAlive, false});
    keepAlive->start();
    qCDebug(lcFlashBus).noquote() << "bootloader hello on" << hello.idString() << "from a" << engine->moduleName();
    emit engineOpened(engine);
    engine->identify();
}

void FlashBus::serialReported(FlashEngine *engine, quint32 serial)
{
    for (int i = 0; i < m_requests.size(); ++i) {
        const Request &r = m_requests.at(i);
        // The matching request is consumed. A later bootloader of the same module needs a new
        // enterBootloader call to be accepted.
        if (r.firmwareType == engine->moduleType() && r.serial == serial) {
            m_requests.remove(i);
            return;
        }
    }
    for (Engine &e : m_engines) {
        // An engine with no matching request is marked foreign. handleFrame then keeps swallowing
        // its frames, and engines() no longer lists it.
        if (e.engine != engine || e.foreign)
            continue;
        // Another module came to its bootloader meanwhile: it hears nothing more.
        qCDebug(lcFlashBus).noquote() << engine->moduleName() << serial << "was not asked for: detached";
        e.foreign = true;
        e.keepAlive->stop();
        engine->detach();
        return;
    }
}

void FlashBus::dropEngine(FlashEngine *engine)
{
    for (int i = 0; i < m_engines.size(); ++i) {
        if (m_engines.at(i).engine != engine)
            continue;
        // Removed before being detached, so handleFrame no longer routes frames to it.
        m_engines.remove(i);
        engine->detach();
        // Not at once: the engine may still be inside the call that timed it out.
        engine->deleteLater();
        return;
    }
}

bool FlashBus::enterBootloader(const FlashTarget &target)
{
    const SeenModule *module = seenModule(target.firmwareType, target.serial);
    if (!module || !m_controller)
        return false;
    // The record exists only for this call. Setting its serial number addresses the request to the
    // module that was heard.
    const std::unique_ptr<Device> record = recordOf(module->kind);
    if (!record)
        return false;
    record->serialNumber = module->serial;
    // A CurrentBoard is asked through sendBootloaderRequest on its own request identifier; the
    // other families' records are used as AnnouncingDevice.
    if (module->kind == DeviceKind::CurrentBoard)
        sendBootloaderRequest(static_cast<CurrentBoard *>(record.get())->bootloaderRequestId(), m_controller);
    else
        static_cast<AnnouncingDevice *>(record.get())->enterBootloader(m_controller);
    // The time stamp lets awaitingType expire the request after FlashBatch::kEnterLimitMs.
    m_requests.append({target.firmwareType, target.serial, m_clock.elapsed()});
    return true;
}

QVector<FlashEngine *> FlashBus::engines() const
{
    QVector<FlashEngine *> open;
    for (const Engine &e : m_engines) {
        // Foreign engines are left out, so the batch never picks a module it did not ask for.
        if (!e.foreign)
            open.append(e.engine);
    }
    return open;
}

QString FlashBus::startUpdate(FlashEngine *engine, const FirmwareBundle &bundle, quint32 fallbackSerial)
{
    quint32 serial = 0;
    const FlashEngine::Verdict verdict = engine->check(bundle, fallbackSerial, &serial);
    if (verdict != FlashEngine::Verdict::Accepted) {
        const QString why = FlashEngine::verdictText(verdict);
        // verdictText gives no text for UnknownType; the batch still gets a reason.
        return why.isEmpty() ? QStringLiteral("the module's type is unknown") : why;
    }
    // Set before program(), so program() arms the step limits and the final acknowledgement resets
    // the chip and ends the run by itself.
    engine->setUnattended(true);
    engine->program(bundle, serial);
    return QString();
}
