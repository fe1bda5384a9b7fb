#include "Recording.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

enum class Outcome {
    Frame,
    Ignored, // a header, comment, event or error frame: nothing to play, nothing wrong
    Bad, // skipped and counted
    Fatal // the whole file cannot be read
};

constexpr quint32 kMaxStandardId = 0x7FF;
constexpr quint32 kMaxExtendedId = 0x1FFFFFFF;
constexpr quint32 kErrorFlag = 0x20000000;
// How much of a file's start the format is told from.
constexpr int kDetectBytes = 64 * 1024;
constexpr int kDetectLines = 200;
// Time stamps past this many whole digits are not times (10^12 s is 30,000 years).
constexpr int kMaxWholeDigits = 12;
constexpr qint64 kMaxClockUs = 1000000000000000000LL;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// One to eight hexadecimal digits.
bool parseHex(const QByteArray &text, quint32 *value)
{
    if (text.isEmpty() || text.size() > 8)
        return false;
    quint32 v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        v = (v << 4) | quint32(d);
    }
    *value = v;
    return true;
}

// Decimal digits up to `max`.
bool parseDecimal(const QByteArray &text, quint32 max, quint32 *value)
{
    if (!isDigits(text) || text.size() > 10)
        return false;
    quint64 v = 0;
    for (char c : text)
        v = v * 10 + quint64(c - '0');
    if (v > max)
        return false;
    *value = quint32(v);
    return true;
}

// A number in `base` (16 or 10) up to `max`.
bool parseNumber(const QByteArray &text, int base, quint32 max, quint32 *value)
{
    if (base == 16) {
        quint32 v = 0;
        if (!parseHex(text, &v) || v > max)
            return false;
        *value = v;
        return true;
    }
    return parseDecimal(text, max, value);
}

// "DIGITS" or "DIGITS.DIGITS", never negative, times 10^scale (the digits past the
// scale are dropped): seconds to microseconds with scale 6, milliseconds with 3.
bool parseFixed(const QByteArray &text, int scale, qint64 *value)
{
    const int dot = text.indexOf('.');
    const QByteArray whole = dot < 0 ? text : text.left(dot);
    const QByteArray fraction = dot < 0 ? QByteArray() : text.mid(dot + 1);
    if (!isDigits(whole) || whole.size() > kMaxWholeDigits || (dot >= 0 && !isDigits(fraction)))
        return false;
    qint64 v = 0;
    for (char c : whole)
        v = v * 10 + (c - '0');
    for (int i = 0; i < scale; ++i)
        v = v * 10 + (i < fraction.size() ? fraction.at(i) - '0' : 0);
    *value = v;
    return true;
}

// A piece of the file in a message: quoted, short, printable.
QString quoted(const QByteArray &text)
{
    QByteArray shown = text.left(24);
    for (char &c : shown) {
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            c = '?';
    }
    return QLatin1Char('"') + QString::fromLatin1(shown) + (text.size() > 24 ? QLatin1String("...\"")
                                                                             : QLatin1String("\""));
}

QString seconds(qint64 us)
{
    return QStringLiteral("%1.%2 s").arg(us / 1000000).arg(us % 1000000, 6, 10, QLatin1Char('0'));
}

QList<QByteArray> tokensOf(const QByteArray &line)
{
    const QByteArray simple = line.simplified();
    return simple.isEmpty() ? QList<QByteArray>() : simple.split(' ');
}

bool startsWithWord(const QByteArray &lowerLine, const char *word)
{
    const int n = int(std::strlen(word));
    return lowerLine.startsWith(word)
           && (lowerLine.size() == n || lowerLine.at(n) == ' ' || lowerLine.at(n) == '\t');
}

// Calls `take(line, number, tooLong)` for every line, a final line without its line
// end included. Line ends are LF or CR LF; a line past the limit reaches `take` empty
// with `tooLong` set, its bytes read past rather than kept. `take` returns false to stop.
template <class Take>
qint64 forEachLine(QIODevice &in, Take take)
{
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    QByteArray line;
    bool tooLong = false;
    qint64 number = 0;
    const auto append = [&](const char *from, qint64 n) {
        if (tooLong)
            return;
        if (line.size() + n > Recording::kMaxLineLength + 1) { // + 1: the CR of a CR LF
            tooLong = true;
            line.clear();
            return;
        }
        line.append(from, int(n));
    };
    const auto finish = [&]() {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > Recording::kMaxLineLength) {
            tooLong = true;
            line.clear();
        }
        const bool ok = take(line, ++number, tooLong);
        line.clear();
        tooLong = false;
        return ok;
    };
    for (;;) {
        const qint64 got = in.read(chunk.data(), chunk.size());
        if (got <= 0)
            break;
        const char *at = chunk.constData();
        const char *end = at + got;
        while (at < end) {
            const char *lf = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            if (!lf) {
                append(at, end - at);
                break;
            }
            append(at, lf - at);
            if (!finish())
                return number;
            at = lf + 1;
        }
    }
    if (!line.isEmpty() || tooLong)
        finish();
    return number;
}

// --- candump log: "(1700000000.123456) can0 123#DEADBEEF R" ---------------------------

Outcome parseCandump(const QByteArray &line, RecordedFrame *f, QString *why)
{
    const QList<QByteArray> t = tokensOf(line);
    if (t.isEmpty() || t.first().startsWith('#'))
        return Outcome::Ignored;
    if (t.size() < 3 || t.size() > 4) {
        *why = QStringLiteral("not \"(TIME) INTERFACE ID#DATA\"");
        return Outcome::Bad;
    }
    const QByteArray &frame = t.at(2);
    const int hash = frame.indexOf('#');
    if (hash < 0) {
        *why = QStringLiteral("%1 has no \"#\" between identifier and data").arg(quoted(frame));
        return Outcome::Bad;
    }
    const QByteArray idText = frame.left(hash);
    if ((idText.size() != 3 && idText.size() != 8) || !parseHex(idText, &f->id)) {
        *why = QStringLiteral("identifier %1 is not 3 (standard) or 8 (extended) hex digits").arg(quoted(idText));
        return Outcome::Bad;
    }
    f->extended = idText.size() == 8;
    if (f->extended && (f->id & kErrorFlag))
        return Outcome::Ignored; // an error frame: a report of the controller, not traffic
    if (f->id > (f->extended ? kMaxExtendedId : kMaxStandardId)) {
        *why = QStringLiteral("identifier %1 is past %2 bits").arg(quoted(idText)).arg(f->extended ? 29 : 11);
        return Outcome::Bad;
    }

    const QByteArray &stamp = t.at(0);
    if (stamp.size() < 3 || !stamp.startsWith('(') || !stamp.endsWith(')')
        || !parseFixed(stamp.mid(1, stamp.size() - 2), 6, &f->atUs)) {
        *why = QStringLiteral("time stamp %1 is not seconds in brackets").arg(quoted(stamp));
        return Outcome::Bad;
    }

    const QByteArray rest = frame.mid(hash + 1);
    if (rest.startsWith('#')) {
        *why = QStringLiteral("a CAN FD frame; only classic frames are played");
        return Outcome::Bad;
    }
    if (rest.startsWith('R') || rest.startsWith('r')) {
        f->remote = true;
        const QByteArray dlc = rest.mid(1);
        quint32 length = 0;
        if (!dlc.isEmpty() && (dlc.size() != 1 || !parseDecimal(dlc, 8, &length))) {
            *why = QStringLiteral("remote frame length %1 is not 0 to 8").arg(quoted(dlc));
            return Outcome::Bad;
        }
        f->length = quint8(length);
    } else {
        // can-utils allows dots between the bytes.
        QByteArray hex = rest;
        hex.replace('.', QByteArray());
        if (hex.size() > 16) {
            *why = QStringLiteral("%1 holds more than 8 data bytes").arg(quoted(rest));
            return Outcome::Bad;
        }
        if (hex.size() % 2 != 0) {
            *why = QStringLiteral("data %1 has an odd number of hex digits").arg(quoted(rest));
            return Outcome::Bad;
        }
        for (int i = 0; i < hex.size(); i += 2) {
            const int hi = hexDigit(hex.at(i));
            const int lo = hexDigit(hex.at(i + 1));
            if (hi < 0 || lo < 0) {
                *why = QStringLiteral("data byte %1 is not hex").arg(quoted(hex.mid(i, 2)));
                return Outcome::Bad;
            }
            f->data[size_t(i / 2)] = quint8((hi << 4) | lo);
        }
        f->length = quint8(hex.size() / 2);
    }

    if (t.size() == 4) {
        const QByteArray d = t.at(3).toUpper();
        if (d == "R")
            f->direction = RecordedFrame::Direction::Received;
        else if (d == "T")
            f->direction = RecordedFrame::Direction::Sent;
        else {
            *why = QStringLiteral("direction %1 is neither R nor T").arg(quoted(t.at(3)));
            return Outcome::Bad;
        }
    }
    return Outcome::Frame;
}

// --- Vector ASC: "   0.012345 1  123             Rx   d 8 01 02 03 04 05 06 07 08" ----

struct AscState
{
    int base = 16;
    bool relative = false;
    qint64 clockUs = 0; // relative time stamps: the sum so far
};

bool looksLikeAscId(const QByteArray &text, int base)
{
    QByteArray digits = text;
    if (digits.endsWith('x') || digits.endsWith('X'))
        digits.chop(1);
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    for (char c : digits) {
        if (base == 16 ? hexDigit(c) < 0 : (c < '0' || c > '9'))
            return false;
    }
    return true;
}

Outcome parseAscHeader(AscState &state, const QByteArray &lower, QString *why)
{
    // "base hex  timestamps absolute", "base dec  timestamps relative"
    const QList<QByteArray> t = tokensOf(lower);
    if (t.size() >= 2 && (t.at(1) == "hex" || t.at(1) == "dec"))
        state.base = t.at(1) == "hex" ? 16 : 10;
    else {
        *why = QStringLiteral("number base %1 is neither hex nor dec").arg(quoted(t.value(1)));
        return Outcome::Bad;
    }
    if (t.size() >= 4 && t.at(2) == "timestamps")
        state.relative = t.at(3) == "relative";
    return Outcome::Ignored;
}

Outcome parseAsc(AscState &state, const QByteArray &line, RecordedFrame *f, QString *why)
{
    const QByteArray text = line.trimmed();
    if (text.isEmpty() || text.startsWith("//"))
        return Outcome::Ignored;
    const QByteArray lower = text.toLower();
    if (startsWithWord(lower, "base"))
        return parseAscHeader(state, lower, why);
    if (startsWithWord(lower, "date") || lower.startsWith("begin triggerblock")
        || lower.startsWith("end triggerblock") || lower.startsWith("internal events logged")
        || lower.startsWith("no internal events logged"))
        return Outcome::Ignored;

    const QList<QByteArray> t = tokensOf(text);
    qint64 stamp = 0;
    if (!parseFixed(t.first(), 6, &stamp)) {
        *why = t.first().at(0) >= '0' && t.first().at(0) <= '9'
                   ? QStringLiteral("time stamp %1 is not a number").arg(quoted(t.first()))
                   : QStringLiteral("%1 starts neither a header line nor an event").arg(quoted(t.first()));
        return Outcome::Bad;
    }
    if (state.relative) {
        // Each stamp counts from the line before.
        if (stamp > Recording::kMaxGapUs || state.clockUs > kMaxClockUs - stamp) {
            *why = QStringLiteral("relative time stamp %1 is more than an hour").arg(quoted(t.first()));
            return Outcome::Bad;
        }
        state.clockUs += stamp;
        stamp = state.clockUs;
    }
    f->atUs = stamp;
    if (t.size() < 2) {
        *why = QStringLiteral("nothing follows the time stamp");
        return Outcome::Bad;
    }
    if (t.at(1).toUpper() == "CANFD") {
        *why = QStringLiteral("a CAN FD frame; only classic frames are played");
        return Outcome::Bad;
    }
    // "Start of measurement", "1 ErrorFrame", "1 Statistic: ...", "1 123 TxRq d 8 ...":
    // events of the recording program, not frames.
    if (!isDigits(t.at(1)))
        return Outcome::Ignored;
    const QByteArray direction = t.value(3).toUpper();
    if (direction != "RX" && direction != "TX") {
        if (direction != "TXRQ" && t.size() >= 3 && looksLikeAscId(t.at(2), state.base)) {
            *why = QStringLiteral("no direction (Rx or Tx) after identifier %1").arg(quoted(t.at(2)));
            return Outcome::Bad;
        }
        return Outcome::Ignored;
    }
    f->direction = direction == "RX" ? RecordedFrame::Direction::Received : RecordedFrame::Direction::Sent;

    QByteArray idText = t.at(2);
    f->extended = idText.endsWith('x') || idText.endsWith('X');
    if (f->extended)
        idText.chop(1);
    const quint32 maxId = f->extended ? kMaxExtendedId : kMaxStandardId;
    if (!parseNumber(idText, state.base, maxId, &f->id)) {
        *why = looksLikeAscId(t.at(2), state.base)
                   ? QStringLiteral("identifier %1 is past %2 bits").arg(quoted(t.at(2))).arg(f->extended ? 29 : 11)
                   : QStringLiteral("identifier %1 is not a %2 number")
                         .arg(quoted(t.at(2)), state.base == 16 ? QStringLiteral("hex") : QStringLiteral("decimal"));
        return Outcome::Bad;
    }

    const QByteArray kind = t.value(4).toLower();
    if (kind == "r") {
        // A remote frame, with the length it asks for since CANoe 8.5.
        f->remote = true;
        quint32 length = 0;
        // One digit; what else follows is CANoe's "Length = ..." and the like.
        const QByteArray dlc = t.value(5);
        if (dlc.size() == 1 && hexDigit(dlc.at(0)) >= 0 && !parseNumber(dlc, state.base, 8, &length)) {
            *why = QStringLiteral("length %1 is past 8").arg(quoted(dlc));
            return Outcome::Bad;
        }
        f->length = quint8(length);
        return Outcome::Frame;
    }
    if (kind != "d") {
        *why = QStringLiteral("frame type %1 is neither d (data) nor r (remote)").arg(quoted(t.value(4)));
        return Outcome::Bad;
    }
    quint32 length = 0;
    if (!parseNumber(t.value(5), state.base, 15, &length)) {
        *why = QStringLiteral("length %1 is not a number").arg(quoted(t.value(5)));
        return Outcome::Bad;
    }
    if (length > 8) {
        *why = QStringLiteral("length %1 is past 8").arg(length);
        return Outcome::Bad;
    }
    if (t.size() < 6 + int(length)) {
        *why = QStringLiteral("%1 data bytes where the length says %2").arg(t.size() - 6).arg(length);
        return Outcome::Bad;
    }
    // Anything after the data (CANoe's "Length = ... BitCount = ...") is not ours.
    for (int i = 0; i < int(length); ++i) {
        const QByteArray &byte = t.at(6 + i);
        quint32 v = 0;
        if (byte.size() > (state.base == 16 ? 2 : 3) || !parseNumber(byte, state.base, 255, &v)) {
            *why = QStringLiteral("data byte %1 is not %2").arg(quoted(byte), state.base == 16
                                                                                 ? QStringLiteral("hex")
                                                                                 : QStringLiteral("0 to 255"));
            return Outcome::Bad;
        }
        f->data[size_t(i)] = quint8(v);
    }
    f->length = quint8(length);
    return Outcome::Frame;
}

// --- PEAK TRC 2.x: "      1        12.345 DT 1  0123 Rx -  8    01 02 03 04 05 06 07 08" --

struct TrcState
{
    // One letter a column, as ;$COLUMNS names them; version 2.1's when it does not.
    QByteArray columns = "NOTBIdRLD";
};

Outcome parseTrcHeader(TrcState &state, const QByteArray &text, QString *why)
{
    if (text.startsWith(";$FILEVERSION=")) {
        const QByteArray version = text.mid(14).trimmed();
        if (version == "2.0") {
            state.columns = "NOTIdLD";
            return Outcome::Ignored;
        }
        if (version == "2.1")
            return Outcome::Ignored;
        *why = QStringLiteral("it is a PEAK TRC file of version %1; only versions 2.0 and 2.1 are read")
                   .arg(quoted(version));
        return Outcome::Fatal;
    }
    if (text.startsWith(";$COLUMNS=")) {
        QByteArray columns;
        for (const QByteArray &name : text.mid(10).trimmed().split(',')) {
            const QByteArray n = name.trimmed();
            if (n.size() != 1 || columns.contains(n.at(0))) {
                columns.clear();
                break;
            }
            columns.append(n.at(0));
        }
        const int data = columns.indexOf('D');
        if (!columns.contains('O') || !columns.contains('I') || (!columns.contains('L') && !columns.contains('l'))
            || (data >= 0 && data != columns.size() - 1)) {
            *why = QStringLiteral("its ;$COLUMNS line %1 does not name time (O), identifier (I) and length (L), "
                                  "data (D) last")
                       .arg(quoted(text.mid(10)));
            return Outcome::Fatal;
        }
        state.columns = columns;
    }
    return Outcome::Ignored;
}

Outcome parseTrc(TrcState &state, const QByteArray &line, RecordedFrame *f, QString *why)
{
    const QByteArray text = line.trimmed();
    if (text.isEmpty())
        return Outcome::Ignored;
    if (text.startsWith(';'))
        return parseTrcHeader(state, text, why);

    const QList<QByteArray> t = tokensOf(text);
    const QByteArray &columns = state.columns;
    const int fixed = columns.endsWith('D') ? columns.size() - 1 : columns.size();
    const auto column = [&](char name) { return t.value(columns.indexOf(name)); };

    const int typeAt = columns.indexOf('T');
    const QByteArray type = typeAt < 0 ? QByteArray("DT") : t.value(typeAt).toUpper();
    // Status, error counter, error frame and event lines report the adapter, not traffic.
    if (type == "ST" || type == "EC" || type == "ER" || type == "EV")
        return Outcome::Ignored;
    if (t.size() < fixed) {
        *why = QStringLiteral("%1 columns where ;$COLUMNS names %2").arg(t.size()).arg(fixed);
        return Outcome::Bad;
    }
    if (type == "FD" || type == "FB" || type == "FE" || type == "BI") {
        *why = QStringLiteral("a CAN FD frame; only classic frames are played");
        return Outcome::Bad;
    }
    if (type != "DT" && type != "RR") {
        *why = QStringLiteral("message type %1 is none of DT, RR, ST, EC, ER, EV").arg(quoted(type));
        return Outcome::Bad;
    }
    f->remote = type == "RR";

    if (columns.contains('N') && !isDigits(column('N'))) {
        *why = QStringLiteral("message number %1 is not a number").arg(quoted(column('N')));
        return Outcome::Bad;
    }
    if (!parseFixed(column('O'), 3, &f->atUs)) {
        *why = QStringLiteral("time offset %1 is not milliseconds").arg(quoted(column('O')));
        return Outcome::Bad;
    }
    const QByteArray idText = column('I');
    quint32 id = 0;
    if (!parseHex(idText, &id)) {
        *why = QStringLiteral("identifier %1 is not 1 to 8 hex digits").arg(quoted(idText));
        return Outcome::Bad;
    }
    // Four digits for a standard identifier, eight (python-can writes seven) for an extended one.
    f->extended = idText.size() > 4;
    if (id > (f->extended ? kMaxExtendedId : kMaxStandardId)) {
        *why = QStringLiteral("identifier %1 is past %2 bits").arg(quoted(idText)).arg(f->extended ? 29 : 11);
        return Outcome::Bad;
    }
    f->id = id;
    if (columns.contains('d')) {
        const QByteArray d = column('d').toUpper();
        if (d != "RX" && d != "TX") {
            *why = QStringLiteral("direction %1 is neither Rx nor Tx").arg(quoted(column('d')));
            return Outcome::Bad;
        }
        f->direction = d == "RX" ? RecordedFrame::Direction::Received : RecordedFrame::Direction::Sent;
    }
    // l is the data length in bytes, L the length code: the same for classic frames.
    const QByteArray lengthText = columns.contains('l') ? column('l') : column('L');
    quint32 length = 0;
    if (!parseDecimal(lengthText, 99, &length)) {
        *why = QStringLiteral("length %1 is not a number").arg(quoted(lengthText));
        return Outcome::Bad;
    }
    if (length > 8) {
        *why = QStringLiteral("length %1 is past 8").arg(length);
        return Outcome::Bad;
    }
    f->length = quint8(length);
    if (f->remote)
        return Outcome::Frame;
    const int bytes = t.size() - fixed;
    if (bytes != int(length)) {
        *why = QStringLiteral("%1 data bytes where the length says %2").arg(bytes).arg(length);
        return Outcome::Bad;
    }
    for (int i = 0; i < bytes; ++i) {
        const QByteArray &byte = t.at(fixed + i);
        quint32 v = 0;
        if (byte.size() > 2 || !parseHex(byte, &v)) {
            *why = QStringLiteral("data byte %1 is not hex").arg(quoted(byte));
            return Outcome::Bad;
        }
        f->data[size_t(i)] = quint8(v);
    }
    return Outcome::Frame;
}

// --- telling the formats apart --------------------------------------------------------

Recording::Format formatOfName(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("log") || suffix == QLatin1String("candump"))
        return Recording::Format::CandumpLog;
    if (suffix == QLatin1String("asc"))
        return Recording::Format::VectorAsc;
    if (suffix == QLatin1String("trc"))
        return Recording::Format::PeakTrc;
    return Recording::Format::Unknown;
}

} // namespace

QByteArray RecordedFrame::payload() const
{
    if (remote)
        return QByteArray(length, '\0');
    return QByteArray(reinterpret_cast<const char *>(data.data()), length);
}

QString Recording::formatName(Format format)
{
    switch (format) {
    case Format::CandumpLog:
        return QStringLiteral("candump log");
    case Format::VectorAsc:
        return QStringLiteral("Vector ASC file");
    case Format::PeakTrc:
        return QStringLiteral("PEAK TRC file");
    case Format::Unknown:
        break;
    }
    return QStringLiteral("file of unknown format");
}

Recording::Format Recording::detect(const QByteArray &head, const QString &nameHint)
{
    // Header lines weigh much more than frame lines, which garbage may imitate.
    int candump = 0;
    int asc = 0;
    int trc = 0;
    int lines = 0;
    for (const QByteArray &raw : head.left(kDetectBytes).split('\n')) {
        if (++lines > kDetectLines)
            break;
        const QByteArray text = raw.trimmed();
        const QByteArray lower = text.toLower();
        if (text.startsWith(";$FILEVERSION") || text.startsWith(";$STARTTIME") || text.startsWith(";$COLUMNS")) {
            trc += 10;
            continue;
        }
        if (startsWithWord(lower, "date") || lower.startsWith("base hex") || lower.startsWith("base dec")
            || lower.startsWith("begin triggerblock") || lower.startsWith("internal events logged")
            || lower.startsWith("no internal events logged")) {
            asc += 10;
            continue;
        }
        const QList<QByteArray> t = tokensOf(text);
        if (t.size() < 3)
            continue;
        qint64 ignored = 0;
        if (t.at(0).startsWith('(') && t.at(0).endsWith(')') && t.at(2).contains('#'))
            ++candump;
        else if (t.size() >= 4 && parseFixed(t.at(0), 6, &ignored) && isDigits(t.at(1))
                 && (t.at(3) == "Rx" || t.at(3) == "Tx"))
            ++asc;
        else if (isDigits(t.at(0)) && parseFixed(t.at(1), 3, &ignored)
                 && (t.at(2) == "DT" || t.at(2) == "RR"))
            ++trc;
    }
    const int best = std::max({candump, asc, trc});
    const Format hint = formatOfName(nameHint);
    const auto score = [&](Format f) {
        return f == Format::CandumpLog ? candump : f == Format::VectorAsc ? asc : f == Format::PeakTrc ? trc : -1;
    };
    if (hint != Format::Unknown && score(hint) == best)
        return hint;
    if (best == 0)
        return Format::Unknown;
    return best == candump ? Format::CandumpLog : best == asc ? Format::VectorAsc : Format::PeakTrc;
}

Recording Recording::fromFile(const QString &path)
{
    Recording r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.m_error = QStringLiteral("cannot open it: %1").arg(file.errorString());
        return r;
    }
    r.read(file, path);
    return r;
}

Recording Recording::fromData(const QByteArray &data, const QString &nameHint)
{
    Recording r;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    r.read(buffer, nameHint);
    return r;
}

void Recording::read(QIODevice &device, const QString &nameHint)
{
    const QByteArray head = device.peek(kDetectBytes);
    if (head.isEmpty()) {
        m_error = QStringLiteral("the file is empty");
        return;
    }
    m_format = detect(head, nameHint);
    if (m_format == Format::Unknown) {
        m_error = QStringLiteral("it is neither a candump log nor a Vector ASC or PEAK TRC file");
        return;
    }

    AscState asc;
    TrcState trc;
    m_lines = forEachLine(device, [&](const QByteArray &line, qint64 number, bool tooLong) {
        if (tooLong) {
            skip(number, QStringLiteral("longer than %1 characters").arg(kMaxLineLength));
            return true;
        }
        RecordedFrame f;
        QString why;
        Outcome outcome = Outcome::Ignored;
        switch (m_format) {
        case Format::CandumpLog:
            outcome = parseCandump(line, &f, &why);
            break;
        case Format::VectorAsc:
            outcome = parseAsc(asc, line, &f, &why);
            break;
        case Format::PeakTrc:
            outcome = parseTrc(trc, line, &f, &why);
            break;
        case Format::Unknown:
            break;
        }
        switch (outcome) {
        case Outcome::Frame:
            f.line = number;
            m_frames.append(f);
            break;
        case Outcome::Bad:
            skip(number, why);
            break;
        case Outcome::Fatal:
            m_error = why;
            return false;
        case Outcome::Ignored:
            break;
        }
        return true;
    });
    if (!m_error.isEmpty()) {
        m_frames.clear();
        return;
    }
    keepTimeOrder();
}

void Recording::keepTimeOrder()
{
    const int n = m_frames.size();
    if (n == 0)
        return;
    const auto at = [this](int i) { return m_frames.at(i).atUs; };
    const auto far = [&](int i, int j) { return qAbs(at(i) - at(j)) > kMaxGapUs; };
    enum Verdict : quint8 { Kept, Isolated, OutOfOrder, Away };
    QVector<Verdict> verdict(n, Kept);

    // A stamp garbled far off between two frames close to each other: the one frame goes.
    QVector<int> candidates;
    candidates.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i + 1 < n && far(i, i - 1) && far(i, i + 1) && !far(i - 1, i + 1))
            verdict[i] = Isolated;
        else
            candidates.append(i);
    }

    // The longest run of frames whose times never go back (patience sorting, n log n):
    // a stamp garbled a little costs its own frame and not the ones after it. The run
    // is built from the end, so that of equally long runs the one of the earlier lines
    // wins: the line that goes back is the bad one.
    const int m = candidates.size();
    QVector<int> heads; // for each run length, the run (read from the back) whose first frame is latest
    QVector<int> next(m, -1);
    for (int c = m - 1; c >= 0; --c) {
        const qint64 t = at(candidates.at(c));
        // Heads get earlier as runs get longer; this frame goes before those not earlier than it.
        const auto pos = std::partition_point(heads.begin(), heads.end(),
                                              [&](int k) { return at(candidates.at(k)) >= t; });
        const int p = int(pos - heads.begin());
        if (p > 0)
            next[c] = heads.at(p - 1);
        if (p == heads.size())
            heads.append(c);
        else
            heads[p] = c;
    }
    QVector<bool> inRun(m, false);
    for (int k = heads.constLast(); k >= 0; k = next.at(k))
        inRun[k] = true;

    // Of that run, the longest stretch without a pause past kMaxGapUs.
    int bestFrom = -1, bestCount = 0, from = -1, count = 0, last = -1;
    for (int c = 0; c < m; ++c) {
        if (!inRun.at(c)) {
            verdict[candidates.at(c)] = OutOfOrder;
            continue;
        }
        if (last >= 0 && far(candidates.at(c), candidates.at(last)))
            count = 0;
        if (count == 0)
            from = c;
        ++count;
        last = c;
        if (count > bestCount) {
            bestCount = count;
            bestFrom = from;
        }
    }
    for (int c = 0, seen = 0; c < m; ++c) {
        if (!inRun.at(c))
            continue;
        if (c < bestFrom || seen >= bestCount)
            verdict[candidates.at(c)] = Away;
        else
            ++seen;
    }

    QVector<RecordedFrame> kept;
    kept.reserve(bestCount);
    for (int i = 0; i < n; ++i) {
        const RecordedFrame &f = m_frames.at(i);
        switch (verdict.at(i)) {
        case Kept:
            kept.append(f);
            break;
        case OutOfOrder:
            skip(f.line, QStringLiteral("time %1 is out of order with the frames around it").arg(seconds(f.atUs)));
            break;
        case Isolated:
        case Away:
            skip(f.line, QStringLiteral("time %1 is more than an hour away from the other frames")
                             .arg(seconds(f.atUs)));
            break;
        }
    }
    const qint64 start = kept.constFirst().atUs;
    for (RecordedFrame &f : kept)
        f.atUs -= start;
    m_frames = kept;
}

void Recording::skip(qint64 line, const QString &why)
{
    ++m_skipped;
    if (m_firstSkippedLine == 0 || line < m_firstSkippedLine) {
        m_firstSkippedLine = line;
        m_firstSkippedReason = why;
    }
}

QString Recording::skippedSummary() const
{
    if (m_skipped == 0)
        return QString();
    return QStringLiteral("skipped %1 %2 of a %3 (first: line %4: %5)")
        .arg(m_skipped)
        .arg(m_skipped == 1 ? QStringLiteral("line that is not a frame") : QStringLiteral("lines that are not frames"))
        .arg(formatName(m_format))
        .arg(m_firstSkippedLine)
        .arg(m_firstSkippedReason);
}

} // namespace sim
