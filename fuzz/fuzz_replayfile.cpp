// The bench's own reader of recordings (pavex-sim --replay) from arbitrary bytes:
// besides crashes, checks that every frame it keeps is one the bus can carry, in
// time order, and that skipped lines are counted.

#include "Recording.h"

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    for (const char *name : {"", "x.log", "x.asc", "x.trc"}) {
        const sim::Recording recording = sim::Recording::fromData(bytes, QString::fromLatin1(name));
        if (recording.skippedLines() < 0 || recording.skippedLines() > recording.linesRead())
            abort();
        qint64 previous = 0;
        for (const sim::RecordedFrame &f : recording.frames()) {
            if (f.length > 8 || f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu) || f.atUs < previous)
                abort();
            previous = f.atUs;
        }
    }
    return 0;
}
