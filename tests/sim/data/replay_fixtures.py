#!/usr/bin/env python3
"""Trace files for tst_simreplay, written by third parties: python-can's writers (a
candump log, a Vector ASC file, a PEAK TRC 2.1 file) and can-utils' log2asc (the
candump log converted to ASC). Beside each file, FILE.expected holds what python-can's
own readers find in it, one frame a line:

    MICROSECONDS_SINCE_THE_FIRST_FRAME R|T ID[x] dHEXDATA|rLENGTH

x marks an extended identifier, d a data frame, r a remote frame.

    replay_fixtures.py OUTDIR
"""

import os
import subprocess
import sys

import can

T0 = 1700000000.0

# (seconds after T0, identifier, extended, remote, data or remote length, received)
TRAFFIC = [
    (0.000, 0x123, False, False, b"\x01\x02", True),
    (0.000, 0x7FF, False, False, b"", True),  # same instant: a burst
    (0.010, 0x1ABCDEF0, True, False, b"\xde\xad\xbe\xef", False),
    (0.100, 0x005, True, False, bytes(range(8)), True),  # extended, small identifier
    (0.250, 0x321, False, True, 4, True),
    (0.250, 0x010, False, False, b"\xff", False),
    (0.500, 0x18FF0000, True, True, 8, True),
    (0.750, 0x000, False, False, b"\x00", True),
    (1.000, 0x1FFFFFFF, True, False, bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88]), True),
]


def messages():
    out = []
    for at, ident, ext, remote, data, rx in TRAFFIC:
        kw = dict(timestamp=T0 + at, arbitration_id=ident, is_extended_id=ext, is_rx=rx, channel=0)
        if remote:
            kw.update(is_remote_frame=True, dlc=data)
        else:
            kw.update(data=data)
        out.append(can.Message(**kw))
        if at == 0.500:
            # An error frame between the frames; nothing a replay plays.
            out.append(can.Message(timestamp=T0 + 0.6, is_error_frame=True, channel=0))
    return out


def write(writer, msgs):
    for m in msgs:
        writer.on_message_received(m)
    writer.stop()


def expect(reader, path):
    lines = []
    first = None
    for m in reader:
        if m.is_error_frame:
            continue
        if first is None:
            first = m.timestamp
        ident = "%X%s" % (m.arbitration_id, "x" if m.is_extended_id else "")
        body = "r%d" % m.dlc if m.is_remote_frame else "d" + bytes(m.data).hex().upper()
        lines.append("%d %s %s %s" % (round((m.timestamp - first) * 1e6), "R" if m.is_rx else "T", ident, body))
    with open(path + ".expected", "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    log = os.path.join(out, "python-can.log")
    asc = os.path.join(out, "python-can.asc")
    trc = os.path.join(out, "python-can.trc")
    converted = os.path.join(out, "log2asc.asc")
    write(can.CanutilsLogWriter(log, channel="can0"), messages())
    write(can.ASCWriter(asc), messages())
    write(can.TRCWriter(trc), messages())  # leaves out remote and error frames
    subprocess.run(["log2asc", "-I", log, "-O", converted, "can0"], check=True)
    expect(can.CanutilsLogReader(log), log)
    expect(can.ASCReader(asc), asc)
    expect(can.TRCReader(trc), trc)
    expect(can.ASCReader(converted), converted)


if __name__ == "__main__":
    main()
