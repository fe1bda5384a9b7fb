#pragma once

// Records the bus to disk while it runs, or keeps its last seconds in memory until
// the technician saves them. The bus worker hands frames over through the frame tap
// and never waits for the disk: a thread of the recorder's own writes, flushes and
// syncs the file at least once a second, so a crash or a power cut loses at most the
// last second. A slow disk costs frames, counted as lost, never a stall.

#include "can/FrameTap.h"
#include "recording/TraceFile.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QFile;

namespace recording {

struct RecordingOptions
{
    QString path; // the first file; later parts of a split recording go beside it
    // Unknown: the format the file name's extension gives.
    TraceFormat format = TraceFormat::Unknown;
    // A new file once the current one holds this many bytes, or spans this many
    // seconds (0: never).
    qint64 splitBytes = 0;
    qint64 splitSeconds = 0;
};

// What the window shows of the recorder; a copy, safe to take from any thread.
struct RecorderStatus
{
    bool recording = false;
    qint64 elapsedMs = 0;
    qint64 bytes = 0; // in every file of this recording
    qint64 frames = 0; // written to disk
    qint64 lost = 0; // given up because the disk fell behind
    int files = 0;
    QString file; // the file being written
    int keepSeconds = 0; // 0: not keeping the last seconds
    qint64 keptFrames = 0;
};

class Recorder : public QObject, public can::FrameTap
{
    Q_OBJECT

public:
    // Frames waiting for the disk: about 30 s of a full 1 Mbit/s bus. Past it, frames
    // are lost (and counted) rather than memory grown without bound.
    static constexpr int kBufferLimit = 1 << 18;
    // How often the writer takes what has come in, and at most how long between syncs.
    static constexpr int kDrainMs = 200;
    static constexpr int kSyncMs = 1000;
    static constexpr int kMaxKeepSeconds = 600;

    // `clock` gives the time in microseconds on the clock tapped frames are stamped
    // with (the bus controller's tapTime()).
    explicit Recorder(std::function<qint64()> clock, QObject *parent = nullptr);
    // Writes what is buffered and closes the file; may wait for the disk.
    ~Recorder() override;

    // Opens the first file and starts recording every frame tapped from now on.
    // False, with the reason, when the file cannot be made or a recording runs.
    bool start(const RecordingOptions &options, QString *error);
    // Ends the recording: what came in before the call is written, then the file is
    // closed on the writer's thread (stopped() says when). Returns at once.
    void stop();
    bool isRecording() const;

    // Holds the frames of the last `seconds` in memory (0: stops holding them and
    // forgets them); at most kMaxKeepSeconds.
    void keepLast(int seconds);
    int keepSeconds() const;
    // Writes what is held to a file, on the writer's thread; saved() or saveFailed()
    // says how it went. False, with the reason, when nothing is held.
    bool saveKept(const QString &path, TraceFormat format, QString *error);

    // A technician's note, written between the frames where it was made, into the
    // recording and into what is held. False when neither takes notes (no recording
    // runs, or it is a candump log, which has no place for them).
    bool addMarker(const QString &text);
    bool acceptsMarkers() const;

    RecorderStatus status() const;

    // On the bus worker's thread.
    void tap(const can::TraceFrame &frame) override;

signals:
    // Each file of a recording, as it is opened.
    void fileStarted(const QString &path);
    // The recording ended on its own: the disk is full or the file unwritable.
    // Everything written before the failure stays in the file.
    void failed(const QString &message);
    void stopped();
    void saved(const QString &path, qint64 frames);
    void saveFailed(const QString &path, const QString &message);

private:
    struct Marker
    {
        size_t before = 0; // written after this many frames of its batch
        qint64 timeUs = 0;
        QString text;
    };
    // Frames held for keepLast(), in blocks: a save takes the blocks (shared, so the
    // worker goes on appending) instead of copying frames under the lock.
    static constexpr int kBlockFrames = 4096;
    struct Block
    {
        std::array<can::TraceFrame, kBlockFrames> frames;
    };
    struct HeldBlock
    {
        std::shared_ptr<Block> block;
        int count = 0; // frames filled; the worker appends only past a save's count
    };
    class Sink;
    struct Command
    {
        enum Kind { Begin, End, Save } kind = Begin;
        // Begin: the open first file.
        std::shared_ptr<Sink> sink;
        RecordingOptions options;
        qint64 startClockUs = 0;
        qint64 startWallUs = 0;
        qint64 spanUs = 0; // Save: how far back from the last frame held
        // End: the frames tapped before the stop. Save: the held frames.
        std::vector<can::TraceFrame> frames;
        std::vector<Marker> markers;
        std::vector<HeldBlock> held;
        QString path;
    };
    void writerLoop();
    void writeBatch(std::vector<can::TraceFrame> &frames, std::vector<Marker> &markers);
    void endRecording(const QString &failure);
    bool startNextPart(qint64 startClockUs);
    void save(Command &command);
    void serviceRecording();
    void syncIfDue();
    qint64 wallUs(qint64 clockUs) const;

    const std::function<qint64()> m_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::vector<Command> m_commands;
    // While recording: what the worker has tapped since the writer's last turn.
    bool m_recording = false;
    std::vector<can::TraceFrame> m_pending;
    std::vector<Marker> m_pendingMarkers;
    bool m_takesMarkers = false;
    qint64 m_recordingStartUs = 0;
    // While keeping.
    qint64 m_keepUs = 0;
    std::vector<HeldBlock> m_held;
    std::vector<Marker> m_heldMarkers; // `before` unused; kept by time
    qint64 m_heldFrames = 0;
    // The clock's time against the wall clock, taken at the last start or keep.
    qint64 m_clockAtWallUs = 0;
    qint64 m_wallAtClockUs = 0;

    // Written by the writer, read by status().
    std::atomic<qint64> m_bytes{0};
    std::atomic<qint64> m_frames{0};
    std::atomic<qint64> m_lost{0};
    std::atomic<int> m_files{0};
    QString m_currentFile; // guarded by m_mutex

    // The writer's own.
    std::shared_ptr<Sink> m_sink;
    qint64 m_closedBytes = 0; // in the parts already closed
    qint64 m_lastSyncMs = 0;
    std::thread m_writer;
};

} // namespace recording
