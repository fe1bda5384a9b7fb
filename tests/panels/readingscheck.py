"""Reads a readings CSV with Python's csv module and compares it with what the test
expects, so our files are checked by a reader we did not write.

Usage: readingscheck.py CSV EXPECTED_JSON

EXPECTED_JSON: {"header": ["time (s)", ...], "rows": [[seconds, value-or-null, ...], ...]}

The file must be UTF-8 without a byte order mark, every line (outside quoted fields)
ended by CRLF; its header must equal the expected one, with no name twice; every time
cell must be seconds with six decimals, the times strictly increasing and each within
half a microsecond of the expected one; a value cell must be empty exactly where the
expected value is null and otherwise a plain number ('.' decimal point, no grouping)
that reads back as exactly the expected double.

Exit status: 0 the file matches, 1 it does not, 2 wrong usage.
"""

import csv
import io
import json
import re
import sys

TIME_CELL = re.compile(r"-?[0-9]+\.[0-9]{6}")
VALUE_CELL = re.compile(r"-?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?")
TIME_TOLERANCE_S = 0.5e-6 + 1e-9  # half the last digit, plus what a float cannot hold


def line_end_faults(data):
    """Line breaks outside quoted fields that are not CRLF."""
    faults = []
    quoted = False
    for i, b in enumerate(data):
        if b == ord('"'):
            quoted = not quoted
        elif not quoted and b == ord('\n') and (i == 0 or data[i - 1] != ord('\r')):
            faults.append("bare LF at byte %d" % i)
        elif not quoted and b == ord('\r') and data[i + 1:i + 2] != b"\n":
            faults.append("bare CR at byte %d" % i)
    if not data.endswith(b"\r\n"):
        faults.append("the last line is not ended by CRLF")
    return faults


def check(csv_path, expected):
    faults = []
    with open(csv_path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        faults.append("the file starts with a byte order mark")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return ["not UTF-8: %s" % e]
    faults += line_end_faults(data)

    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    if not rows:
        return faults + ["no header row"]
    header, body = rows[0], rows[1:]
    if header != expected["header"]:
        faults.append("header %r, expected %r" % (header, expected["header"]))
    if len(set(header)) != len(header):
        faults.append("a column name appears twice in %r" % header)

    want = expected["rows"]
    if len(body) != len(want):
        faults.append("%d rows, expected %d" % (len(body), len(want)))
    previous = None
    for n, (row, exp) in enumerate(zip(body, want), start=1):
        where = "row %d (%s)" % (n, ",".join(row))
        if len(row) != len(header):
            faults.append("%s: %d cells for %d columns" % (where, len(row), len(header)))
            continue
        if not TIME_CELL.fullmatch(row[0]):
            faults.append("%s: time cell %r is not seconds with six decimals" % (where, row[0]))
            continue
        t = float(row[0])
        if previous is not None and not t > previous:
            faults.append("%s: time %r does not follow %r" % (where, t, previous))
        previous = t
        if abs(t - exp[0]) > TIME_TOLERANCE_S:
            faults.append("%s: time %r, expected %r" % (where, t, exp[0]))
        for column, (cell, value) in enumerate(zip(row[1:], exp[1:]), start=1):
            name = header[column]
            if value is None:
                if cell != "":
                    faults.append("%s: %s is %r, expected an empty cell" % (where, name, cell))
                continue
            if not VALUE_CELL.fullmatch(cell):
                faults.append("%s: %s is %r, not a plain number" % (where, name, cell))
                continue
            read = float(cell)
            if read != value:
                faults.append("%s: %s reads %r, expected %r" % (where, name, read, value))
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    with open(sys.argv[2], encoding="utf-8") as f:
        expected = json.load(f)
    faults = check(sys.argv[1], expected)
    for fault in faults[:20]:
        print(fault)
    if len(faults) > 20:
        print("... and %d more" % (len(faults) - 20))
    if faults:
        return 1
    print("%s: %d rows as expected" % (sys.argv[1], len(expected["rows"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
