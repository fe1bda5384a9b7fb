#include "firmware/FlashBatch.h"

#include "devices/ModuleFamily.h"
#include "firmware/FlashEngine.h"

#include <QTimer>

namespace {

QString familyName(int firmwareType)
{
    const ModuleFamily *family = families::byFirmwareType(firmwareType);
    return family ? QString::fromLatin1(family->firmwareName) : QStringLiteral("module");
}

} // namespace

FlashBatch::FlashBatch(FlashBatchHost &host, const FirmwareBundle &bundle, const QVector<FlashTarget> &targets,
                       QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_bundle(bundle)
    , m_targets(targets)
{
    qRegisterMetaType<FlashResult>();
    m_limit = new QTimer(this);
    m_limit->setSingleShot(true);
    connect(m_limit, &QTimer::timeout, this, &FlashBatch::limitPassed);
}

FlashBatch::~FlashBatch() = default;

void FlashBatch::start()
{
    if (m_running || m_index >= 0)
        return;
    m_running = true;
    next();
}

void FlashBatch::next()
{
    m_limit->stop();
    m_engine = nullptr;
    ++m_index;
    if (m_index >= m_targets.size()) {
        m_running = false;
        m_phase = Phase::Idle;
        emit finished();
        return;
    }
    const FlashTarget &target = m_targets.at(m_index);
    m_targetClock.start();
    emit moduleStarted(m_index, QStringLiteral("%1 %2").arg(familyName(target.firmwareType)).arg(target.serial));

    // Another kind's package is refused before the module is even asked to stop.
    if (m_bundle.moduleType() != target.firmwareType) {
        finishTarget(blankResult(FlashResult::Refused,
                                 QStringLiteral("the package is for a %1").arg(familyName(m_bundle.moduleType()))));
        return;
    }
    if (target.knownVersion >= 0 && target.knownVersion == m_bundle.imageVersion() && !target.bootloaderId) {
        finishTarget(blankResult(FlashResult::Skipped, QStringLiteral("already runs %1")
                                                           .arg(FlashResult::versionText(target.knownVersion))));
        return;
    }

    m_phase = Phase::Entering;
    if (FlashEngine *engine = findEngine()) {
        m_engine = engine;
        m_phase = Phase::Identifying;
        arm(kIdentifyLimitMs);
        tryIdentify();
        return;
    }
    if (target.bootloaderId || !m_host.enterBootloader(target)) {
        finishTarget(blankResult(FlashResult::NotReached, target.bootloaderId
                                                              ? QStringLiteral("its bootloader is no longer on the bus")
                                                              : QStringLiteral("it is not on the bus")));
        return;
    }
    arm(kEnterLimitMs);
}

FlashEngine *FlashBatch::findEngine() const
{
    const FlashTarget &target = m_targets.at(m_index);
    for (FlashEngine *engine : m_host.engines()) {
        if (!engine || engine->moduleType() != target.firmwareType)
            continue;
        if (target.bootloaderId ? engine->announcementId() == target.bootloaderId
                                : engine->serialKnown() && engine->serialNumber() == target.serial)
            return engine;
    }
    return nullptr;
}

void FlashBatch::engineOpened(FlashEngine *engine)
{
    if (!engine)
        return;
    // Its serial number comes a moment after the hello; each reply may complete
    // what the batch waits for.
    connect(engine, &FlashEngine::serialReported, this, &FlashBatch::tryIdentify);
    connect(engine, &FlashEngine::versionReported, this, &FlashBatch::tryIdentify);
    connect(engine, &FlashEngine::chipIdReported, this, &FlashBatch::tryIdentify);
    tryIdentify();
}

void FlashBatch::tryIdentify()
{
    if (!m_running)
        return;
    if (m_phase == Phase::Entering) {
        FlashEngine *engine = findEngine();
        if (!engine)
            return;
        m_engine = engine;
        m_phase = Phase::Identifying;
        arm(kIdentifyLimitMs);
    }
    if (m_phase != Phase::Identifying || !m_engine)
        return;
    // The chip words come last: after the version for a module with firmware.
    if (m_engine->chipIdKnown())
        decide(m_engine);
}

void FlashBatch::decide(FlashEngine *engine)
{
    m_limit->stop();
    const FlashTarget &target = m_targets.at(m_index);
    if (target.knownVersion >= 0)
        engine->setKnownVersion(target.knownVersion);
    const bool hasFirmware = engine->bootloaderState() == FlashEngine::OldDevice;

    quint32 serial = 0;
    const FlashEngine::Verdict verdict = engine->check(m_bundle, target.serial, &serial);
    if (verdict != FlashEngine::Verdict::Accepted) {
        QString why = FlashEngine::verdictText(verdict);
        if (why.isEmpty())
            why = QStringLiteral("the module's type is unknown");
        // Nothing was erased: a module with its firmware goes back to it.
        if (hasFirmware)
            engine->reset();
        FlashResult result = blankResult(FlashResult::Refused, why);
        result.oldVersion = engine->runningVersion();
        result.newVersion = result.oldVersion;
        finishTarget(result);
        return;
    }
    const int running = engine->runningVersion();
    if (hasFirmware && running >= 0 && running == m_bundle.imageVersion()) {
        engine->reset();
        FlashResult result = blankResult(FlashResult::Skipped,
                                         QStringLiteral("already runs %1").arg(FlashResult::versionText(running)));
        result.oldVersion = running;
        result.newVersion = running;
        finishTarget(result);
        return;
    }

    m_phase = Phase::Updating;
    connect(engine, &FlashEngine::updateEnded, this, [this, engine](const FlashResult &result) {
        if (m_phase != Phase::Updating || engine != m_engine)
            return;
        if (result.outcome != FlashResult::Updated) {
            FlashResult failed = result;
            failed.durationMs = m_targetClock.elapsed();
            finishTarget(failed);
            return;
        }
        // Written and reset: the module counts as updated once it is heard again.
        m_written = result;
        m_phase = Phase::Restarting;
        arm(kRestartLimitMs);
    });
    const QString refusal = m_host.startUpdate(engine, m_bundle, target.serial);
    if (!refusal.isEmpty())
        finishTarget(blankResult(FlashResult::Refused, refusal));
}

void FlashBatch::moduleHeard(int firmwareType, quint32 serial)
{
    if (!m_running || m_phase != Phase::Restarting)
        return;
    const FlashTarget &target = m_targets.at(m_index);
    if (firmwareType != target.firmwareType || serial != target.serial)
        return;
    FlashResult result = m_written;
    result.durationMs = m_targetClock.elapsed();
    finishTarget(result);
}

void FlashBatch::busLost(const QString &why)
{
    if (!m_running)
        return;
    m_limit->stop();
    const QString detail = QStringLiteral("the bus went away (%1)").arg(why);
    // Between two modules (the next not started yet) the last one has its result.
    if (m_phase != Phase::Idle) {
        FlashResult current = blankResult(m_phase == Phase::Updating || m_phase == Phase::Restarting
                                              ? FlashResult::Failed
                                              : FlashResult::NotReached,
                                          detail);
        if (m_engine)
            current.oldVersion = m_engine->runningVersion();
        m_results.append(current);
        emit moduleFinished(current);
    }
    while (++m_index < m_targets.size()) {
        const FlashResult rest = blankResult(FlashResult::NotReached, detail);
        m_results.append(rest);
        emit moduleFinished(rest);
    }
    m_running = false;
    m_phase = Phase::Idle;
    m_engine = nullptr;
    emit finished();
}

void FlashBatch::limitPassed()
{
    if (!m_running)
        return;
    switch (m_phase) {
    case Phase::Entering:
        finishTarget(blankResult(FlashResult::NotReached,
                                 QStringLiteral("it did not come to its bootloader within %1 s")
                                     .arg(kEnterLimitMs / 1000)));
        break;
    case Phase::Identifying:
        if (m_engine && m_engine->serialKnown()) {
            // No chip words: a package bound to a chip is refused by the check, an
            // unbound one may go.
            decide(m_engine);
        } else {
            finishTarget(blankResult(FlashResult::NotReached,
                                     QStringLiteral("its bootloader did not say who it is within %1 s")
                                         .arg(kIdentifyLimitMs / 1000)));
        }
        break;
    case Phase::Restarting: {
        FlashResult result = m_written;
        result.outcome = FlashResult::Failed;
        result.newVersion = -1;
        result.durationMs = m_targetClock.elapsed();
        result.detail = QStringLiteral("written, but the module was not heard running its firmware within %1 s")
                            .arg(kRestartLimitMs / 1000);
        finishTarget(result);
        break;
    }
    default:
        break;
    }
}

void FlashBatch::arm(int ms)
{
    m_limit->start(ms);
}

FlashResult FlashBatch::blankResult(FlashResult::Outcome outcome, const QString &detail) const
{
    const FlashTarget &target = m_targets.at(m_index);
    FlashResult result;
    result.module = familyName(target.firmwareType);
    result.serial = target.serial;
    result.oldVersion = target.knownVersion;
    result.newVersion = target.knownVersion;
    result.packageVersion = m_bundle.imageVersion();
    result.packageSha1 = m_bundle.digest();
    result.durationMs = m_targetClock.isValid() ? m_targetClock.elapsed() : 0;
    result.outcome = outcome;
    result.detail = detail;
    return result;
}

void FlashBatch::finishTarget(FlashResult result)
{
    m_limit->stop();
    if (result.packageSha1.isEmpty())
        result.packageSha1 = m_bundle.digest();
    if (m_engine)
        disconnect(m_engine, &FlashEngine::updateEnded, this, nullptr);
    m_phase = Phase::Idle;
    m_results.append(result);
    emit moduleFinished(result);
    // On from the event loop: the engine that ended may still be inside its slot.
    QTimer::singleShot(0, this, [this] {
        if (m_running)
            next();
    });
}

QString FlashBatch::reportText(const QString &packageName) const
{
    QStringList lines;
    lines << QStringLiteral("Firmware batch update")
          << QStringLiteral("Package: %1, version %2, SHA-1 %3")
                 .arg(packageName, FlashResult::versionText(m_bundle.imageVersion()),
                      QString::fromLatin1(m_bundle.digest().toHex()))
          << QString();
    lines << QStringLiteral("module\tserial\told\tnew\tpackage SHA-1\tduration (s)\tblocks resent\tresult");
    for (const FlashResult &r : m_results) {
        QString outcome = FlashResult::outcomeWord(r.outcome);
        if (!r.detail.isEmpty())
            outcome += QStringLiteral(": ") + r.detail;
        lines << QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8")
                     .arg(r.module)
                     .arg(r.serial)
                     .arg(FlashResult::versionText(r.oldVersion), FlashResult::versionText(r.newVersion),
                          QString::fromLatin1(r.packageSha1.toHex()),
                          QString::number(r.durationMs / 1000.0, 'f', 1))
                     .arg(r.blocksResent)
                     .arg(outcome);
    }
    int updated = 0, skipped = 0, other = 0;
    for (const FlashResult &r : m_results) {
        if (r.outcome == FlashResult::Updated)
            ++updated;
        else if (r.outcome == FlashResult::Skipped)
            ++skipped;
        else
            ++other;
    }
    lines << QString()
          << QStringLiteral("%1 updated, %2 skipped, %3 not updated").arg(updated).arg(skipped).arg(other);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
