/*
 * Speaks to one module's bootloader. Its identifiers are derived from the hello's identifier.
 * identify() asks for the module's serial, version and chip id, and the replies arrive through
 * handleMessage, which also drives programming as a state machine. program() sends CMDPROGN.
 * FLSHSIZE is answered with the image size. The erase is acknowledged, FLSHDATA starts the blocks,
 * each FLSHACKM advances one block and FLSHDATA in reply to a block resends it. FLSHDONE is sent
 * after the last block, and its CMDACKOK completes the run. Each run yields one FlashResult
 * through updateEnded, guarded by m_runOpen. Keep-alive ticks come from the owner's timer; step
 * limits apply only in unattended mode.
 */
#include "firmware/FlashEngine.h"

#include "can/Bytes.h"
#include "can/CANControl.h"
#include "devices/ModuleFamily.h"

#include <QLoggingCategory>
#include <QTimer>

#include <zlib.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcFirmware, "pavex.firmware")

namespace {

// Replies are compared on their leading bytes only; the frame length is not
// trusted (received frames have their bytes past the length cleared).
bool is4(const CANMessage &msg, const char *word)
{
    // The word must hold at least four bytes; is8 reads eight, so its literals are eight-character
    // words.
    return std::memcmp(msg.data, word, 4) == 0;
}

bool is8(const CANMessage &msg, const char *word)
{
    return std::memcmp(msg.data, word, 8) == 0;
}

quint32 crc32Of(const quint8 *bytes, int n)
{
    // zlib's CRC-32, started from its initial value and run over n bytes.
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), bytes, uInt(n)));
}

} // namespace

FlashEngine::FlashEngine(CANControl *controller, const CANMessage &announcement, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    // Registered so FlashResult can travel through queued signal connections.
    qRegisterMetaType<FlashResult>();
    m_clock.start();
    // The hello counts as heard, so the first keep-alive tick is not taken for silence.
    m_lastHeard = m_clock.elapsed();

    // Example: a hello on identifier 1000 gives commands on 999, data frames from 1015 and CRCs on
    // 1030; handlesIdentifier then covers 999 to 1030.
    m_idReply = announcement.id;
    m_idCommand = m_idReply - 1;
    m_idData = m_idReply + 15;
    m_idCrc = m_idReply + 30;

    // A standard-identifier hello leaves the module type as it was initialised, which check() then
    // compares against the bundle.
    if (announcement.extended)
        m_moduleType = FirmwareBundle::moduleType(can::littleEndian32(announcement.data));

    // Bytes 4 to 7 of the hello carry the state word that selects the identify sequence.
    const char *stateWord = reinterpret_cast<const char *>(announcement.data + 4);
    if (std::memcmp(stateWord, "NEWD", 4) == 0)
        m_bootloaderState = NewDevice;
    else if (std::memcmp(stateWord, "OLDD", 4) == 0)
        m_bootloaderState = OldDevice;
    else if (std::memcmp(stateWord, "FAIL", 4) == 0)
        m_bootloaderState = Failsafe;
    else
        m_bootloaderState = UnknownWord;

    // Single-shot: every armStepLimit call restarts it for the next step only.
    m_stepLimit = new QTimer(this);
    m_stepLimit->setSingleShot(true);
    connect(m_stepLimit, &QTimer::timeout, this, &FlashEngine::stepLimitPassed);
}

void FlashEngine::identify()
{
    // A NEWD bootloader is asked for its chip id and serial, an OLDD one only for its serial, a
    // FAIL one only for its chip id, and an unrecognised word for both.
    switch (m_bootloaderState) {
    case NewDevice:
        sendCommand("CHIPUUID");
        sendCommand("GIMESERL");
        break;
    case OldDevice:
        sendCommand("GIMESERL");
        break;
    case Failsafe:
        sendCommand("CHIPUUID");
        break;
    default:
        sendCommand("CHIPUUID");
        qCDebug(lcFirmware) << "Discovery message received but has invalid device state identifier.";
        sendCommand("GIMESERL");
        break;
    }
    // Sent last in every case.
    sendCommand("PXMGHELO");
}

bool FlashEngine::handlesIdentifier(quint32 id) const
{
    // Widened to qint64 because the command identifier is one below the reply identifier and would
    // be -1 for a hello on 0.
    const qint64 v = id;
    return v >= m_idCommand && v <= m_idCrc;
}

bool FlashEngine::isAnnouncement(const CANMessage &msg)
{
    // A hello is any extended frame whose first four bytes give a nonzero module type.
    return msg.extended && FirmwareBundle::moduleType(can::littleEndian32(msg.data)) != 0;
}

bool FlashEngine::chipIdKnown() const
{
    // All three words must have been reported; a partial chip id makes check() refuse a chip-bound
    // bundle.
    return m_chipIdReported[0] && m_chipIdReported[1] && m_chipIdReported[2];
}

QString FlashEngine::chipIdText() const
{
    QString text;
    // Each word is written as eight zero-padded hex digits, e.g. 0x1a becomes 0000001a.
    for (quint32 w : m_chipId)
        text += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return text;
}

QString FlashEngine::moduleName() const
{
    const ModuleFamily *family = families::byFirmwareType(m_moduleType);
    return family ? QString::fromLatin1(family->firmwareName) : QStringLiteral("module");
}

void FlashEngine::handleMessage(const CANMessage &msg)
{
    // Replies are told apart by their offset from the reply identifier and by their leading word.
    const qint64 offset = qint64(msg.id) - m_idReply;

    if (offset == 0 && is4(msg, "SERL")) {
        m_serialNumber = can::littleEndian32(msg.data + 4);
        m_serialKnown = true;
        emit serialReported(m_serialNumber);
        return;
    }
    if (offset == 1 && is4(msg, "VERS")) {
        m_version = can::littleEndian16(msg.data + 4);
        m_versionKnown = true;
        emit versionReported(m_version);
        // The chip id is asked for after the version arrives, so an OLDD module, whose identify()
        // sends no CHIPUUID, still reports one.
        sendCommand("CHIPUUID");
        return;
    }
    // The UUID word index is the reply's offset: offsets 0, 1 and 2 fill words 0, 1 and 2.
    if (offset >= 0 && offset <= 2 && is4(msg, "UUID")) {
        const int word = int(offset);
        m_chipId[word] = can::littleEndian32(msg.data + 4);
        m_chipIdReported[word] = true;
        // Emitted when word 2 arrives, whether or not words 0 and 1 have come.
        if (word == 2)
            emit chipIdReported(chipIdText());
        return;
    }
    // Everything below is answered only on the reply identifier itself.
    if (offset != 0)
        return;

    // The module's hello again in the middle of an update, with another state word
    // than it started with: it restarted (its power went) and what was written is
    // lost. The run ends here instead of waiting for an acknowledgement that will
    // not come. (A bootloader may repeat its hello unchanged when the host is slow
    // to speak; that is no restart.)
    if (isAnnouncement(msg) && isUpdating()) {
        qint32 state = UnknownWord;
        if (std::memcmp(msg.data + 4, "NEWD", 4) == 0)
            state = NewDevice;
        else if (std::memcmp(msg.data + 4, "OLDD", 4) == 0)
            state = OldDevice;
        else if (std::memcmp(msg.data + 4, "FAIL", 4) == 0)
            state = Failsafe;
        if (state == m_bootloaderState)
            return;
        // Computed before the state becomes Idle, while the block position is still meaningful.
        const QString where = QStringLiteral("at block %1 of %2").arg(currentBlock()).arg(blockCount());
        m_flashState = Idle;
        emit statusChanged(QStringLiteral("Programming stopped: the module restarted."));
        // (The result names the version the module ran before.)
        failRun(FlashResult::Failed, QStringLiteral("the module restarted %1 (did its power go?)").arg(where));
        // The new word is kept, so a further unchanged hello is not taken for another restart.
        m_bootloaderState = state;
        return;
    }

    if (is8(msg, "CMDACKKA")) {
        // Only this acknowledgement and heard() refresh the time the keep-alive timeout is
        // measured from.
        m_lastHeard = m_clock.elapsed();
    } else if (is8(msg, "FLSHSIZE")) {
        if (m_flashState == ProgrammingRequested) {
            // The image size goes out as a little-endian 32-bit number in the first four bytes,
            // with the rest zeroed.
            quint8 size[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            can::putLittleEndian32(size, quint32(m_package.image().size()));
            sendFrame(m_idCommand, size);
            m_flashState = SizeSent;
            armStepLimit(m_stepLimitMs);
            emit statusChanged(QStringLiteral("Programming command accepted..."));
        }
    } else if (is8(msg, "FLSHHUGE")) {
        if (m_flashState == SizeSent) {
            m_flashState = Idle;
            emit statusChanged(QStringLiteral("Programming failed: program too big."));
            failRun(FlashResult::Failed, QStringLiteral("the module says the program is too big"));
        }
    } else if (is8(msg, "CMDACKOK")) {
        switch (m_flashState) {
        // The size was accepted and the module now erases. The erase gets its own longer limit,
        // and the CRC counter starts at zero.
        case SizeSent:
            emit statusChanged(QStringLiteral("Erasing device..."));
            m_flashState = ErasingForProgram;
            m_crcErrorCount = 0;
            armStepLimit(m_eraseLimitMs);
            break;
        // The erase is acknowledged, but blocks start only when FLSHDATA asks for them.
        case ErasingForProgram:
            emit statusChanged(QStringLiteral("Erased."));
            break;
        case DoneSent:
            // Idle before anyone is told: a repeated acknowledgement arriving while
            // the owner's question is open must not end the run a second time.
            m_flashState = Idle;
            m_stepLimit->stop();
            // Written only if a run was open; reset() uses this to report the update as done.
            m_runWritten = m_runOpen;
            if (m_unattended) {
                // In unattended mode the engine restarts the module itself. reset() then ends the
                // run as Updated.
                endRun();
                reset();
            } else {
                // Otherwise the owner decides when to reset, and the run stays open until then.
                emit programmingComplete();
            }
            break;
        case EraseSent:
            m_flashState = Erasing;
            emit statusChanged(QStringLiteral("Erasing..."));
            break;
        default:
            break;
        }
    } else if (is8(msg, "FLSHDATA")) {
        // After the erase, FLSHDATA asks for the first block; after a block, it reports a CRC
        // mismatch, and the same block is sent again since the offset did not move.
        if (m_flashState == ErasingForProgram) {
            emit statusChanged(QStringLiteral("Flashing... %p%"));
            sendBlock();
        } else if (m_flashState == BlockSent) {
            ++m_crcErrorCount;
            qCDebug(lcFirmware).noquote() << QStringLiteral("CRC CNT: %1").arg(m_crcErrorCount);
            // The counter resets on every acknowledged block. With a limit of N, N resends of one
            // block are allowed and the next request fails the run.
            if (m_crcErrorCount > kMaxCrcRetries) {
                m_flashState = Idle;
                emit statusChanged(QStringLiteral("Too many CRC errors, programming failed."));
                failRun(FlashResult::Failed,
                        QStringLiteral("too many CRC errors at block %1 of %2").arg(currentBlock()).arg(blockCount()));
            } else {
                ++m_blocksResent;
                sendBlock();
            }
        }
    } else if (is8(msg, "FLSHACKM")) {
        if (m_flashState == BlockSent) {
            qCDebug(lcFirmware).noquote() << QStringLiteral("ACK: %1").arg(m_blockOffset);
            // The offset moves one block; once it reaches the image size, sendBlock sends FLSHDONE
            // instead of data.
            m_blockOffset += kBlockSize;
            m_crcErrorCount = 0;
            emit progressChanged(m_blockOffset);
            sendBlock();
        }
    } else if (is8(msg, "FLSHERDN")) {
        if (m_flashState == SettingsEraseSent) {
            emit statusChanged(QStringLiteral("Settings erased."));
            emit settingsEraseFinished(true);
        } else if (m_flashState == Erasing) {
            // A plain erase leaves the module blank. The keep-alive resumes, and the hello
            // re-opens the conversation.
            m_flashState = EraseDone;
            emit statusChanged(QStringLiteral("Erase successful, device is now blank."));
            sendCommand("PXMGHELO");
            emit keepAliveWanted(true);
            emit plainEraseFinished(true);
        }
    } else if (is8(msg, "FLSHERFL")) {
        if (m_flashState == SettingsEraseSent) {
            emit statusChanged(QStringLiteral("Settings erase failed."));
            emit settingsEraseFinished(false);
        } else if (m_flashState == Erasing || m_flashState == ErasingForProgram) {
            // Noted before the state is overwritten: only an erase inside a programming run ends
            // that run.
            const bool programming = m_flashState == ErasingForProgram;
            m_flashState = EraseFailed;
            emit statusChanged(QStringLiteral("Erase failed, device in unknown state."));
            sendCommand("PXMGHELO");
            emit keepAliveWanted(true);
            if (programming)
                failRun(FlashResult::Failed, QStringLiteral("the module could not erase its flash"));
            else
                emit plainEraseFinished(false);
        }
    }
}

FlashEngine::Verdict FlashEngine::check(const FirmwareBundle &bundle, quint32 fallbackSerial,
                                        quint32 *serial) const
{
    // The checks run in a fixed order, and the first failure is returned.
    if (bundle.newerFormatFlag() != 0)
        return Verdict::NewerFormat;
    if (bundle.moduleType() != m_moduleType)
        return Verdict::OtherModule;

    // Only an OLDD bootloader's reported serial is used; NEWD and FAIL start with none.
    quint32 s = m_bootloaderState == OldDevice ? m_serialNumber : 0;
    // A chip-bound bundle must match all three reported chip id words, and it then brings its own
    // serial.
    if (bundle.isChipBound()) {
        for (int i = 0; i < 3; ++i) {
            if (!m_chipIdReported[i] || bundle.chipIdWord(i) != m_chipId[i])
                return Verdict::OtherChip;
        }
        s = bundle.serialNumber();
    }
    // The caller's fallback serial is used when no other source gave one.
    if (s == 0)
        s = fallbackSerial;
    if (s == 0)
        return Verdict::NoSerial;
    // program() writes four serial bytes at kSerialOffset, so the image must reach past them.
    if (bundle.image().size() < kSerialOffset + 4)
        return Verdict::TooShort;
    if (!families::byFirmwareType(m_moduleType))
        return Verdict::UnknownType;
    // The out parameter is optional and is written only on acceptance.
    if (serial)
        *serial = s;
    return Verdict::Accepted;
}

QString FlashEngine::verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NewerFormat:
        return QStringLiteral("This version of Pavex Manager cannot load this bundle.");
    case Verdict::OtherModule:
        return QStringLiteral("The loaded bundle is not for this device.");
    case Verdict::OtherChip:
        return QStringLiteral("This bundle is not for your device.");
    case Verdict::NoSerial:
        return QStringLiteral("No serial number for device -- cannot flash ROM until this is addressed.");
    case Verdict::TooShort:
        return QStringLiteral("The firmware image is too short to hold the serial number, bundle is corrupt.");
    // No text for these two; callers give their own for UnknownType.
    case Verdict::Accepted:
    case Verdict::UnknownType:
        break;
    }
    return QString();
}

void FlashEngine::program(FirmwareBundle bundle, quint32 serial)
{
    // The serial is written into the image before it is kept, so the blocks sent carry this
    // module's serial.
    can::putLittleEndian32(reinterpret_cast<quint8 *>(bundle.image().data()) + kSerialOffset, serial);
    // A run still open (Load pressed again mid-update) ends here, as the module
    // starts afresh.
    if (m_runOpen)
        endUpdate(FlashResult::Failed, QStringLiteral("replaced by a new run"));
    // Replaced only after any old run is ended, so that run's result still names its own package.
    m_package = std::move(bundle);
    m_updateSerial = serial;
    m_blockOffset = 0;
    m_blocksResent = 0;
    // Step limits are armed only in unattended mode.
    m_flashState = ProgrammingRequested;
    m_runOpen = true;
    m_runWritten = false;
    m_runClock.start();
    // A plain erase that never answered held the keep-alive off; programming
    // replaces that run, so the module is watched again.
    emit keepAliveWanted(true);
    armStepLimit(m_stepLimitMs);
    sendCommand("CMDPROGN");
}

void FlashEngine::eraseSettings()
{
    // The state changes after the command goes out; FLSHERDN or FLSHERFL then answer it.
    sendCommand("SETERASE");
    m_flashState = SettingsEraseSent;
}

void FlashEngine::endRun()
{
    // Stops without giving a result; reset() gives it.
    m_flashState = Idle;
    m_stepLimit->stop();
}

void FlashEngine::reset()
{
    // RSTCHIP! is sent whether or not a run is open.
    sendCommand("RSTCHIP!");
    if (!m_runOpen)
        return;
    if (m_runWritten)
        endUpdate(FlashResult::Updated, QString());
    else if (isUpdating())
        endUpdate(FlashResult::Failed, QStringLiteral("reset by hand at block %1 of %2").arg(currentBlock()).arg(blockCount()));
}

int FlashEngine::runningVersion() const
{
    // A reported version is trusted only from an OLDD bootloader; otherwise the version the owner
    // supplied is used.
    if (m_bootloaderState == OldDevice && m_versionKnown)
        return m_version;
    return m_knownVersion;
}

void FlashEngine::erase()
{
    // The keep-alive stays off during a plain erase; program() or the erase's answer turns it back
    // on.
    emit keepAliveWanted(false);
    m_flashState = EraseSent;
    sendCommand("FLSHERSE");
    emit statusChanged(QStringLiteral("Erase requested..."));
}

void FlashEngine::sendBlock()
{
    const QByteArray &image = m_package.image();
    // Past the last block, FLSHDONE is sent instead of data.
    if (m_blockOffset >= image.size()) {
        sendCommand("FLSHDONE");
        m_flashState = DoneSent;
        armStepLimit(m_stepLimitMs);
        emit progressChanged(image.size());
        emit statusChanged(QStringLiteral("Flash Finished"));
        return;
    }

    quint8 block[kBlockSize];
    // A short last block is padded with 0xFF.
    std::memset(block, 0xFF, sizeof block);
    const int n = qMin(kBlockSize, image.size() - m_blockOffset);
    std::memcpy(block, image.constData() + m_blockOffset, size_t(n));

    // The block goes as kFramesPerBlock frames of eight bytes on consecutive data identifiers.
    for (int k = 0; k < kFramesPerBlock; ++k)
        sendFrame(m_idData + k, block + 8 * k);

    quint8 crcs[8];
    // Two CRCs, one over the first 64 bytes and one over the rest of the block, go together in one
    // frame.
    can::putLittleEndian32(crcs, crc32Of(block, 64));
    can::putLittleEndian32(crcs + 4, crc32Of(block + 64, kBlockSize - 64));
    sendFrame(m_idCrc, crcs);
    m_flashState = BlockSent;
    armStepLimit(m_stepLimitMs);
}

void FlashEngine::sendCommand(const char *word)
{
    quint8 bytes[8];
    // Exactly eight bytes are copied, so every command word is eight characters long.
    std::memcpy(bytes, word, 8);
    sendFrame(m_idCommand, bytes);
}

void FlashEngine::sendFrame(qint64 id, const quint8 *bytes)
{
    // A bootloader announced at the very edge of the range would have us send on
    // identifiers no CAN frame can carry; the adapter would refuse them and the
    // connection would be dropped, so they are not sent at all.
    if (!m_controller || id < 0 || !can::fitsOnWire(quint64(id))) {
        qCDebug(lcFirmware) << "Not sending on identifier" << id << "outside the CAN range";
        return;
    }
    CANMessage msg = CANMessage::make(quint32(id));
    // The bootloader protocol lives on 29-bit identifiers even where the number
    // would fit into 11 bits.
    msg.extended = true;
    msg.setData(bytes);
    m_controller->send(-1, msg);
}

bool FlashEngine::isUpdating() const
{
    // These are the states of a programming run; plain and settings erases are not updates.
    switch (m_flashState) {
    case ProgrammingRequested:
    case SizeSent:
    case ErasingForProgram:
    case BlockSent:
    case DoneSent:
        return true;
    default:
        return false;
    }
}

int FlashEngine::blockCount() const
{
    // Rounds up: an image one byte longer than two blocks counts three.
    return (m_package.image().size() + kBlockSize - 1) / kBlockSize;
}

int FlashEngine::currentBlock() const
{
    // Clamped, so after the last acknowledgement the last block is still named.
    return qMin(m_blockOffset / kBlockSize + 1, blockCount());
}

QString FlashEngine::interruptedUpdateText() const
{
    const QString who = QStringLiteral("The %1 with serial number %2").arg(moduleName()).arg(m_updateSerial);
    QString where;
    if (m_flashState == DoneSent)
        where = QStringLiteral("after its last block (%1 of %1) was written").arg(blockCount());
    else if (m_flashState == BlockSent)
        where = QStringLiteral("at block %1 of %2").arg(currentBlock()).arg(blockCount());
    else
        where = QStringLiteral("before block 1 of %1 was written").arg(blockCount());
    return QStringLiteral("%1 stopped answering during its firmware update, %2. The update did "
                          "not finish: the module is probably waiting in its bootloader. Power "
                          "it off and on, then load the package again.")
        .arg(who, where);
}

void FlashEngine::keepAliveTick()
{
    sendCommand("KEEPALVE");
    // KEEPALVE goes out on every tick; the timeout is checked after it.
    if (m_clock.elapsed() - m_lastHeard <= kTimeoutMs)
        return;
    // The state stays as it is (the window tells how far the update came); the
    // run's result is given before the owner hears of the silence.
    if (m_runOpen && isUpdating()) {
        QString where;
        if (m_flashState == DoneSent)
            where = QStringLiteral("after its last block");
        else if (m_flashState == BlockSent)
            where = QStringLiteral("at block %1 of %2").arg(currentBlock()).arg(blockCount());
        else
            where = QStringLiteral("before block 1 of %1").arg(blockCount());
        endUpdate(FlashResult::Failed, QStringLiteral("the bootloader stopped answering %1").arg(where));
    }
    // Emitted on every tick past the timeout until the owner stops the timer or drops the engine.
    emit timedout();
}

void FlashEngine::heard()
{
    m_lastHeard = m_clock.elapsed();
}

void FlashEngine::detach()
{
    // With no controller, sendFrame sends nothing from now on.
    m_controller = nullptr;
    m_stepLimit->stop();
}

void FlashEngine::failRun(FlashResult::Outcome outcome, const QString &detail)
{
    m_stepLimit->stop();
    // The timer always stops, but a result is given only once per run.
    if (m_runOpen)
        endUpdate(outcome, detail);
}

void FlashEngine::endUpdate(FlashResult::Outcome outcome, const QString &detail)
{
    m_runOpen = false;
    m_stepLimit->stop();
    FlashResult result;
    result.module = moduleName();
    result.serial = m_updateSerial;
    // Read before any state change, so the result names the version the module ran before.
    result.oldVersion = runningVersion();
    result.packageVersion = m_package.imageVersion();
    // A failed run reports the old version as the new one.
    result.newVersion = outcome == FlashResult::Updated ? result.packageVersion : result.oldVersion;
    result.packageSha1 = m_package.digest();
    // 0 when no run was ever started.
    result.durationMs = m_runClock.isValid() ? m_runClock.elapsed() : 0;
    result.blocksResent = m_blocksResent;
    result.outcome = outcome;
    result.detail = detail;
    emit updateEnded(result);
}

void FlashEngine::armStepLimit(int ms)
{
    // Attended runs have no step limits; only the keep-alive timeout applies to them.
    if (m_unattended)
        m_stepLimit->start(ms);
}

void FlashEngine::stepLimitPassed()
{
    // A timer that fires after the run ended or left updating changes nothing.
    if (!m_runOpen || !isUpdating())
        return;
    QString step;
    switch (m_flashState) {
    case ProgrammingRequested:
        step = QStringLiteral("no answer to the programming request within %1 s").arg(m_stepLimitMs / 1000);
        break;
    case SizeSent:
        step = QStringLiteral("no answer to the image size within %1 s").arg(m_stepLimitMs / 1000);
        break;
    case ErasingForProgram:
        step = QStringLiteral("the erase before programming took longer than %1 s").arg(m_eraseLimitMs / 1000);
        break;
    case DoneSent:
        step = QStringLiteral("no answer after the last block within %1 s").arg(m_stepLimitMs / 1000);
        break;
    // The remaining updating state is BlockSent: a block went unanswered.
    default:
        step = QStringLiteral("no answer to block %1 of %2 within %3 s")
                   .arg(currentBlock()).arg(blockCount()).arg(m_stepLimitMs / 1000);
        break;
    }
    // Idle before failRun, so later replies find no run to continue.
    m_flashState = Idle;
    emit statusChanged(QStringLiteral("Programming stopped: %1.").arg(step));
    failRun(FlashResult::Failed, step);
}
