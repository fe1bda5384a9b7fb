#pragma once

// A recorded bus read back for replay: a candump log (candump -l), a Vector ASC file or
// a PEAK TRC file (versions 2.0 and 2.1), told apart by their content, the file name's
// extension only breaking ties. Lines that are not frames are skipped and counted, with
// the first of them kept for the message. The reader trusts nothing in the file: lines
// are cut at kMaxLineLength and the work grows with the file's size, never faster than
// n log n.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <array>

class QIODevice;

namespace sim {

struct RecordedFrame
{
    enum class Direction : quint8 {
        Unknown, // the file does not say
        Received,
        Sent // by the program that made the recording: its own requests
    };

    qint64 atUs = 0; // since the recording's first frame
    quint32 id = 0;
    bool extended = false;
    bool remote = false;
    // Bytes of data; for a remote frame the length it asks for.
    quint8 length = 0;
    Direction direction = Direction::Unknown;
    qint64 line = 0; // in the file, from 1
    std::array<quint8, 8> data{};

    // The data bytes; zeros of the asked length for a remote frame.
    QByteArray payload() const;
};

class Recording
{
public:
    enum class Format { Unknown, CandumpLog, VectorAsc, PeakTrc };

    // Longer lines are skipped as not frames (their end is read past, not kept).
    static constexpr int kMaxLineLength = 4096;
    // A longer pause between two frames is a broken time stamp, not a quiet bus: the
    // frames on the smaller side of it are skipped.
    static constexpr qint64 kMaxGapUs = 3600LL * 1000 * 1000;

    // Reads the whole file. error() says why when it cannot be read at all.
    static Recording fromFile(const QString &path);
    // The same from bytes in memory; `nameHint` is the file name, for its extension.
    static Recording fromData(const QByteArray &data, const QString &nameHint = QString());

    // "candump log", "Vector ASC file", "PEAK TRC file".
    static QString formatName(Format format);
    // The format the first lines of a file look like; the extension of `nameHint`
    // decides between equally likely ones and names the format when no line does.
    static Format detect(const QByteArray &head, const QString &nameHint);

    // Why the file could not be read (cannot be opened, empty, unknown format or
    // version); empty when it was read, even when no line held a frame.
    QString error() const { return m_error; }
    Format format() const { return m_format; }
    // In file order, which is time order.
    const QVector<RecordedFrame> &frames() const { return m_frames; }
    // Time of the last frame after the first.
    qint64 spanUs() const { return m_frames.isEmpty() ? 0 : m_frames.constLast().atUs; }

    qint64 linesRead() const { return m_lines; }
    qint64 skippedLines() const { return m_skipped; }
    // The first skipped line (0 when none) and why it is not a frame.
    qint64 firstSkippedLine() const { return m_firstSkippedLine; }
    QString firstSkippedReason() const { return m_firstSkippedReason; }
    // "skipped 3 lines that are not frames of a candump log (first: line 12: data byte
    // "G1" is not hex)"; empty when every line was read.
    QString skippedSummary() const;

private:
    void read(QIODevice &device, const QString &nameHint);
    void skip(qint64 line, const QString &why);
    void keepTimeOrder();

    Format m_format = Format::Unknown;
    QString m_error;
    QVector<RecordedFrame> m_frames;
    qint64 m_lines = 0;
    qint64 m_skipped = 0;
    qint64 m_firstSkippedLine = 0;
    QString m_firstSkippedReason;
};

} // namespace sim
