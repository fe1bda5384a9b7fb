/*
 * The flash panel wraps one FlashEngine in a form. The engine's signals drive the labels, the
 * progress bar and the tab title. Load checks a chosen file in a bundle of its own before an
 * attended run starts, while startUnattended runs the same checks without any box. A keep-alive
 * timer calls the engine's tick every kKeepAliveMs. Every box, dialog and menu is bracketed by
 * pauseKeepAlive and resumeKeepAlive, and detach stops the watch for good.
 */
#include "firmware/FlashWidget.h"

#include "devices/ModuleFamily.h"
#include "ui_FlashWidget.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

FlashWidget::FlashWidget(CANControl *controller, const CANMessage &announcement, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::FlashWidget)
{
    // The timer exists before the form so that connectSlotsByName finds it for
    // on_timer_timeout; it is only started once the panel is set up.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timer"));
    m_timer->setInterval(FlashEngine::kKeepAliveMs);

    ui->setupUi(this);
    // The serial spin box stays hidden and only mirrors the reported serial.
    ui->_sbNSerial->hide();
    ui->_lblUUID->setContextMenuPolicy(Qt::CustomContextMenu);

    // The package's version beside the module's, once a package is chosen.
    auto *packageVersion = new QLabel(ui->groupBox_3);
    // showPackageVersion finds this label by its object name, so the two strings must match.
    packageVersion->setObjectName(QStringLiteral("packageVersionLabel"));
    packageVersion->hide();
    // The label is placed in the group box only if its layout is a QFormLayout.
    if (auto *form = qobject_cast<QFormLayout *>(ui->groupBox_3->layout()))
        form->addRow(packageVersion);

    m_engine = new FlashEngine(controller, announcement, this);
    connect(m_engine, &FlashEngine::serialReported, this, [this](quint32 serial) {
        ui->_lblSerial->setText(QStringLiteral("Serial #: %1").arg(serial));
        // setValue takes an int, so larger serials are clamped: 0x80000005 shows as 2147483647.
        ui->_sbNSerial->setValue(int(qMin<quint32>(serial, 0x7FFFFFFF)));
        emit updateTitle(QStringLiteral("%1").arg(serial));
    });
    connect(m_engine, &FlashEngine::versionReported, this, [this](quint16 version) {
        ui->_lblVersion->setText(QStringLiteral("Version: %1").arg(version / 100.0, 0, 'f', 2));
        showPackageVersion();
    });
    connect(m_engine, &FlashEngine::chipIdReported, ui->_lblUUID, &QLabel::setText);
    connect(m_engine, &FlashEngine::statusChanged, ui->_progress, &QProgressBar::setFormat);
    connect(m_engine, &FlashEngine::progressChanged, this,
            [this](int bytes) { ui->_progress->setValue(qMin(bytes, ui->_progress->maximum())); });
    connect(m_engine, &FlashEngine::keepAliveWanted, this, [this](bool on) {
        if (on)
            startKeepAlive();
        else
            stopKeepAlive();
    });
    connect(m_engine, &FlashEngine::programmingComplete, this, &FlashWidget::programmingComplete);
    connect(m_engine, &FlashEngine::settingsEraseFinished, this, &FlashWidget::finish);
    connect(m_engine, &FlashEngine::timedout, this, &FlashWidget::timedout);

    // The watch starts, with the silence count restarted, before identify() sends its first
    // request.
    startKeepAlive();

    // The family name replaces the label only for an extended announcement whose type maps to a
    // known family.
    if (announcement.extended && families::byFirmwareType(m_engine->moduleType()))
        ui->_lblWhoAmI->setText(m_engine->moduleName());
    switch (m_engine->bootloaderState()) {
    case FlashEngine::NewDevice:
    // An unreadable state word is shown like a new device. OldDevice keeps its label until
    // versionReported fills it in.
    case FlashEngine::UnknownWord:
        ui->_lblVersion->setText(QStringLiteral("Unprogrammed device."));
        break;
    case FlashEngine::Failsafe:
        ui->_lblVersion->setText(QStringLiteral("Failsafe mode."));
        break;
    default:
        break;
    }
    m_engine->identify();
}

FlashWidget::~FlashWidget()
{
    delete ui;
}

bool FlashWidget::handlesIdentifier(quint32 id) const
{
    return m_engine->handlesIdentifier(id);
}

bool FlashWidget::isAnnouncement(const CANMessage &msg)
{
    return FlashEngine::isAnnouncement(msg);
}

void FlashWidget::handleMessage(const CANMessage &msg)
{
    m_engine->handleMessage(msg);
}

void FlashWidget::programmingComplete()
{
    pauseKeepAlive();
    const auto answer = QMessageBox::information(
        this, QStringLiteral("Finished"),
        QStringLiteral("Flash has been completed, erase device settings? This is "
                       "recommended for major firmware updates."),
        QMessageBox::Yes | QMessageBox::No);
    resumeKeepAlive();
    if (answer == QMessageBox::Yes)
        m_engine->eraseSettings();
    else
        finish();
    // Turns the watch back on and restarts the silence count. This does nothing once the panel was
    // detached during the box.
    startKeepAlive();
}

void FlashWidget::finish()
{
    // The run is over before the box opens, so a repeated reply in the box's
    // event loop cannot finish (and reset the module) a second time.
    m_engine->endRun();
    showInformation(QStringLiteral("Finished"),
                    QStringLiteral("Flash has been completed, resetting device."));
    // The reset is sent only after the technician has closed the box.
    m_engine->reset();
}

void FlashWidget::detach()
{
    // Set first, so that a slot still running after a box cannot restart the timer through
    // startKeepAlive.
    m_detached = true;
    stopKeepAlive();
    m_engine->detach();
}

void FlashWidget::setKnownVersion(int versionTimes100)
{
    m_engine->setKnownVersion(versionTimes100);
    showPackageVersion();
}

void FlashWidget::showPackageVersion()
{
    auto *label = findChild<QLabel *>(QStringLiteral("packageVersionLabel"));
    const int package = m_engine->package().imageVersion();
    // Nothing is shown before a package has been chosen.
    if (!label || m_engine->package().image().isEmpty())
        return;
    const int running = m_engine->runningVersion();
    QString text = QStringLiteral("Package version: %1").arg(FlashResult::versionText(package));
    if (running >= 0) {
        text += QStringLiteral(", module runs %1").arg(FlashResult::versionText(running));
        // For example, package 110 against running 120 reads "(a DOWNGRADE)". An unknown package
        // version (negative) gets no note.
        if (package >= 0 && package < running)
            text += QStringLiteral(" (a DOWNGRADE)");
        else if (package == running)
            text += QStringLiteral(" (the same version)");
    }
    label->setText(text);
    label->show();
}

QString FlashWidget::startUnattended(const FirmwareBundle &bundle, quint32 fallbackSerial)
{
    quint32 serial = 0;
    const FlashEngine::Verdict verdict = m_engine->check(bundle, fallbackSerial, &serial);
    if (verdict != FlashEngine::Verdict::Accepted) {
        const QString text = FlashEngine::verdictText(verdict);
        // UnknownType has no verdict text, so it gets its own message. Every refusal returns
        // before anything is sent.
        return text.isEmpty() ? QStringLiteral("The module's type is unknown.") : text;
    }
    ui->_progress->setMinimum(0);
    // The bar counts image bytes, the same unit as progressChanged.
    ui->_progress->setMaximum(bundle.image().size());
    ui->_progress->setValue(0);
    ui->_progress->setFormat(QStringLiteral("Programming requested..."));
    // Set before program() so that this run keeps the settings, resets without asking and has step
    // limits.
    m_engine->setUnattended(true);
    m_engine->program(bundle, serial);
    showPackageVersion();
    return QString();
}

void FlashWidget::startKeepAlive()
{
    if (m_detached)
        return;
    m_keepAliveWanted = true;
    m_engine->heard();
    // While a box is open, only resumeKeepAlive for the last box starts the timer.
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
    // pauseKeepAlive and resumeKeepAlive must pair, or the timer never restarts.
    --m_openBoxes;
    m_engine->heard();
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
    m_engine->keepAliveTick();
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
    // The folder is remembered even if the file then fails its checks.
    m_packageFolder = QFileInfo(fileName).absolutePath();

    // Checked in a bundle of its own: the panel's package only changes once every
    // check has passed, so a refused file cannot alter the blocks of a run in progress.
    FirmwareBundle candidate;
    const QString error = QStringLiteral("Error");
    if (!candidate.load(fileName)) {
        showInformation(error, candidate.errorText());
        return;
    }
    quint32 serial = 0;
    // Load has no earlier serial to fall back on, so it passes 0.
    const FlashEngine::Verdict verdict = m_engine->check(candidate, 0, &serial);
    switch (verdict) {
    case FlashEngine::Verdict::Accepted:
    // UnknownType passes here and is refused below, after the bar has been reset.
    case FlashEngine::Verdict::UnknownType:
        break;
    case FlashEngine::Verdict::NoSerial:
        showInformation(QStringLiteral("Serial Number"), FlashEngine::verdictText(verdict));
        return;
    default:
        showInformation(error, FlashEngine::verdictText(verdict));
        return;
    }

    ui->_progress->setMinimum(0);
    ui->_progress->setMaximum(candidate.image().size());
    ui->_progress->setValue(0);
    ui->_progress->setFormat(QStringLiteral("Programming requested..."));

    if (verdict == FlashEngine::Verdict::UnknownType) {
        showInformation(QStringLiteral("SERIAL SET"), QStringLiteral("ERROR"));
        return;
    }

    m_engine->setUnattended(false);
    // The checked bundle is moved into the engine and not used afterwards.
    m_engine->program(std::move(candidate), serial);
    showPackageVersion();
}

void FlashWidget::on__pbErase_clicked()
{
    // Starts at once, without a confirming box.
    m_engine->erase();
}

void FlashWidget::on__pbReset_clicked()
{
    m_engine->reset();
}

void FlashWidget::on__lblUUID_customContextMenuRequested(const QPoint &pos)
{
    QMenu menu(QStringLiteral("Context Menu"), this);
    menu.addAction(QStringLiteral("Copy UUID To Clipboard"), this, &FlashWidget::copyUUIDToClipboard);
    pauseKeepAlive();
    // exec() runs a nested event loop, so the watch is paused around it.
    menu.exec(ui->_lblUUID->mapToGlobal(pos));
    resumeKeepAlive();
}

void FlashWidget::copyUUIDToClipboard()
{
    QGuiApplication::clipboard()->setText(ui->_lblUUID->text());
}
