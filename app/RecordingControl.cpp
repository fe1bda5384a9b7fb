#include "app/RecordingControl.h"

#include "can/CANControl.h"
#include "panels/DevicePanel.h"

#include <QAction>
#include <QActionGroup>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolButton>

namespace {

constexpr qint64 kFlashMs = 6000;

const char *const kTraceFilters = "candump log (*.log);;Vector ASC (*.asc);;PEAK trace (*.trc)";

QString stampedName(const QString &stem, const QString &suffix)
{
    return stem + QLatin1Char('_')
           + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QLatin1Char('.')
           + suffix;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

RecordingControl::RecordingControl(CANControl *controller, QMainWindow *window, QAction *before,
                                   std::function<panels::DevicePanel *()> currentPanel)
    : QObject(window)
    , m_controller(controller)
    , m_window(window)
    , m_currentPanel(std::move(currentPanel))
{
    m_recorder = new recording::Recorder([controller] { return controller->tapTime(); }, this);
    m_folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    m_menu = new QMenu(tr("&Recording"), window);
    m_menu->setObjectName(QStringLiteral("menuRecording"));
    window->menuBar()->insertMenu(before, m_menu);

    m_start = m_menu->addAction(tr("&Record the bus to a file..."), this, &RecordingControl::chooseAndStart);
    m_start->setObjectName(QStringLiteral("actRecordStart"));
    m_start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    m_stop = m_menu->addAction(tr("S&top recording"), this, &RecordingControl::stopRecording);
    m_stop->setObjectName(QStringLiteral("actRecordStop"));

    QMenu *split = m_menu->addMenu(tr("&Split into files"));
    split->setObjectName(QStringLiteral("menuRecordSplit"));
    m_splitGroup = new QActionGroup(this);
    const struct
    {
        const char *text;
        qint64 bytes;
        qint64 seconds;
    } splits[] = {
        {"&Never", 0, 0},
        {"Every &10 MB", 10 * 1000 * 1000, 0},
        {"Every &100 MB", 100 * 1000 * 1000, 0},
        {"Every 10 &minutes", 0, 600},
        {"Every &hour", 0, 3600},
    };
    for (const auto &s : splits) {
        QAction *action = split->addAction(tr(s.text));
        action->setCheckable(true);
        action->setChecked(s.bytes == 0 && s.seconds == 0);
        m_splitGroup->addAction(action);
        const qint64 bytes = s.bytes, seconds = s.seconds;
        connect(action, &QAction::triggered, this, [this, bytes, seconds] { setSplit(bytes, seconds); });
    }

    m_menu->addSeparator();
    m_keep = m_menu->addAction(tr("&Keep the last seconds in memory..."));
    m_keep->setObjectName(QStringLiteral("actRecordKeep"));
    m_keep->setCheckable(true);
    connect(m_keep, &QAction::triggered, this, &RecordingControl::chooseKeep);
    m_saveKept = m_menu->addAction(tr("Sa&ve the kept seconds..."), this, &RecordingControl::chooseAndSave);
    m_saveKept->setObjectName(QStringLiteral("actRecordSaveKept"));

    m_menu->addSeparator();
    m_marker = m_menu->addAction(tr("Add a &note..."), this, &RecordingControl::askMarker);
    m_marker->setObjectName(QStringLiteral("actRecordMarker"));
    m_marker->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));

    m_menu->addSeparator();
    m_exportShown = m_menu->addAction(tr("&Export this tab's shown readings as CSV..."), this,
                                      [this] { chooseAndExport(false); });
    m_exportShown->setObjectName(QStringLiteral("actExportShown"));
    m_exportAll = m_menu->addAction(tr("Export &all of this tab's readings as CSV..."), this,
                                    [this] { chooseAndExport(true); });
    m_exportAll->setObjectName(QStringLiteral("actExportAll"));
    connect(m_menu, &QMenu::aboutToShow, this, &RecordingControl::updateActions);

    m_button = new QToolButton(window);
    m_button->setObjectName(QStringLiteral("recordButton"));
    m_button->setAutoRaise(true);
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_recorder->isRecording())
            stopRecording();
        else
            chooseAndStart();
    });
    window->statusBar()->addPermanentWidget(m_button);

    connect(m_recorder, &recording::Recorder::failed, this, [this](const QString &message) {
        updateTap();
        refresh();
        warn(tr("The recording stopped: %1\nEverything recorded before this is in the file.").arg(message));
    });
    connect(m_recorder, &recording::Recorder::stopped, this, [this] {
        updateTap();
        refresh();
    });
    connect(m_recorder, &recording::Recorder::saved, this, [this](const QString &path, qint64 frames) {
        m_flash = tr("Saved %1 frames to %2").arg(frames).arg(QFileInfo(path).fileName());
        m_flashUntilMs = nowMs() + kFlashMs;
        refresh();
    });
    connect(m_recorder, &recording::Recorder::saveFailed, this, [this](const QString &path, const QString &why) {
        warn(tr("Cannot save %1: %2").arg(QDir::toNativeSeparators(path), why));
    });

    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &RecordingControl::refresh);
    m_refresh.start();
    updateActions();
    refresh();
}

RecordingControl::~RecordingControl()
{
    // The worker may run a while longer than this object: it must not tap a recorder
    // that is gone.
    m_controller->setFrameTap(nullptr);
}

QString RecordingControl::sizeText(qint64 bytes)
{
    if (bytes < 1000 * 1000)
        return tr("%1 kB").arg(QString::number(bytes / 1000.0, 'f', 0));
    if (bytes < qint64(1000) * 1000 * 1000)
        return tr("%1 MB").arg(QString::number(bytes / 1e6, 'f', 1));
    return tr("%1 GB").arg(QString::number(bytes / 1e9, 'f', 2));
}

QString RecordingControl::buttonText(const recording::RecorderStatus &status)
{
    if (status.recording) {
        const qint64 s = status.elapsedMs / 1000;
        QString text = tr("\u25CF REC %1:%2:%3 \u00B7 %4")
                           .arg(s / 3600)
                           .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(s % 60, 2, 10, QLatin1Char('0'))
                           .arg(sizeText(status.bytes));
        if (status.lost > 0)
            text += tr(" \u00B7 %1 lost").arg(status.lost);
        return text;
    }
    if (status.keepSeconds > 0)
        return tr("Keeping the last %1 s").arg(status.keepSeconds);
    return tr("Record");
}

void RecordingControl::refresh()
{
    const recording::RecorderStatus status = m_recorder->status();
    QString text = buttonText(status);
    if (!m_flash.isEmpty() && nowMs() < m_flashUntilMs && !status.recording)
        text = m_flash;
    m_button->setText(text);
    m_button->setStyleSheet(status.recording ? QStringLiteral("QToolButton { color: white; background: #c62828; "
                                                              "font-weight: bold; border-radius: 3px; }")
                                             : QString());
    QString tip;
    if (status.recording) {
        tip = tr("Recording to %1 (%2 frames, %3 files). Click to stop.")
                  .arg(QDir::toNativeSeparators(status.file))
                  .arg(status.frames)
                  .arg(status.files);
        if (status.lost > 0)
            tip += tr("\n%1 frames were lost: the disk did not keep up.").arg(status.lost);
    } else {
        tip = tr("Record the bus to a file");
    }
    if (status.keepSeconds > 0)
        tip += tr("\nThe last %1 s are kept in memory (%2 frames).").arg(status.keepSeconds).arg(status.keptFrames);
    m_button->setToolTip(tip);
    updateActions();
}

void RecordingControl::updateActions()
{
    const bool recording = m_recorder->isRecording();
    m_start->setEnabled(!recording);
    m_stop->setEnabled(recording);
    m_splitGroup->setEnabled(!recording);
    const bool keeping = m_recorder->keepSeconds() > 0;
    m_keep->setChecked(keeping);
    m_saveKept->setEnabled(keeping);
    m_marker->setEnabled(m_recorder->acceptsMarkers());
    m_marker->setToolTip(recording && !m_recorder->acceptsMarkers()
                             ? tr("A candump log has no place for notes; record to .asc or .trc to keep them.")
                             : QString());
    const bool panel = m_currentPanel && m_currentPanel();
    m_exportShown->setEnabled(panel);
    m_exportAll->setEnabled(panel);
}

void RecordingControl::updateTap()
{
    const bool wanted = m_recorder->isRecording() || m_recorder->keepSeconds() > 0;
    m_controller->setFrameTap(wanted ? m_recorder : nullptr);
}

void RecordingControl::warn(const QString &text)
{
    // Not modal: the bus and the plots go on while the technician reads it.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Recording"), text, QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

QString RecordingControl::chooseFile(const QString &title, const QString &suggestedName, bool csv)
{
    const QString filters = csv ? tr("CSV (*.csv)") : tr(kTraceFilters);
    QPointer<RecordingControl> self(this);
    const QString path = QFileDialog::getSaveFileName(m_window, title, QDir(m_folder).filePath(suggestedName), filters);
    if (!self || path.isEmpty())
        return QString();
    m_folder = QFileInfo(path).absolutePath();
    return path;
}

void RecordingControl::setSplit(qint64 bytes, qint64 seconds)
{
    m_splitBytes = bytes;
    m_splitSeconds = seconds;
}

void RecordingControl::chooseAndStart()
{
    const QString path = chooseFile(tr("Record the bus"), stampedName(QStringLiteral("pavex"), QStringLiteral("log")),
                                    false);
    if (!path.isEmpty())
        startRecording(path);
}

bool RecordingControl::startRecording(const QString &path)
{
    recording::RecordingOptions options;
    options.path = path;
    options.splitBytes = m_splitBytes;
    options.splitSeconds = m_splitSeconds;
    QString why;
    if (!m_recorder->start(options, &why)) {
        warn(why);
        return false;
    }
    updateTap();
    refresh();
    return true;
}

void RecordingControl::stopRecording()
{
    m_recorder->stop();
    refresh();
}

void RecordingControl::chooseKeep(bool on)
{
    if (!on) {
        keepLast(0);
        return;
    }
    bool ok = false;
    QPointer<RecordingControl> self(this);
    const int seconds = QInputDialog::getInt(m_window, tr("Keep the last seconds"),
                                             tr("Seconds of bus traffic to keep in memory:"), 60, 1,
                                             recording::Recorder::kMaxKeepSeconds, 10, &ok);
    if (!self)
        return;
    keepLast(ok ? seconds : 0);
}

void RecordingControl::keepLast(int seconds)
{
    m_recorder->keepLast(seconds);
    updateTap();
    refresh();
}

void RecordingControl::chooseAndSave()
{
    const QString path = chooseFile(tr("Save the kept seconds"),
                                    stampedName(QStringLiteral("pavex-last"), QStringLiteral("asc")), false);
    if (!path.isEmpty())
        saveKept(path);
}

bool RecordingControl::saveKept(const QString &path)
{
    QString why;
    if (!m_recorder->saveKept(path, recording::TraceFormat::Unknown, &why)) {
        warn(why);
        return false;
    }
    return true;
}

void RecordingControl::askMarker()
{
    bool ok = false;
    QPointer<RecordingControl> self(this);
    const QString text = QInputDialog::getText(m_window, tr("Add a note"), tr("Note:"), QLineEdit::Normal,
                                               QString(), &ok);
    if (!self || !ok || text.trimmed().isEmpty())
        return;
    addMarker(text.trimmed());
}

bool RecordingControl::addMarker(const QString &text)
{
    if (m_recorder->addMarker(text))
        return true;
    warn(tr("The note was not kept: no recording that takes notes is running (a candump log has no place "
            "for them)."));
    return false;
}

void RecordingControl::chooseAndExport(bool wholeHistory)
{
    if (!m_currentPanel || !m_currentPanel())
        return;
    const QString path = chooseFile(tr("Export readings"),
                                    stampedName(QStringLiteral("readings"), QStringLiteral("csv")), true);
    if (!path.isEmpty())
        exportReadings(path, wholeHistory);
}

bool RecordingControl::exportReadings(const QString &path, bool wholeHistory)
{
    // The tab may have gone while the file dialog was open.
    panels::DevicePanel *panel = m_currentPanel ? m_currentPanel() : nullptr;
    if (!panel) {
        warn(tr("There is no module tab to export readings from."));
        return false;
    }
    const panels::ReadingsTable table =
        panel->readings(wholeHistory ? panels::ReadingsSpan::AllHeld : panels::ReadingsSpan::ShownWindow);
    QSaveFile file(path);
    QString why;
    if (!file.open(QIODevice::WriteOnly)) {
        why = file.errorString();
    } else if (!panels::writeReadingsCsv(table, &file, &why)) {
        file.cancelWriting();
    } else if (!file.commit()) {
        why = file.errorString();
    }
    if (!why.isEmpty()) {
        warn(tr("Cannot export to %1: %2").arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    m_flash = tr("Exported %1 rows to %2").arg(table.rows.size()).arg(QFileInfo(path).fileName());
    m_flashUntilMs = nowMs() + kFlashMs;
    refresh();
    return true;
}
