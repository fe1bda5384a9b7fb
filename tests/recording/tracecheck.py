"""Reads a recording with python-can's LogReader and compares it with the frames the
test wrote, so our files are checked by a reader we did not write.

Usage: tracecheck.py RECORDING EXPECTED [--remote-optional]

EXPECTED holds one frame a line:
    seconds id-hex extended(0/1) remote(0/1) length data-hex-or-minus Rx|Tx
`seconds` is what python-can should report as the time stamp. --remote-optional
accepts a reader that leaves remote frames out (python-can's TRC reader reads only
data frames); it still has to read every data frame.

Exit status: 0 all frames match, 1 they do not, 3 python-can is not installed.
"""

import logging
import sys

TOLERANCE_S = 1e-6 + 1e-9  # one microsecond, plus what a float cannot hold


def main():
    try:
        import can
    except ImportError as e:
        print("python3-can is missing (import can: %s); install the Debian package "
              "python3-can" % e)
        return 3

    logging.basicConfig(level=logging.WARNING, stream=sys.stdout,
                        format="python-can said: %(name)s %(levelname)s %(message)s")
    path, expected_path = sys.argv[1], sys.argv[2]
    remote_optional = "--remote-optional" in sys.argv[3:]

    expected = []
    with open(expected_path) as f:
        for line in f:
            t = line.split()
            if not t:
                continue
            expected.append(dict(
                time=float(t[0]), id=int(t[1], 16), extended=t[2] == "1",
                remote=t[3] == "1", length=int(t[4]),
                data=b"" if t[5] == "-" else bytes.fromhex(t[5]), rx=t[6] == "Rx"))

    read = [m for m in can.LogReader(path) if not m.is_error_frame]
    if remote_optional and not any(m.is_remote_frame for m in read):
        dropped = sum(1 for e in expected if e["remote"])
        expected = [e for e in expected if not e["remote"]]
        print("python-can %s did not read the %d remote frames of %s" %
              (can.__version__, dropped, path))

    problems = []
    if len(read) != len(expected):
        problems.append("read %d frames, wrote %d" % (len(read), len(expected)))
    for i, (m, e) in enumerate(zip(read, expected)):
        got = dict(time=m.timestamp, id=m.arbitration_id, extended=m.is_extended_id,
                   remote=m.is_remote_frame, length=m.dlc,
                   data=b"" if m.is_remote_frame else bytes(m.data), rx=m.is_rx)
        for key in ("id", "extended", "remote", "length", "data", "rx"):
            if got[key] != e[key]:
                problems.append("frame %d: %s is %r, wrote %r" % (i + 1, key, got[key], e[key]))
        if abs(got["time"] - e["time"]) > TOLERANCE_S:
            problems.append("frame %d: time %.6f, wrote %.6f" % (i + 1, got["time"], e["time"]))

    for p in problems:
        print(p)
    if problems:
        return 1
    print("python-can %s read %d frames of %s: identifiers, data, direction and times match"
          % (can.__version__, len(read), path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
