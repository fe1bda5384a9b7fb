#include "firmware/FlashWidget.h"

#include "can/Bytes.h"
#include "can/CANControl.h"
#include "devices/ModuleFamily.h"
#include "ui_FlashWidget.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <zlib.h>

#include <cstring>

Q_LOGGING_CATEGORY(lcFirmware, "pavex.firmware")

namespace {

// Replies are compared on their leading bytes only; the frame length is not
// trusted (received frames have their bytes past the length cleared).
bool is4(const CANMessage &msg, const char *word)
{
    return std::memcmp(msg.data, word, 4) == 0;
}

bool is8(const CANMessage &msg, const char *word)
{
    return std::memcmp(msg.data, word, 8) == 0;
}

quint32 crc32Of(const quint8 *bytes, int n)
{
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), bytes, uInt(n)));
}

QString moduleName(int type)
{
    const ModuleFamily *family = families::byFirmwareType(type);
    return family ? QString::fromLatin1(family->firmwareName) : QString();
}

} // namespace

FlashWidget::FlashWidget(CANControl *controller, const CANMessage &announcement, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::FlashWidget)
    , m_controller(controller)
{
    // The timer exists before the form so that connectSlotsByName finds it for
    // on_timer_timeout; it is only started once the panel is set up.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timer"));
    m_timer->setInterval(kKeepAliveMs);

    ui->setupUi(this);
    ui->_sbNSerial->hide();
    ui->_lblUUID->setContextMenuPolicy(Qt::CustomContextMenu);

    m_clock.start();
    startKeepAlive();

    m_idReply = announcement.id;
    m_idCommand = m_idReply - 1;
    m_idData = m_idReply + 15;
    m_idCrc = m_idReply + 30;

    if (announcement.extended) {
        m_moduleType = FirmwareBundle::moduleType(can::littleEndian32(announcement.data));
        if (families::byFirmwareType(m_moduleType))
            ui->_lblWhoAmI->setText(moduleName(m_moduleType));
    }

    const char *stateWord = reinterpret_cast<const char *>(announcement.data + 4);
    if (std::memcmp(stateWord, "NEWD", 4) == 0) {
        m_bootloaderState = NewDevice;
        sendCommand("CHIPUUID");
        ui->_lblVersion->setText(QStringLiteral("Unprogrammed device."));
        sendCommand("GIMESERL");
    } else if (std::memcmp(stateWord, "OLDD", 4) == 0) {
        m_bootloaderState = OldDevice;
        sendCommand("GIMESERL");
    } else if (std::memcmp(stateWord, "FAIL", 4) == 0) {
        m_bootloaderState = Failsafe;
        sendCommand("CHIPUUID");
        ui->_lblVersion->setText(QStringLiteral("Failsafe mode."));
    } else {
        m_bootloaderState = UnknownWord;
        sendCommand("CHIPUUID");
        qCDebug(lcFirmware) << "Discovery message received but has invalid device state identifier.";
        ui->_lblVersion->setText(QStringLiteral("Unprogrammed device."));
        sendCommand("GIMESERL");
    }
    sendCommand("PXMGHELO");
}

FlashWidget::~FlashWidget()
{
    delete ui;
}

bool FlashWidget::handlesIdentifier(quint32 id) const
{
    const qint64 v = id;
    return v >= m_idCommand && v <= m_idCrc;
}

bool FlashWidget::isAnnouncement(const CANMessage &msg)
{
    return msg.extended && FirmwareBundle::moduleType(can::littleEndian32(msg.data)) != 0;
}

void FlashWidget::handleMessage(const CANMessage &msg)
{
    const qint64 offset = qint64(msg.id) - m_idReply;

    if (offset == 0 && is4(msg, "SERL")) {
        m_serialNumber = can::littleEndian32(msg.data + 4);
        ui->_lblSerial->setText(QStringLiteral("Serial #: %1").arg(m_serialNumber));
        ui->_sbNSerial->setValue(int(qMin<quint32>(m_serialNumber, 0x7FFFFFFF)));
        emit updateTitle(QStringLiteral("%1").arg(m_serialNumber));
        return;
    }
    if (offset == 1 && is4(msg, "VERS")) {
        m_version = can::littleEndian16(msg.data + 4);
        ui->_lblVersion->setText(QStringLiteral("Version: %1").arg(m_version / 100.0, 0, 'f', 2));
        sendCommand("CHIPUUID");
        return;
    }
    if (offset >= 0 && offset <= 2 && is4(msg, "UUID")) {
        const int word = int(offset);
        m_chipId[word] = can::littleEndian32(msg.data + 4);
        m_chipIdReported[word] = true;
        if (word == 2) {
            QString text;
            for (quint32 w : m_chipId)
                text += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
            ui->_lblUUID->setText(text);
        }
        return;
    }
    if (offset != 0)
        return;

    if (is8(msg, "CMDACKKA")) {
        m_lastHeard = m_clock.elapsed();
    } else if (is8(msg, "FLSHSIZE")) {
        if (m_flashState == ProgrammingRequested) {
            quint8 size[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            can::putLittleEndian32(size, quint32(m_package.image().size()));
            sendFrame(m_idCommand, size);
            m_flashState = SizeSent;
            ui->_progress->setFormat(QStringLiteral("Programming command accepted..."));
        }
    } else if (is8(msg, "FLSHHUGE")) {
        if (m_flashState == SizeSent) {
            m_flashState = Idle;
            ui->_progress->setFormat(QStringLiteral("Programming failed: program too big."));
        }
    } else if (is8(msg, "CMDACKOK")) {
        switch (m_flashState) {
        case SizeSent:
            ui->_progress->setFormat(QStringLiteral("Erasing device..."));
            m_flashState = ErasingForProgram;
            m_crcErrorCount = 0;
            break;
        case ErasingForProgram:
            ui->_progress->setFormat(QStringLiteral("Erased."));
            break;
        case DoneSent: {
            // Idle while the question is open: a repeated acknowledgement arriving
            // in its event loop must not ask a second time.
            m_flashState = Idle;
            pauseKeepAlive();
            const auto answer = QMessageBox::information(
                this, QStringLiteral("Finished"),
                QStringLiteral("Flash has been completed, erase device settings? This is "
                               "recommended for major firmware updates."),
                QMessageBox::Yes | QMessageBox::No);
            resumeKeepAlive();
            if (answer == QMessageBox::Yes) {
                sendCommand("SETERASE");
                m_flashState = SettingsEraseSent;
            } else {
                finish();
            }
            startKeepAlive();
            break;
        }
        case EraseSent:
            m_flashState = Erasing;
            ui->_progress->setFormat(QStringLiteral("Erasing..."));
            break;
        default:
            break;
        }
    } else if (is8(msg, "FLSHDATA")) {
        if (m_flashState == ErasingForProgram) {
            ui->_progress->setFormat(QStringLiteral("Flashing... %p%"));
            sendBlock();
        } else if (m_flashState == BlockSent) {
            ++m_crcErrorCount;
            qCDebug(lcFirmware).noquote() << QStringLiteral("CRC CNT: %1").arg(m_crcErrorCount);
            if (m_crcErrorCount > kMaxCrcRetries) {
                m_flashState = Idle;
                ui->_progress->setFormat(QStringLiteral("Too many CRC errors, programming failed."));
            } else {
                sendBlock();
            }
        }
    } else if (is8(msg, "FLSHACKM")) {
        if (m_flashState == BlockSent) {
            qCDebug(lcFirmware).noquote() << QStringLiteral("ACK: %1").arg(m_blockOffset);
            m_blockOffset += kBlockSize;
            m_crcErrorCount = 0;
            ui->_progress->setValue(qMin(m_blockOffset, ui->_progress->maximum()));
            sendBlock();
        }
    } else if (is8(msg, "FLSHERDN")) {
        if (m_flashState == SettingsEraseSent) {
            ui->_progress->setFormat(QStringLiteral("Settings erased."));
            finish();
        } else if (m_flashState == Erasing) {
            m_flashState = EraseDone;
            ui->_progress->setFormat(QStringLiteral("Erase successful, device is now blank."));
            sendCommand("PXMGHELO");
            startKeepAlive();
        }
    } else if (is8(msg, "FLSHERFL")) {
        if (m_flashState == SettingsEraseSent) {
            ui->_progress->setFormat(QStringLiteral("Settings erase failed."));
            finish();
        } else if (m_flashState == Erasing || m_flashState == ErasingForProgram) {
            m_flashState = EraseFailed;
            ui->_progress->setFormat(QStringLiteral("Erase failed, device in unknown state."));
            sendCommand("PXMGHELO");
            startKeepAlive();
        }
    }
}

void FlashWidget::finish()
{
    // The run is over before the box opens, so a repeated reply in the box's
    // event loop cannot finish (and reset the module) a second time.
    m_flashState = Idle;
    showInformation(QStringLiteral("Finished"),
                    QStringLiteral("Flash has been completed, resetting device."));
    sendCommand("RSTCHIP!");
}

void FlashWidget::sendBlock()
{
    const QByteArray &image = m_package.image();
    if (m_blockOffset >= image.size()) {
        sendCommand("FLSHDONE");
        m_flashState = DoneSent;
        ui->_progress->setValue(ui->_progress->maximum());
        ui->_progress->setFormat(QStringLiteral("Flash Finished"));
        return;
    }

    quint8 block[kBlockSize];
    std::memset(block, 0xFF, sizeof block);
    const int n = qMin(kBlockSize, image.size() - m_blockOffset);
    std::memcpy(block, image.constData() + m_blockOffset, size_t(n));

    for (int k = 0; k < kFramesPerBlock; ++k)
        sendFrame(m_idData + k, block + 8 * k);

    quint8 crcs[8];
    can::putLittleEndian32(crcs, crc32Of(block, 64));
    can::putLittleEndian32(crcs + 4, crc32Of(block + 64, kBlockSize - 64));
    sendFrame(m_idCrc, crcs);
    m_flashState = BlockSent;
}

void FlashWidget::sendCommand(const char *word)
{
    quint8 bytes[8];
    std::memcpy(bytes, word, 8);
    sendFrame(m_idCommand, bytes);
}

void FlashWidget::sendFrame(qint64 id, const quint8 *bytes)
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

bool FlashWidget::chipMatches(const FirmwareBundle &bundle) const
{
    for (int i = 0; i < 3; ++i) {
        if (!m_chipIdReported[i] || bundle.chipIdWord(i) != m_chipId[i])
            return false;
    }
    return true;
}

void FlashWidget::detach()
{
    m_detached = true;
    stopKeepAlive();
    m_controller = nullptr;
}

bool FlashWidget::isUpdating() const
{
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

int FlashWidget::blockCount() const
{
    return (m_package.image().size() + kBlockSize - 1) / kBlockSize;
}

int FlashWidget::currentBlock() const
{
    return qMin(m_blockOffset / kBlockSize + 1, blockCount());
}

QString FlashWidget::interruptedUpdateText() const
{
    QString module = moduleName(m_moduleType);
    if (module.isEmpty())
        module = QStringLiteral("module");
    const QString who = QStringLiteral("The %1 with serial number %2").arg(module).arg(m_updateSerial);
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

void FlashWidget::startKeepAlive()
{
    if (m_detached)
        return;
    m_keepAliveWanted = true;
    m_lastHeard = m_clock.elapsed();
    if (m_openBoxes == 0)
        m_timer->start();
}

void FlashWidget::stopKeepAlive()
{
    m_keepAliveWanted = false;
    m_timer->stop();
}

void FlashWidget::pauseKeepAlive()
{
    ++m_openBoxes;
    m_timer->stop();
}

void FlashWidget::resumeKeepAlive()
{
    --m_openBoxes;
    m_lastHeard = m_clock.elapsed();
    if (m_openBoxes == 0 && m_keepAliveWanted)
        m_timer->start();
}

void FlashWidget::showInformation(const QString &title, const QString &text)
{
    pauseKeepAlive();
    QMessageBox::information(this, title, text, QMessageBox::Ok);
    resumeKeepAlive();
}

void FlashWidget::on_timer_timeout()
{
    sendCommand("KEEPALVE");
    if (m_clock.elapsed() - m_lastHeard > kTimeoutMs)
        emit timedout();
}

void FlashWidget::on__pbLoad_clicked()
{
    pauseKeepAlive();
    const QString fileName = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose Firmware"), m_packageFolder,
        QStringLiteral("PX FW Package (*.pxfw)"));
    resumeKeepAlive();
    if (fileName.isEmpty())
        return;
    m_packageFolder = QFileInfo(fileName).absolutePath();

    // Checked in a bundle of its own: the panel's package only changes once every
    // check has passed, so a refused file cannot alter the blocks of a run in progress.
    FirmwareBundle candidate;
    const QString error = QStringLiteral("Error");
    if (!candidate.load(fileName)) {
        showInformation(error, candidate.errorText());
        return;
    }
    if (candidate.newerFormatFlag() != 0) {
        showInformation(error, QStringLiteral("This version of Pavex Manager cannot load this bundle."));
        return;
    }
    if (candidate.moduleType() != m_moduleType) {
        showInformation(error, QStringLiteral("The loaded bundle is not for this device."));
        return;
    }

    quint32 serial = m_bootloaderState == OldDevice ? m_serialNumber : 0;
    if (candidate.isChipBound()) {
        if (!chipMatches(candidate)) {
            showInformation(error, QStringLiteral("This bundle is not for your device."));
            return;
        }
        serial = candidate.serialNumber();
    }
    if (serial == 0) {
        showInformation(QStringLiteral("Serial Number"),
                        QStringLiteral("No serial number for device -- cannot flash ROM until "
                                       "this is addressed."));
        return;
    }
    if (candidate.image().size() < kSerialOffset + 4) {
        showInformation(error, QStringLiteral("The firmware image is too short to hold the "
                                              "serial number, bundle is corrupt."));
        return;
    }

    ui->_progress->setMinimum(0);
    ui->_progress->setMaximum(candidate.image().size());
    ui->_progress->setValue(0);
    ui->_progress->setFormat(QStringLiteral("Programming requested..."));

    if (!families::byFirmwareType(m_moduleType)) {
        showInformation(QStringLiteral("SERIAL SET"), QStringLiteral("ERROR"));
        return;
    }

    can::putLittleEndian32(reinterpret_cast<quint8 *>(candidate.image().data()) + kSerialOffset, serial);
    m_package = std::move(candidate);
    m_updateSerial = serial;
    m_blockOffset = 0;
    m_flashState = ProgrammingRequested;
    // A plain erase that never answered held the keep-alive off; programming
    // replaces that run, so the module is watched again.
    startKeepAlive();
    sendCommand("CMDPROGN");
}

void FlashWidget::on__pbErase_clicked()
{
    stopKeepAlive();
    m_flashState = EraseSent;
    sendCommand("FLSHERSE");
    ui->_progress->setFormat(QStringLiteral("Erase requested..."));
}

void FlashWidget::on__pbReset_clicked()
{
    sendCommand("RSTCHIP!");
}

void FlashWidget::on__lblUUID_customContextMenuRequested(const QPoint &pos)
{
    QMenu menu(QStringLiteral("Context Menu"), this);
    menu.addAction(QStringLiteral("Copy UUID To Clipboard"), this, &FlashWidget::copyUUIDToClipboard);
    pauseKeepAlive();
    menu.exec(ui->_lblUUID->mapToGlobal(pos));
    resumeKeepAlive();
}

void FlashWidget::copyUUIDToClipboard()
{
    QGuiApplication::clipboard()->setText(ui->_lblUUID->text());
}
