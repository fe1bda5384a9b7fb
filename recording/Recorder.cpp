#include "recording/Recorder.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <limits>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

Q_LOGGING_CATEGORY(lcRecorder, "pavex.recording")

namespace recording {

namespace {

qint64 wallNowUs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// "run_2026-12-13_10-15-02.log" for a part starting then, beside `first` and named
// after it (a date and time already ending its name is replaced, not added to).
QString partPath(const QString &first, qint64 startWallUs)
{
    const QFileInfo info(first);
    QString stem = info.completeBaseName();
    static const QRegularExpression stamp(QStringLiteral("_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(_\\d+)?$"));
    stem.remove(stamp);
    const QString when = QDateTime::fromMSecsSinceEpoch(startWallUs / 1000)
                             .toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QDir dir = info.dir();
    QString name = stem + QLatin1Char('_') + when;
    for (int n = 2; QFileInfo::exists(dir.filePath(name + suffix)); ++n)
        name = stem + QLatin1Char('_') + when + QLatin1Char('_') + QString::number(n);
    return dir.filePath(name + suffix);
}

TraceFormat formatFor(const RecordingOptions &options)
{
    return options.format != TraceFormat::Unknown ? options.format
                                                  : traceFormatForFileName(options.path);
}

} // namespace

// One file being written, and its writer. Lines gather in memory and go to the file
// in whole lines, one system call at a time: a process killed between two calls
// leaves a file that ends at the end of a line.
class Recorder::Sink
{
public:
    static constexpr int kCommitBytes = 65536;

    Sink(const QString &path, TraceFormat format, qint64 startClockUs)
        : file(path)
        , writer(format, &buffer)
        , startClockUs(startClockUs)
    {
        buffer.setBuffer(&staged);
        buffer.open(QIODevice::WriteOnly);
    }

    bool open() { return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered); }
    qint64 size() const { return file.pos() + staged.size(); }

    // Hands the gathered lines to the system.
    bool commit()
    {
        if (staged.isEmpty())
            return true;
        const bool ok = file.write(staged) == staged.size();
        buffer.seek(0);
        staged.truncate(0);
        return ok;
    }
    bool commitIfFull() { return staged.size() < kCommitBytes || commit(); }

    // Commits and pushes the file to the disk itself (a power cut keeps it).
    bool sync()
    {
        if (!commit())
            return false;
#if defined(Q_OS_UNIX)
        return ::fsync(file.handle()) == 0 || errno == EINVAL; // EINVAL: a pipe or a device
#elif defined(Q_OS_WIN)
        return ::_commit(file.handle()) == 0;
#else
        return true;
#endif
    }

    QString failure() const
    {
        return tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    }

    QFile file;
    QByteArray staged;
    QBuffer buffer;
    TraceWriter writer;
    qint64 startClockUs;
    RecordingOptions options;
};

Recorder::Recorder(std::function<qint64()> clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    m_pending.reserve(16384);
    m_writer = std::thread([this] { writerLoop(); });
}

Recorder::~Recorder()
{
    stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

qint64 Recorder::wallUs(qint64 clockUs) const
{
    return m_wallAtClockUs + (clockUs - m_clockAtWallUs);
}

bool Recorder::start(const RecordingOptions &options, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const TraceFormat format = formatFor(options);
    if (format == TraceFormat::Unknown)
        return refuse(tr("Choose a file ending in .log (candump), .asc (Vector) or .trc (PEAK)."));
    if (isRecording())
        return refuse(tr("A recording is running already."));

    auto sink = std::make_shared<Sink>(options.path, format, 0);
    if (!sink->open())
        return refuse(sink->failure());

    Command begin;
    begin.kind = Command::Begin;
    begin.sink = std::move(sink);
    begin.options = options;
    begin.options.format = format;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clockAtWallUs = m_clock();
        m_wallAtClockUs = wallNowUs();
        begin.startClockUs = m_clockAtWallUs;
        begin.startWallUs = m_wallAtClockUs;
        m_recordingStartUs = m_clockAtWallUs;
        m_recording = true;
        m_takesMarkers = format != TraceFormat::Candump;
        m_pending.clear();
        m_pendingMarkers.clear();
        m_bytes = 0;
        m_frames = 0;
        m_lost = 0;
        m_files = 0;
        m_currentFile = options.path;
        m_commands.push_back(std::move(begin));
    }
    m_wake.notify_all();
    return true;
}

void Recorder::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_recording)
            return;
        m_recording = false;
        Command end;
        end.kind = Command::End;
        end.frames.swap(m_pending);
        end.markers.swap(m_pendingMarkers);
        m_commands.push_back(std::move(end));
    }
    m_wake.notify_all();
}

bool Recorder::isRecording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recording;
}

void Recorder::keepLast(int seconds)
{
    seconds = qBound(0, seconds, kMaxKeepSeconds);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (seconds == 0 || m_keepUs == 0) {
        m_held.clear();
        m_heldMarkers.clear();
        m_heldFrames = 0;
    }
    if (seconds > 0 && !m_recording) {
        m_clockAtWallUs = m_clock();
        m_wallAtClockUs = wallNowUs();
    }
    m_keepUs = qint64(seconds) * 1000000;
}

int Recorder::keepSeconds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_keepUs / 1000000);
}

bool Recorder::saveKept(const QString &path, TraceFormat format, QString *error)
{
    if (format == TraceFormat::Unknown)
        format = traceFormatForFileName(path);
    Command save;
    save.kind = Command::Save;
    save.path = path;
    save.options.format = format;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QString why;
        if (format == TraceFormat::Unknown)
            why = tr("Choose a file ending in .log (candump), .asc (Vector) or .trc (PEAK).");
        else if (m_keepUs == 0)
            why = tr("The last seconds are not being kept.");
        else if (m_heldFrames == 0)
            why = tr("No frames have been seen yet.");
        if (!why.isEmpty()) {
            if (error)
                *error = why;
            return false;
        }
        save.held = m_held;
        save.markers = m_heldMarkers;
        save.spanUs = m_keepUs;
        save.startWallUs = wallUs(0); // the wall time of the clock's zero
        m_commands.push_back(std::move(save));
    }
    m_wake.notify_all();
    return true;
}

bool Recorder::addMarker(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Marker marker;
    marker.timeUs = m_clock();
    marker.text = text;
    bool taken = false;
    if (m_recording && m_takesMarkers) {
        marker.before = m_pending.size();
        m_pendingMarkers.push_back(marker);
        taken = true;
    }
    if (m_keepUs > 0) {
        m_heldMarkers.push_back(marker);
        taken = true;
    }
    return taken;
}

bool Recorder::acceptsMarkers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_recording && m_takesMarkers) || m_keepUs > 0;
}

RecorderStatus Recorder::status() const
{
    RecorderStatus s;
    std::lock_guard<std::mutex> lock(m_mutex);
    s.recording = m_recording;
    if (m_recording)
        s.elapsedMs = (m_clock() - m_recordingStartUs) / 1000;
    s.bytes = m_bytes;
    s.frames = m_frames;
    s.lost = m_lost;
    s.files = m_files;
    s.file = m_currentFile;
    s.keepSeconds = int(m_keepUs / 1000000);
    s.keptFrames = m_heldFrames;
    return s;
}

void Recorder::tap(const can::TraceFrame &frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recording) {
        if (m_pending.size() < size_t(kBufferLimit))
            m_pending.push_back(frame);
        else
            ++m_lost;
    }
    if (m_keepUs > 0) {
        if (m_held.empty() || m_held.back().count == kBlockFrames)
            m_held.push_back({std::make_shared<Block>(), 0});
        HeldBlock &last = m_held.back();
        last.block->frames[size_t(last.count)] = frame;
        ++last.count;
        ++m_heldFrames;
        // Whole blocks go once every frame in them is older than the span (and the
        // span never holds more than a very busy bus sends in it).
        const qint64 oldest = frame.timeUs - m_keepUs;
        const qint64 maxFrames = m_keepUs / 1000000 * 12000 + kBlockFrames;
        while (m_held.size() > 1
               && (m_held.front().block->frames[size_t(m_held.front().count - 1)].timeUs < oldest
                   || m_heldFrames - m_held.front().count > maxFrames)) {
            m_heldFrames -= m_held.front().count;
            m_held.erase(m_held.begin());
        }
        while (!m_heldMarkers.empty() && m_heldMarkers.front().timeUs < oldest)
            m_heldMarkers.erase(m_heldMarkers.begin());
    }
}

void Recorder::writerLoop()
{
    std::vector<can::TraceFrame> frames;
    frames.reserve(16384);
    std::vector<Marker> markers;
    std::vector<Command> commands;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, std::chrono::milliseconds(kDrainMs),
                        [this] { return m_quit || !m_commands.empty(); });
        commands.swap(m_commands);
        const bool quit = m_quit;
        // Frames still pending belong to the recording the last command left running.
        frames.swap(m_pending);
        markers.swap(m_pendingMarkers);
        lock.unlock();

        for (Command &command : commands) {
            switch (command.kind) {
            case Command::Begin:
                m_sink = command.sink;
                m_sink->startClockUs = command.startClockUs;
                m_sink->options = command.options;
                m_files = 1;
                m_closedBytes = 0;
                m_lastSyncMs = monotonicMs();
                emit fileStarted(command.options.path);
                if (!m_sink->writer.begin(command.startWallUs) || !m_sink->commit())
                    endRecording(m_sink->failure());
                break;
            case Command::End:
                writeBatch(command.frames, command.markers);
                endRecording(QString());
                break;
            case Command::Save:
                save(command);
                break;
            }
        }
        commands.clear();

        writeBatch(frames, markers);
        frames.clear();
        markers.clear();
        syncIfDue();

        lock.lock();
        if (quit && m_commands.empty())
            break;
    }
}

// The next part of a split recording, starting with a frame stamped `startClockUs`.
bool Recorder::startNextPart(qint64 startClockUs)
{
    const qint64 startWallUs = wallUs(startClockUs);
    const RecordingOptions options = m_sink->options;
    const QString path = partPath(options.path, startWallUs);
    m_sink->writer.finish();
    if (!m_sink->sync()) {
        endRecording(m_sink->failure());
        return false;
    }
    m_closedBytes += m_sink->size();
    m_sink->file.close();

    m_sink = std::make_shared<Sink>(path, options.format, startClockUs);
    m_sink->options = options;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_currentFile = path;
    }
    ++m_files;
    emit fileStarted(path);
    if (!m_sink->open() || !m_sink->writer.begin(startWallUs)) {
        endRecording(m_sink->failure());
        return false;
    }
    return true;
}

void Recorder::writeBatch(std::vector<can::TraceFrame> &frames, std::vector<Marker> &markers)
{
    if (!m_sink)
        return;
    size_t nextMarker = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (; nextMarker < markers.size() && markers[nextMarker].before == i; ++nextMarker)
            m_sink->writer.writeComment(markers[nextMarker].text);
        can::TraceFrame frame = frames[i];
        frame.timeUs = std::max<qint64>(0, frame.timeUs - m_sink->startClockUs);

        const RecordingOptions &options = m_sink->options;
        const bool full = options.splitBytes > 0 && m_sink->size() >= options.splitBytes;
        const bool long_ = options.splitSeconds > 0 && frame.timeUs >= options.splitSeconds * 1000000;
        if ((full || long_) && m_sink->writer.framesWritten() > 0) {
            if (!startNextPart(frames[i].timeUs))
                return;
            frame.timeUs = 0;
        }
        if (m_sink->writer.writeFrame(frame))
            ++m_frames;
        else
            qCWarning(lcRecorder) << "frame not recorded:" << m_sink->writer.errorString();
        if (!m_sink->commitIfFull()) {
            endRecording(m_sink->failure());
            return;
        }
    }
    for (; nextMarker < markers.size(); ++nextMarker)
        m_sink->writer.writeComment(markers[nextMarker].text);
    if (!m_sink->commit()) {
        endRecording(m_sink->failure());
        return;
    }
    m_bytes = m_closedBytes + m_sink->size();
}

// Between the blocks of a long save: the running recording's frames still reach its
// file in time. Only when no command waits, since pending frames come after those.
void Recorder::serviceRecording()
{
    std::vector<can::TraceFrame> frames;
    std::vector<Marker> markers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_commands.empty())
            return;
        frames.swap(m_pending);
        markers.swap(m_pendingMarkers);
        m_pending.reserve(frames.capacity());
    }
    writeBatch(frames, markers);
    syncIfDue();
}

// Every turn hands the lines to the system (that survives a crash of this program);
// the sync about once a second survives a power cut.
void Recorder::syncIfDue()
{
    if (!m_sink)
        return;
    const qint64 now = monotonicMs();
    if (now - m_lastSyncMs < kSyncMs - kDrainMs)
        return;
    m_lastSyncMs = now;
    if (!m_sink->sync())
        endRecording(m_sink->failure());
}

void Recorder::endRecording(const QString &failure)
{
    if (!m_sink)
        return;
    if (failure.isEmpty()) {
        m_sink->writer.finish();
        const QString why = m_sink->sync() ? QString() : m_sink->failure();
        m_bytes = m_closedBytes + m_sink->size();
        m_sink->file.close();
        m_sink.reset();
        if (!why.isEmpty())
            emit failed(why);
        emit stopped();
        return;
    }
    // What reached the file stays there; nothing more is tried on it.
    qCWarning(lcRecorder) << "recording stopped:" << failure;
    m_sink->file.close();
    m_sink.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unless a new recording has been started since (its frames are pending).
        const bool beginQueued = std::any_of(m_commands.begin(), m_commands.end(),
                                             [](const Command &c) { return c.kind == Command::Begin; });
        if (!beginQueued) {
            m_recording = false;
            m_pending.clear();
            m_pendingMarkers.clear();
        }
    }
    emit failed(failure);
    emit stopped();
}

void Recorder::save(Command &command)
{
    // The span counts back from the last frame held.
    const HeldBlock &lastBlock = command.held.back();
    const qint64 newest = lastBlock.block->frames[size_t(lastBlock.count - 1)].timeUs;
    const qint64 oldest = newest - command.spanUs;
    qint64 firstUs = newest;
    for (const HeldBlock &held : command.held) {
        const auto begin = held.block->frames.begin();
        const auto found = std::find_if(begin, begin + held.count,
                                        [oldest](const can::TraceFrame &f) { return f.timeUs >= oldest; });
        if (found != begin + held.count) {
            firstUs = found->timeUs;
            break;
        }
    }

    Sink sink(command.path, command.options.format, firstUs);
    bool ok = sink.open() && sink.writer.begin(wallUs(firstUs));
    size_t nextMarker = 0;
    qint64 written = 0;
    auto writeMarkersUpTo = [&](qint64 timeUs) {
        for (; nextMarker < command.markers.size() && command.markers[nextMarker].timeUs <= timeUs; ++nextMarker) {
            if (sink.writer.supportsComments() && command.markers[nextMarker].timeUs >= firstUs)
                sink.writer.writeComment(command.markers[nextMarker].text);
        }
    };
    for (const HeldBlock &held : command.held) {
        for (int i = 0; i < held.count && ok; ++i) {
            can::TraceFrame frame = held.block->frames[size_t(i)];
            if (frame.timeUs < firstUs)
                continue;
            writeMarkersUpTo(frame.timeUs);
            frame.timeUs -= firstUs;
            if (sink.writer.writeFrame(frame))
                ++written;
            ok = sink.commitIfFull();
            if (written % 65536 == 0)
                serviceRecording();
        }
    }
    if (ok)
        writeMarkersUpTo(std::numeric_limits<qint64>::max());
    ok = ok && sink.writer.finish() && sink.sync();
    const QString why = sink.file.errorString();
    sink.file.close();
    if (ok)
        emit saved(command.path, written);
    else
        emit saveFailed(command.path, why);
}

} // namespace recording
