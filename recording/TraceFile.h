#pragma once

// Recordings of the bus as files other CAN tools open: candump logs (can-utils),
// Vector ASC and PEAK TRC 2.1. Writers stream one line at a time, so a recording can
// be flushed whenever the caller likes and a file cut short reads up to its last whole
// line; readers take any of the three (the content says which, the file name is a
// hint) and skip what they cannot use, saying which line and why. No threads, no
// widgets: the recorder and the replay build on this.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "can/TraceFrame.h"

class QIODevice;

namespace recording {

using can::TraceFrame;

// A technician's note between the frames. Files keep no time of their own for a
// note: it is read back at the time of the frame before it (0 before any frame).
struct TraceComment
{
    qint64 timeUs = 0;
    QString text;
};

enum class TraceFormat {
    Unknown,
    Candump,   // .log: "(1700000000.123456) can0 123#DEADBEEF"
    VectorAsc, // .asc
    PeakTrc,   // .trc, version 2.1
};

// "candump log", "Vector ASC", "PEAK TRC" ("unknown" for Unknown).
QString traceFormatName(TraceFormat format);
// The format a file name's extension suggests (.log, .asc, .trc; any case).
TraceFormat traceFormatForFileName(const QString &fileName);
// The format the first lines of a file show; Unknown when they show none of the
// three (empty, or only lines no format starts with).
TraceFormat detectTraceFormat(const QByteArray &head);

// Writes one recording to an open device: begin() writes the header, then frames and
// notes go out one line each, and finish() closes the file's last block (ASC has one).
// Nothing is buffered here: what a call wrote is on the device when it returns.
class TraceWriter
{
public:
    TraceWriter(TraceFormat format, QIODevice *device);

    TraceFormat format() const { return m_format; }
    // Only ASC and TRC have comment lines; a candump log has no place for a note.
    bool supportsComments() const;

    // `startUs` is the recording's start, in microseconds since the epoch (UTC). ASC
    // and TRC write it in local time, as Vector's and PEAK's tools do.
    bool begin(qint64 startUs);
    // Refused (false, nothing written): a length past 8, an identifier past 11 bits
    // (standard) or 29 bits (extended), a time before the start or more than 31 years
    // after it, or a call before begin() or after finish().
    bool writeFrame(const TraceFrame &frame);
    // A note as a comment line where the format has them (line breaks become spaces);
    // false, and nothing written, for candump logs.
    bool writeComment(const QString &text);
    bool finish();

    int framesWritten() const { return m_frames; }
    QString errorString() const { return m_error; }

private:
    bool writeLine(const QByteArray &line);
    bool fail(const QString &why);

    TraceFormat m_format;
    QIODevice *m_device;
    qint64 m_startUs = 0;
    int m_frames = 0;
    bool m_begun = false;
    bool m_finished = false;
    QString m_error;
};

// A line the reader skipped and why ("line 12: data byte \"G1\" is not hex").
struct TraceProblem
{
    int line = 0; // 1-based; 0 for the file as a whole
    QString what;
};

// Reads a recording from an open device, one frame or note at a time.
class TraceReader
{
public:
    enum Item { Frame, Comment, End };

    // `hint` is used only when the content does not show its format (e.g. a file of
    // nothing but garbled lines); the content wins over the hint.
    explicit TraceReader(QIODevice *device, TraceFormat hint = TraceFormat::Unknown);

    // The next frame (frame()) or note (comment()), in file order; End at the end.
    Item next();
    const TraceFrame &frame() const { return m_frame; }
    const TraceComment &comment() const { return m_comment; }

    TraceFormat format() const { return m_format; }
    // The recording's start in microseconds since the epoch, when the file gives one:
    // the ASC date (milliseconds), the TRC start time (about 10 us), or for a candump
    // log, whose stamps are absolute, the first frame's stamp. Frame times are
    // microseconds from it.
    bool hasStart() const { return m_hasStart; }
    qint64 startUs() const { return m_startUs; }

    // Lines that could not be used: every one is counted; the first kMaxProblems
    // are kept with what was wrong.
    static constexpr int kMaxProblems = 100;
    int skipped() const { return m_skipped; }
    const QVector<TraceProblem> &problems() const { return m_problems; }

private:
    enum class Parsed { Frame, Comment, Nothing };

    void detect();
    Parsed parseLine(const QByteArray &line);
    Parsed parseCandump(const QByteArray &line);
    Parsed parseAsc(const QByteArray &line);
    Parsed parseTrc(const QByteArray &line);
    Parsed skip(const QString &why);

    QIODevice *m_device;
    TraceFormat m_hint;
    TraceFormat m_format = TraceFormat::Unknown;
    bool m_detected = false;
    int m_lineNumber = 0;
    TraceFrame m_frame;
    TraceComment m_comment;
    qint64 m_lastTimeUs = 0;
    bool m_hasStart = false;
    qint64 m_startUs = 0;
    int m_skipped = 0;
    QVector<TraceProblem> m_problems;

    // ASC: the header ends at "Begin Triggerblock"; hex or decimal numbers.
    bool m_ascInBlock = false;
    bool m_ascDecimal = false;
    // "timestamps relative": each stamp counts from the line before.
    bool m_ascRelative = false;
    qint64 m_ascPreviousUs = 0;
    // TRC: the column letters of ";$COLUMNS", and whether the header's comment block
    // is over (notes are the comment lines after it).
    QByteArray m_trcColumns;
    bool m_trcHeaderDone = false;
    bool m_trcVersionSeen = false;
    bool m_trcVersionOk = true;
};

// A whole recording in memory.
struct TraceLog
{
    TraceFormat format = TraceFormat::Unknown;
    bool hasStart = false;
    qint64 startUs = 0;
    QVector<TraceFrame> frames;
    QVector<TraceComment> comments;
    int skipped = 0;
    QVector<TraceProblem> problems;
};

TraceLog readTrace(QIODevice *device, TraceFormat hint = TraceFormat::Unknown);
// Opens and reads a file, its extension as the hint. A file that cannot be opened
// gives a problem at line 0 and no frames.
TraceLog readTraceFile(const QString &path);

} // namespace recording
