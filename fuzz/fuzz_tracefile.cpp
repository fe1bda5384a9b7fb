// Recordings from arbitrary bytes: a file handed to the program (to replay or to look
// at) can be anything. Besides crashes, checks that every frame read is a frame the
// bus can carry, that skipped lines are counted, and that what was read writes back
// out in the same format without a refusal.

#include "recording/TraceFile.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    using recording::TraceFormat;
    for (TraceFormat hint : {TraceFormat::Unknown, TraceFormat::Candump, TraceFormat::VectorAsc,
                             TraceFormat::PeakTrc}) {
        QBuffer in;
        in.setData(bytes);
        in.open(QIODevice::ReadOnly);
        const recording::TraceLog log = recording::readTrace(&in, hint);
        if (log.problems.size() > recording::TraceReader::kMaxProblems || log.skipped < log.problems.size())
            abort();
        for (const can::TraceFrame &f : log.frames) {
            if (f.length > 8 || f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu))
                abort();
        }
        if (log.format == TraceFormat::Unknown || log.frames.isEmpty())
            continue;

        QBuffer out;
        out.open(QIODevice::WriteOnly);
        recording::TraceWriter writer(log.format, &out);
        if (!writer.begin(log.hasStart ? log.startUs : 0))
            continue; // a start outside what a date line holds
        for (const can::TraceFrame &f : log.frames) {
            // Frames read lie at most 31 years after the start; a candump line stamped
            // before the first frame keeps a negative time, which the writer refuses.
            if (writer.writeFrame(f) != (f.timeUs >= 0))
                abort();
        }
        writer.finish();
    }
    return 0;
}
