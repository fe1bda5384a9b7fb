/*
 * Reads and writes CAN traces as candump logs, Vector ASC or PEAK TRC text. A TraceWriter takes
 * one begin() with the absolute start in microseconds, then frames and notes, then finish(); each
 * line goes straight to the device, and fail() keeps the reason for the latest failure. A
 * TraceReader guesses the format from the file's first bytes on its first next(), falling back to
 * the hint, then reads line by line. Each format's parser fills m_frame or m_comment with times
 * counted from the start that the header or the first frame gives. readTrace drains a reader into
 * a TraceLog, and readTraceFile takes its hint from the file name's extension.
 */
#include "recording/TraceFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLocale>
#include <QLoggingCategory>

#include <cstring>

// Writer failures, skipped lines and dates that cannot be read are logged under this category at
// debug level.
Q_LOGGING_CATEGORY(lcTrace, "pavex.recording")

namespace recording {

namespace {

// The largest 11-bit and 29-bit identifiers; the writer and every parser reject anything above the
// one that fits the frame's kind.
constexpr quint32 kStandardMax = 0x7FF;
constexpr quint32 kExtendedMax = 0x1FFFFFFF;
// A candump error frame carries this flag in its identifier.
constexpr quint32 kCandumpErrorFlag = 0x20000000;
// Longest line read as one: anything longer is no line of these formats.
constexpr qint64 kMaxLineLength = 4096;
// Times from the start past about 31 years are taken for garbage (and keep the sums
// of relative stamps far from overflowing).
constexpr qint64 kMaxOffsetUs = Q_INT64_C(1000000000000000);
// The last start a date line can hold: the end of year 9999.
constexpr qint64 kMaxStartUs = Q_INT64_C(253402300799000000);
// How much of a file the format is guessed from.
constexpr qint64 kDetectBytes = 16384;

// OLE automation dates (TRC start time) count days from this midnight, local time.
const QDate kOleEpoch(1899, 12, 30);

// English abbreviations, matched without regard to case by parseAscDate; the month is the index
// plus one.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ASCII hex digits of either case only, so signs, spaces and "0x" never pass.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// False on empty, so an empty field never counts as a number: parseFixed rejects ".5" (empty whole
// part) and "5." (empty fraction) through this.
bool allDigits(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// False on empty, like allDigits, so "123#" followed by nothing is never taken for a hex value.
bool allHex(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

// Up to 8 hex digits.
bool parseHex(const QByteArray &s, quint32 *value)
{
    // Eight hex digits fill at most 32 bits, so the conversion cannot overflow once the digits are
    // checked.
    if (!allHex(s) || s.size() > 8)
        return false;
    bool ok = false;
    *value = s.toUInt(&ok, 16);
    return ok;
}

// Exactly two hex digits.
bool parseHexByte(const QByteArray &s, quint8 *value)
{
    // Both digits are checked first, so the value always lies in 0-255 and the conversion needs no
    // ok flag.
    if (s.size() != 2 || !isHexDigit(s[0]) || !isHexDigit(s[1]))
        return false;
    *value = quint8(s.toUInt(nullptr, 16));
    return true;
}

// "12.345678" (any number of fraction digits) as a whole number of `unitDigits`
// decimal places: parseFixed("1.5", 6) = 1500000. Digits past the unit are dropped.
bool parseFixed(const QByteArray &s, int unitDigits, qint64 *value)
{
    // Example with unitDigits 6: "12.3456789" gives whole 12 and fraction "3456789"; the loop
    // appends 3,4,5,6,7,8 for 12345678, and the 9 is dropped. "7" with 3 gives 7000. At most 12
    // whole digits keeps v below 10^18 even after six more places.
    const int dot = s.indexOf('.');
    const QByteArray whole = dot < 0 ? s : s.left(dot);
    const QByteArray fraction = dot < 0 ? QByteArray() : s.mid(dot + 1);
    if (!allDigits(whole) || whole.size() > 12 || (dot >= 0 && !allDigits(fraction)))
        return false;
    qint64 v = whole.toLongLong();
    for (int i = 0; i < unitDigits; ++i)
        v = v * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    *value = v;
    return true;
}

// Uppercase, left-padded with zeros to `digits`; a wider value keeps all its digits, because
// rightJustified does not cut by default.
QByteArray hexId(quint32 id, int digits)
{
    return QByteArray::number(id, 16).toUpper().rightJustified(digits, '0');
}

// Each byte is written as two uppercase digits: {0x01, 0xAB} with " " gives "01 AB", and with ""
// gives "01AB".
QByteArray hexBytes(const TraceFrame &frame, const char *separator)
{
    QByteArray out;
    for (int i = 0; i < frame.length; ++i) {
        if (i > 0)
            out += separator;
        out += hexId(frame.data[i], 2);
    }
    return out;
}

// "123456.000789" from microseconds.
QByteArray fixedText(qint64 value, int unitDigits)
{
    // unit is 10 to the power unitDigits: 1500 with 3 gives "1.500". The writer passes only
    // non-negative values, since it rejects negative starts and frame times, so / and % split
    // cleanly.
    qint64 unit = 1;
    for (int i = 0; i < unitDigits; ++i)
        unit *= 10;
    return QByteArray::number(value / unit) + '.'
           + QByteArray::number(value % unit).rightJustified(unitDigits, '0');
}

// Only milliseconds reach QDateTime; ascDate drops the rest, while oleDate and the TRC start line
// add the sub-millisecond part back themselves.
QDateTime localTime(qint64 startUs)
{
    return QDateTime::fromMSecsSinceEpoch(startUs / 1000, Qt::LocalTime);
}

// The date as Vector writes it: "Sun Dec 13 08:45:54.123 am 2026", in English
// whatever the user's language.
QByteArray ascDate(qint64 startUs)
{
    // The C locale keeps day names, month names and am/pm in English whatever the system language
    // is.
    return QLocale::c()
        .toString(localTime(startUs), QStringLiteral("ddd MMM dd hh:mm:ss.zzz ap yyyy"))
        .toLatin1();
}

// "<weekday> Dec 13 08:45:54.123 am 2026", 12 or 24 hours, milliseconds optional;
// German month names as well (German CANoe writes them).
bool parseAscDate(const QByteArray &text, qint64 *startUs)
{
    // simplified() folds runs of spaces into one, so the split gives 5 tokens for a 24-hour date
    // and 6 when am/pm stands before the year; the weekday in t[0] is never checked.
    QList<QByteArray> t = text.simplified().split(' ');
    if (t.size() != 5 && t.size() != 6)
        return false;
    int month = 0;
    // Every English name is compared; a match sets the month, and the German list below can still
    // set it.
    for (int m = 0; m < 12; ++m) {
        if (t[1].compare(kMonths[m], Qt::CaseInsensitive) == 0)
            month = m + 1;
    }
    static const struct
    {
        const char *name;
        int month;
    } german[] = {{"Mär", 3}, {"Mrz", 3}, {"Mai", 5}, {"Okt", 10}, {"Dez", 12}};
    // Only the German names that differ from the English ones; they are compared as QString
    // because "Mär" is not ASCII in UTF-8.
    for (const auto &g : german) {
        if (QString::fromUtf8(t[1]).compare(QString::fromUtf8(g.name), Qt::CaseInsensitive) == 0)
            month = g.month;
    }
    // Hours, minutes and seconds; the seconds may carry a fraction.
    const QList<QByteArray> clock = t[3].split(':');
    // Four-digit years keep the result within what microseconds since 1970 can hold.
    if (month == 0 || !allDigits(t[2]) || t[2].size() > 2 || !allDigits(t.last())
        || t.last().size() != 4 || clock.size() != 3)
        return false;
    // Seconds are read as milliseconds: "54.123" gives 54123, "54" gives 54000, and fraction
    // digits past the third are dropped.
    qint64 secondsMs = 0;
    if (!allDigits(clock[0]) || !allDigits(clock[1]) || !parseFixed(clock[2], 3, &secondsMs))
        return false;
    // With am/pm only 1-12 is allowed; 12 am becomes 0, 12 pm stays 12 and 1 pm becomes 13.
    int hour = clock[0].toInt();
    if (t.size() == 6) {
        const QByteArray ap = t[4].toLower();
        if ((ap != "am" && ap != "pm") || hour < 1 || hour > 12)
            return false;
        hour = hour % 12 + (ap == "pm" ? 12 : 0);
    }
    // QDate and QTime are invalid for, say, 31 April or minute 60, and such dates are rejected
    // below rather than rolled over.
    const QDate date(t.last().toInt(), month, t[2].toInt());
    const QTime time(hour, clock[1].toInt(), int(secondsMs / 1000), int(secondsMs % 1000));
    if (!date.isValid() || !time.isValid())
        return false;
    *startUs = QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    return true;
}

// Days since kOleEpoch, with the time of day as a fraction, in local time: noon on 1899-12-31 is
// 1.5. dayUs adds the sub-millisecond part that localTime drops, and ten decimals keep it.
QByteArray oleDate(qint64 startUs)
{
    const QDateTime local = localTime(startUs);
    const qint64 dayUs = qint64(local.time().msecsSinceStartOfDay()) * 1000 + startUs % 1000;
    const double days = double(kOleEpoch.daysTo(local.date())) + double(dayUs) / 86400e6;
    return QByteArray::number(days, 'f', 10);
}

// The inverse of oleDate. Negative values are rejected, so the qint64 cast is a floor. The
// fraction becomes microseconds rounded to the nearest: 1.5 gives midnight of 1899-12-31 local
// time plus 43200000000 us.
bool parseOleDate(const QByteArray &text, qint64 *startUs)
{
    bool ok = false;
    const double days = text.trimmed().toDouble(&ok);
    if (!ok || days < 0 || days > 2958465) // up to 9999-12-31
        return false;
    const qint64 wholeDays = qint64(days);
    const qint64 dayUs = qint64((days - double(wholeDays)) * 86400e6 + 0.5);
    const QDateTime midnight(kOleEpoch.addDays(wholeDays), QTime(0, 0), Qt::LocalTime);
    *startUs = midnight.toMSecsSinceEpoch() * 1000 + dayUs;
    return true;
}

// A blank line gives no tokens rather than the one empty token that split() would return.
QList<QByteArray> tokens(const QByteArray &line)
{
    const QByteArray s = line.simplified();
    return s.isEmpty() ? QList<QByteArray>() : s.split(' ');
}

// "//" or ";" and one space before the note itself.
QString noteText(const QByteArray &line, int markerLength)
{
    // markerLength is 2 for ASC's "//" and 1 for TRC's ";". Only one space is removed, so "//   x"
    // keeps "  x".
    QByteArray text = line.trimmed().mid(markerLength);
    if (text.startsWith(' '))
        text.remove(0, 1);
    return QString::fromUtf8(text);
}

} // namespace

// The names used in error messages and log lines.
QString traceFormatName(TraceFormat format)
{
    switch (format) {
    case TraceFormat::Candump:
        return QStringLiteral("candump log");
    case TraceFormat::VectorAsc:
        return QStringLiteral("Vector ASC");
    case TraceFormat::PeakTrc:
        return QStringLiteral("PEAK TRC");
    case TraceFormat::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// The extension is compared without case: "trace.ASC" gives VectorAsc. Any other extension, or
// none, gives Unknown.
TraceFormat traceFormatForFileName(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("log"))
        return TraceFormat::Candump;
    if (suffix == QLatin1String("asc"))
        return TraceFormat::VectorAsc;
    if (suffix == QLatin1String("trc"))
        return TraceFormat::PeakTrc;
    return TraceFormat::Unknown;
}

// Looks at no more than 50 non-empty lines, and the first conclusive one decides. ';' is tested
// before the ASC keywords, so a TRC is never taken for ASC. A candump line needs a time stamp
// between "(" and ")" that parseFixed accepts.
TraceFormat detectTraceFormat(const QByteArray &head)
{
    int looked = 0;
    for (const QByteArray &raw : head.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (++looked > 50)
            break;
        const QByteArray lower = line.toLower();
        if (line.startsWith(';'))
            return TraceFormat::PeakTrc;
        if (lower.startsWith("date ") || lower.startsWith("base ") || line.startsWith("//")
            || lower.startsWith("begin triggerblock") || lower.startsWith("internal events")
            || lower.startsWith("no internal events"))
            return TraceFormat::VectorAsc;
        if (line.startsWith('(')) {
            const int close = line.indexOf(')');
            qint64 us = 0;
            if (close > 1 && line.indexOf('.') < close
                && parseFixed(line.mid(1, close - 1), 6, &us))
                return TraceFormat::Candump;
        }
    }
    return TraceFormat::Unknown;
}

// ---------------------------------------------------------------------------- writer

TraceWriter::TraceWriter(TraceFormat format, QIODevice *device) : m_format(format), m_device(device)
{
}

// Candump logs have no comment lines; writeComment refuses notes for them.
bool TraceWriter::supportsComments() const
{
    return m_format == TraceFormat::VectorAsc || m_format == TraceFormat::PeakTrc;
}

// Keeps only the latest reason; it always returns false so that callers can end with `return
// fail(...)`.
bool TraceWriter::fail(const QString &why)
{
    m_error = why;
    qCDebug(lcTrace) << traceFormatName(m_format) << "writer:" << why;
    return false;
}

// Candump lines end in LF, ASC and TRC lines in CRLF. A short write counts as a failure, with the
// device's own reason.
bool TraceWriter::writeLine(const QByteArray &line)
{
    const QByteArray end = m_format == TraceFormat::Candump ? QByteArray("\n") : QByteArray("\r\n");
    const QByteArray bytes = line + end;
    if (m_device->write(bytes) != bytes.size())
        return fail(QStringLiteral("cannot write: %1").arg(m_device->errorString()));
    return true;
}

// The checks run in this order before anything is written. m_begun is set before the header is
// written, so a failed header still blocks a second begin().
bool TraceWriter::begin(qint64 startUs)
{
    if (!m_device || !m_device->isWritable())
        return fail(QStringLiteral("the file is not open for writing"));
    if (m_format == TraceFormat::Unknown)
        return fail(QStringLiteral("no file format chosen"));
    if (m_begun)
        return fail(QStringLiteral("the header is written already"));
    if (startUs < 0 || startUs > kMaxStartUs)
        return fail(QStringLiteral("the start lies before 1970 or after 9999"));
    m_startUs = startUs;
    m_begun = true;

    // For candump each line carries m_startUs plus the frame's offset; ASC and TRC write the start
    // once in the header and give offsets per frame.
    switch (m_format) {
    case TraceFormat::Candump:
        // No header: every stamp is absolute.
        return true;
    case TraceFormat::VectorAsc: {
        // The same date goes on the date line and the Begin Triggerblock line. "timestamps
        // absolute" tells parseAsc that each stamp counts from the start, not from the line
        // before.
        const QByteArray date = ascDate(startUs);
        return writeLine("date " + date) && writeLine("base hex  timestamps absolute")
               && writeLine("internal events logged") && writeLine("Begin Triggerblock " + date)
               && writeLine("   0.000000 Start of measurement");
    }
    case TraceFormat::PeakTrc: {
        const QDateTime local = localTime(startUs);
        // Milliseconds come from QDateTime, and the sub-millisecond microseconds follow as a
        // further ".uuu": a start ending in 123456 us prints "…:54.123.456".
        const QByteArray started =
            QLocale::c().toString(local, QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")).toLatin1() + '.'
            + QByteArray::number(startUs % 1000).rightJustified(3, '0');
        const QByteArray rule(79, '-');
        const char *const lines[] = {
            ";   Message   Time    Type    ID     Rx/Tx",
            ";   Number    Offset  |  Bus  [hex]  |  Reserved",
            ";   |         [ms]    |  |    |      |  |  Data Length Code",
            ";   |         |       |  |    |      |  |  |    Data [hex] ...",
            ";   |         |       |  |    |      |  |  |    |",
            ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --",
        };
        // The && chain stops at the first failed write. The ";$COLUMNS" line gives the order
        // parseTrc reads, the same as its default "NOTBIdRLD".
        bool ok = writeLine(";$FILEVERSION=2.1") && writeLine(";$STARTTIME=" + oleDate(startUs))
                  && writeLine(";$COLUMNS=N,O,T,B,I,d,R,L,D") && writeLine(";")
                  && writeLine(";   Start time: " + started)
                  && writeLine(";   Generated by Pavex Manager") && writeLine(";" + rule)
                  && writeLine(";   Bus   Name            Connection               Protocol")
                  && writeLine(";   1     can0            N/A                      CAN")
                  && writeLine(";" + rule);
        // `ok && writeLine` skips every later write once one has failed.
        for (const char *line : lines)
            ok = ok && writeLine(line);
        return ok;
    }
    case TraceFormat::Unknown:
        break;
    }
    return false;
}

// Everything is checked before any text is built, so a rejected frame writes nothing and is not
// counted.
bool TraceWriter::writeFrame(const TraceFrame &frame)
{
    if (!m_begun || m_finished)
        return fail(QStringLiteral("frames go between begin() and finish()"));
    if (frame.length > 8)
        return fail(QStringLiteral("length %1 is past 8").arg(frame.length));
    if (frame.id > (frame.extended ? kExtendedMax : kStandardMax))
        return fail(QStringLiteral("identifier %1 is past %2 bits")
                        .arg(frame.id, 0, 16)
                        .arg(frame.extended ? 29 : 11));
    if (frame.timeUs < 0)
        return fail(QStringLiteral("a frame before the start"));
    if (frame.timeUs > kMaxOffsetUs)
        return fail(QStringLiteral("a frame more than 31 years after the start"));

    QByteArray line;
    switch (m_format) {
    case TraceFormat::Candump: {
        // candump -L with direction ("R"/"T", as candump -x and python-can write it);
        // a remote frame's requested length follows the R, as candump writes it.
        line = '(' + fixedText(m_startUs + frame.timeUs, 6) + ") can0 "
               + hexId(frame.id, frame.extended ? 8 : 3) + '#';
        // A remote frame asking for 2 bytes gives "123#R2"; one asking for none gives "123#R".
        if (frame.remote)
            line += frame.length > 0 ? "R" + QByteArray::number(frame.length) : QByteArray("R");
        else
            line += hexBytes(frame, "");
        line += frame.transmitted ? " T" : " R";
        break;
    }
    case TraceFormat::VectorAsc: {
        // The id is unpadded hex with a trailing x when extended; the stamp is right-aligned in 11
        // columns, so 1234567 us gives "   1.234567", on channel 1.
        QByteArray id = QByteArray::number(frame.id, 16).toUpper();
        if (frame.extended)
            id += 'x';
        line = fixedText(frame.timeUs, 6).rightJustified(11, ' ') + " 1  "
               + id.leftJustified(15, ' ') + ' '
               + QByteArray(frame.transmitted ? "Tx" : "Rx").leftJustified(4, ' ')
               + (frame.remote ? " r " : " d ") + QByteArray::number(frame.length);
        // Remote frames end at their length, with no bytes after it.
        if (!frame.remote && frame.length > 0)
            line += ' ' + hexBytes(frame, " ");
        break;
    }
    case TraceFormat::PeakTrc: {
        // Columns as PEAK's tools align them: N(7) O(13) T(2) B(2) I(8) d(2) R(2) L(4) D.
        const QByteArray id = hexId(frame.id, frame.extended ? 8 : 4);
        line = QByteArray::number(m_frames + 1).rightJustified(7, ' ') + ' '
               + fixedText(frame.timeUs, 3).rightJustified(13, ' ') + ' '
               + (frame.remote ? "RR" : "DT") + " 1  " + id.rightJustified(8, ' ') + ' '
               + (frame.transmitted ? "Tx" : "Rx") + " -  "
               + QByteArray::number(frame.length).leftJustified(4, ' ');
        if (!frame.remote && frame.length > 0)
            line += ' ' + hexBytes(frame, " ");
        // The length field is padded to four columns, so a frame with no bytes would otherwise end
        // in spaces.
        while (line.endsWith(' ')) // a frame with no data ends at its length
            line.chop(1);
        break;
    }
    case TraceFormat::Unknown:
        return fail(QStringLiteral("no file format chosen"));
    }
    // m_frames counts only frames whose line was written, so TRC numbering has no gaps.
    if (!writeLine(line))
        return false;
    ++m_frames;
    return true;
}

// Line breaks in the note become spaces, so the note stays on one line and is read back as one
// comment.
bool TraceWriter::writeComment(const QString &text)
{
    if (!m_begun || m_finished)
        return fail(QStringLiteral("notes go between begin() and finish()"));
    if (!supportsComments())
        return fail(QStringLiteral("a %1 has no comment lines").arg(traceFormatName(m_format)));
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray marker = m_format == TraceFormat::VectorAsc ? "// " : "; ";
    return writeLine(marker + oneLine.toUtf8());
}

// m_finished is set even when the ASC trailer fails to write, so no frame can follow a finish().
bool TraceWriter::finish()
{
    if (!m_begun || m_finished)
        return fail(QStringLiteral("finish() needs a begun recording"));
    m_finished = true;
    if (m_format == TraceFormat::VectorAsc)
        return writeLine("End TriggerBlock");
    return true;
}

// ---------------------------------------------------------------------------- reader

TraceReader::TraceReader(QIODevice *device, TraceFormat hint) : m_device(device), m_hint(hint) {}

// m_detected is set first, so detection runs once even on an unreadable device. peek() does not
// consume anything, so the bytes looked at are read again as lines; the hint counts only when the
// content says nothing.
void TraceReader::detect()
{
    m_detected = true;
    if (!m_device || !m_device->isReadable())
        return;
    m_format = detectTraceFormat(m_device->peek(kDetectBytes));
    if (m_format == TraceFormat::Unknown)
        m_format = m_hint;
}

// Every skip is counted, but only the first kMaxProblems are kept with their line numbers. It
// returns Nothing, so parsers can end with `return skip(...)`.
TraceReader::Parsed TraceReader::skip(const QString &why)
{
    ++m_skipped;
    if (m_problems.size() < kMaxProblems)
        m_problems.append({m_lineNumber, why});
    qCDebug(lcTrace).noquote() << QStringLiteral("line %1: %2").arg(m_lineNumber).arg(why);
    return Parsed::Nothing;
}

// Returns one item per call and loops past every line that gives nothing; frame() or comment()
// then holds what was found.
TraceReader::Item TraceReader::next()
{
    if (!m_detected)
        detect();
    if (!m_device || !m_device->isReadable())
        return End;

    while (!m_device->atEnd()) {
        QByteArray raw = m_device->readLine(kMaxLineLength);
        if (raw.isEmpty())
            break;
        ++m_lineNumber;
        // A line without '\n' is either longer than the limit or the file's last line with no line
        // end.
        bool whole = raw.endsWith('\n');
        if (!whole && !m_device->atEnd()) {
            // Longer than any line of these formats: read past it.
            while (!m_device->atEnd() && !m_device->readLine(kMaxLineLength).endsWith('\n')) {
            }
            skip(QStringLiteral("line longer than %1 characters").arg(kMaxLineLength));
            continue;
        }
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        if (raw.trimmed().isEmpty())
            continue;

        // The start and last time are saved before parsing, so a cut-short last line can be
        // undone: otherwise a cut first candump frame would still set the start.
        const bool hadStart = m_hasStart;
        const qint64 startUs = m_startUs;
        const qint64 lastTimeUs = m_lastTimeUs;
        const Parsed parsed = parseLine(raw);
        if (parsed == Parsed::Nothing)
            continue;
        if (!whole) {
            // The writer stopped mid-line: what is there may look whole (a candump
            // frame cut after two of its bytes), so it is not trusted.
            m_hasStart = hadStart;
            m_startUs = startUs;
            m_lastTimeUs = lastTimeUs;
            skip(QStringLiteral("cut short (no line end)"));
            continue;
        }
        return parsed == Parsed::Frame ? Frame : Comment;
    }
    return End;
}

// With no format known, every non-blank line is skipped for the same reason.
TraceReader::Parsed TraceReader::parseLine(const QByteArray &line)
{
    switch (m_format) {
    case TraceFormat::Candump:
        return parseCandump(line);
    case TraceFormat::VectorAsc:
        return parseAsc(line);
    case TraceFormat::PeakTrc:
        return parseTrc(line);
    case TraceFormat::Unknown:
        break;
    }
    return skip(QStringLiteral("not a line of a candump log, Vector ASC or PEAK TRC file"));
}

// "(1700000000.123456) can0 123#0102 R": stamp, interface, frame, direction if given.
TraceReader::Parsed TraceReader::parseCandump(const QByteArray &line)
{
    // Three tokens without a direction, four with one; an empty or extra field is rejected.
    const QList<QByteArray> t = tokens(line);
    if (t.size() < 3 || t.size() > 4)
        return skip(QStringLiteral("expected \"(time) interface ID#DATA\""));
    const QByteArray &stamp = t[0];
    qint64 stampUs = 0;
    // The dot is required here, so "(1700000000)" is rejected even though parseFixed alone would
    // accept it.
    if (!stamp.startsWith('(') || !stamp.endsWith(')') || !stamp.contains('.')
        || !parseFixed(stamp.mid(1, stamp.size() - 2), 6, &stampUs))
        return skip(QStringLiteral("time stamp \"%1\" is not (seconds.microseconds)")
                        .arg(QString::fromLatin1(stamp)));
    const int hash = t[2].indexOf('#');
    if (hash < 0)
        return skip(QStringLiteral("no '#' between identifier and data"));
    const QByteArray idText = t[2].left(hash);
    QByteArray dataText = t[2].mid(hash + 1);
    // "123##1…" is the CAN FD form, where a flags digit follows a second '#'.
    if (dataText.startsWith('#'))
        return skip(QStringLiteral("CAN FD frame (not read)"));

    TraceFrame f;
    // The width decides the kind, not the value: "123" is standard and "00000123" is extended.
    if (!parseHex(idText, &f.id) || (idText.size() != 3 && idText.size() != 8))
        return skip(QStringLiteral("identifier \"%1\" is not 3 or 8 hex digits")
                        .arg(QString::fromLatin1(idText)));
    f.extended = idText.size() == 8;
    // Error frames are dropped without being counted as skipped lines.
    if (f.extended && (f.id & kCandumpErrorFlag))
        return Parsed::Nothing; // an error frame: a bus event, not a frame to replay
    if (f.id > (f.extended ? kExtendedMax : kStandardMax))
        return skip(QStringLiteral("identifier %1 is past %2 bits")
                        .arg(QString::fromLatin1(idText))
                        .arg(f.extended ? 29 : 11));

    if (dataText.startsWith('R') || dataText.startsWith('r')) {
        f.remote = true;
        const QByteArray len = dataText.mid(1);
        // "R" gives length 0 and "R3" gives 3; "R9" passes the digit test but fails the limit of
        // 8, and "R12" is rejected as two characters.
        if (!len.isEmpty() && (len.size() != 1 || !allDigits(len)))
            return skip(QStringLiteral("remote frame length \"%1\" is not 0-8")
                            .arg(QString::fromLatin1(len)));
        f.length = len.isEmpty() ? 0 : quint8(len.toInt());
        if (f.length > 8)
            return skip(QStringLiteral("length %1 is past 8").arg(f.length));
    } else {
        // Empty data is a data frame of length 0.
        if (dataText.size() % 2 != 0 || (!dataText.isEmpty() && !allHex(dataText)))
            return skip(QStringLiteral("data \"%1\" is not hex byte pairs")
                            .arg(QString::fromLatin1(dataText)));
        if (dataText.size() > 16)
            return skip(QStringLiteral("%1 data bytes: past 8").arg(dataText.size() / 2));
        f.length = quint8(dataText.size() / 2);
        // allHex has already checked every pair, so the result of parseHexByte can be ignored.
        for (int i = 0; i < f.length; ++i)
            parseHexByte(dataText.mid(2 * i, 2), &f.data[i]);
    }
    if (t.size() == 4) {
        if (t[3] != "R" && t[3] != "T")
            return skip(QStringLiteral("direction \"%1\" is neither R nor T")
                            .arg(QString::fromLatin1(t[3])));
        f.transmitted = t[3] == "T";
    }
    // The first frame's stamp becomes the start, so times are offsets from it; only later lines
    // are checked against the 31-year limit.
    if (m_hasStart && stampUs - m_startUs > kMaxOffsetUs)
        return skip(QStringLiteral("time stamp is more than 31 years after the first frame's"));
    if (!m_hasStart) {
        m_hasStart = true;
        m_startUs = stampUs;
    }
    // A line stamped before the first frame keeps its place and a negative time.
    f.timeUs = stampUs - m_startUs;
    m_frame = f;
    m_lastTimeUs = f.timeUs;
    return Parsed::Frame;
}

// Header ("date", "base", "internal events logged", "Begin Triggerblock"), then
// "   1.234567 1  123x            Rx   d 2 01 02" lines, "// notes", other events.
TraceReader::Parsed TraceReader::parseAsc(const QByteArray &line)
{
    // Comments, header keywords and Triggerblock bounds are handled first; every other line must
    // begin with a time stamp.
    const QByteArray trimmed = line.trimmed();
    const QByteArray lower = trimmed.toLower();
    if (trimmed.startsWith("//")) {
        // A note inside the block takes the time of the last frame read before it.
        if (!m_ascInBlock)
            return Parsed::Nothing; // the header's own comments ("// version 9.0.0")
        m_comment = TraceComment{m_lastTimeUs, noteText(trimmed, 2)};
        return Parsed::Comment;
    }
    // A date that cannot be read leaves the start unknown; it is logged but not counted as a skip.
    if (lower.startsWith("date ")) {
        const QByteArray date = trimmed.mid(5);
        qint64 startUs = 0;
        if (parseAscDate(date, &startUs)) {
            m_hasStart = true;
            m_startUs = startUs;
        } else {
            qCDebug(lcTrace) << "line" << m_lineNumber << ": date not understood:" << date;
        }
        return Parsed::Nothing;
    }
    if (lower.startsWith("base ")) {
        // The base sets how identifiers and bytes are read, and "timestamps relative" makes each
        // stamp count from the line before.
        const QList<QByteArray> t = tokens(lower);
        if (t.size() < 2 || (t[1] != "hex" && t[1] != "dec"))
            return skip(QStringLiteral("base is neither hex nor dec"));
        m_ascDecimal = t[1] == "dec";
        m_ascRelative = t.size() >= 4 && t[2] == "timestamps" && t[3] == "relative";
        return Parsed::Nothing;
    }
    // endsWith also covers "no internal events logged".
    if (lower.endsWith("internal events logged"))
        return Parsed::Nothing;
    if (lower.startsWith("begin triggerblock")) {
        m_ascInBlock = true;
        qint64 startUs = 0;
        // "Begin Triggerblock " is 19 characters long; its date counts only when no date line gave
        // a start.
        if (!m_hasStart && parseAscDate(trimmed.mid(19), &startUs)) {
            m_hasStart = true;
            m_startUs = startUs;
        }
        return Parsed::Nothing;
    }
    if (lower.startsWith("end triggerblock")) {
        m_ascInBlock = false;
        return Parsed::Nothing;
    }

    const QList<QByteArray> t = tokens(trimmed);
    qint64 timeUs = 0;
    // Blank lines never reach a parser, so t[0] exists.
    if (!t[0].contains('.') || !parseFixed(t[0], 6, &timeUs))
        return skip(QStringLiteral("garbled line (no time stamp)"));
    // Relative stamps count from the line before, whatever it was.
    if (m_ascRelative)
        timeUs += m_ascPreviousUs;
    if (timeUs > kMaxOffsetUs)
        return skip(QStringLiteral("time stamp more than 31 years after the start"));
    // Updated for every stamped line, events included, so relative stamps chain across non-frame
    // lines.
    m_ascPreviousUs = timeUs;
    if (t.size() < 2)
        return skip(QStringLiteral("nothing after the time stamp"));
    if (t[1] == "CANFD")
        return skip(QStringLiteral("CAN FD frame (not read)"));
    // Frame lines carry the channel number here; "Start of measurement" has a word instead.
    if (!allDigits(t[1]))
        return Parsed::Nothing; // "Start of measurement" and other events
    // A frame line has Rx or Tx in the fourth token: "1.0 1 123x Rx d 2 01 02".
    const bool directionAt3 = t.size() > 3 && (t[3] == "Rx" || t[3] == "Tx");
    if (t.size() > 3 && t[3] == "TxRq")
        return Parsed::Nothing; // a transmit request, not a frame on the bus
    QByteArray idText = t.size() > 2 ? t[2] : QByteArray();
    const bool extended = idText.endsWith('x') || idText.endsWith('X');
    if (extended)
        idText.chop(1);
    if (!directionAt3) {
        // Error frames, statistics, chip states: not frames. What has an identifier
        // in its place but no direction after it is a frame line gone wrong.
        if (t.size() < 3 || !allHex(idText) || t[2] == "ErrorFrame")
            return Parsed::Nothing;
        return skip(QStringLiteral("expected Rx or Tx after the identifier"));
    }

    TraceFrame f;
    f.timeUs = timeUs;
    f.extended = extended;
    f.transmitted = t[3] == "Tx";
    bool idOk = false;
    // In decimal base, ids are read as decimal digits, at most ten, before the range check below.
    if (m_ascDecimal) {
        idOk = allDigits(idText) && idText.size() <= 10;
        f.id = idOk ? quint32(idText.toULongLong()) : 0;
    } else {
        idOk = parseHex(idText, &f.id);
    }
    if (!idOk)
        return skip(
            QStringLiteral("identifier \"%1\" is not a number").arg(QString::fromLatin1(t[2])));
    if (f.id > (f.extended ? kExtendedMax : kStandardMax))
        return skip(QStringLiteral("identifier %1 is past %2 bits")
                        .arg(QString::fromLatin1(t[2]))
                        .arg(f.extended ? 29 : 11));
    if (t.size() < 5 || (t[4] != "d" && t[4] != "r"))
        return skip(QStringLiteral("expected d (data) or r (remote) after the direction"));

    f.remote = t[4] == "r";
    // A remote frame may lack a length or carry one that cannot be read; its length then stays 0.
    // A data frame needs one hex digit, so "9" and "A" reach the check against 8.
    if (t.size() < 6) {
        if (!f.remote)
            return skip(QStringLiteral("no length"));
    } else if (t[5].size() != 1 || !isHexDigit(t[5][0])) {
        if (!f.remote)
            return skip(
                QStringLiteral("length \"%1\" is not one digit").arg(QString::fromLatin1(t[5])));
    } else {
        const int length = int(t[5].toUInt(nullptr, 16));
        if (length > 8)
            return skip(QStringLiteral("length %1 is past 8").arg(length));
        f.length = quint8(length);
    }
    if (!f.remote) {
        const int first = 6;
        // Example: "d 2 01" leaves 7 tokens where 8 are needed, giving "1 data bytes where the
        // length says 2".
        if (t.size() < first + f.length)
            return skip(QStringLiteral("%1 data bytes where the length says %2")
                            .arg(t.size() - first)
                            .arg(f.length));
        for (int i = 0; i < f.length; ++i) {
            const QByteArray &b = t[first + i];
            bool ok = false;
            if (m_ascDecimal) {
                // At most three decimal digits; anything else becomes 256, which fails the check
                // against 255.
                const uint v = allDigits(b) && b.size() <= 3 ? b.toUInt() : 256;
                ok = v <= 255;
                f.data[i] = quint8(v);
            } else {
                ok = parseHexByte(b, &f.data[i]);
            }
            if (!ok)
                return skip(
                    QStringLiteral("data byte \"%1\" is not a byte").arg(QString::fromLatin1(b)));
        }
        // Vector may add "Length = ... BitCount = ..." after the bytes; one more byte
        // means the length is wrong.
        quint8 extra = 0;
        // A further token that is two hex digits means the length is short; trailing words such as
        // "Length" fail parseHexByte and are allowed. This check is made only in hex base.
        if (t.size() > first + f.length && !m_ascDecimal
            && parseHexByte(t[first + f.length], &extra))
            return skip(QStringLiteral("more data bytes than the length %1").arg(f.length));
    }
    m_frame = f;
    m_lastTimeUs = f.timeUs;
    return Parsed::Frame;
}

// ";$" settings, ";" comments, then columns as ";$COLUMNS" names them.
TraceReader::Parsed TraceReader::parseTrc(const QByteArray &line)
{
    // Settings lines change how later lines are read, so a ";$COLUMNS" line in the middle of the
    // file applies from then on.
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith(";$")) {
        const int eq = trimmed.indexOf('=');
        // The key lies between ";$" and "=": ";$FILEVERSION=2.1" gives key "FILEVERSION" and value
        // "2.1"; a line without "=" has an empty value.
        const QByteArray key = trimmed.mid(2, eq < 0 ? -1 : eq - 2).trimmed().toUpper();
        const QByteArray value = eq < 0 ? QByteArray() : trimmed.mid(eq + 1).trimmed();
        if (key == "FILEVERSION") {
            m_trcVersionSeen = true;
            // Only 2.x files are read; their frame lines are refused when this is false.
            m_trcVersionOk = value.startsWith("2.");
            if (!m_trcVersionOk)
                return skip(QStringLiteral("TRC version %1 is not read (2.0 and 2.1 are)")
                                .arg(QString::fromLatin1(value)));
        } else if (key == "COLUMNS") {
            m_trcColumns.clear();
            // Each column name is cut to its first letter: "N,O,T,B,I,d,R,L,D" gives "NOTBIdRLD".
            // Case matters: 'd' is the direction and 'D' the data.
            for (const QByteArray &c : value.split(','))
                m_trcColumns += c.trimmed().left(1);
            // Time, identifier and a length are needed, and D must come last, because the data
            // bytes run to the end of the line.
            if (!m_trcColumns.contains('O') || !m_trcColumns.contains('I')
                || !m_trcColumns.endsWith('D')
                || (!m_trcColumns.contains('L') && !m_trcColumns.contains('l'))) {
                m_trcColumns.clear(); // read as PEAK's default columns
                return skip(QStringLiteral("columns \"%1\" lack time, identifier, length or data")
                                .arg(QString::fromLatin1(value)));
            }
        } else if (key == "STARTTIME") {
            qint64 startUs = 0;
            if (parseOleDate(value, &startUs)) {
                m_hasStart = true;
                m_startUs = startUs;
            }
        }
        return Parsed::Nothing;
    }
    // Before the ruler, ';' lines belong to the header; after it, they are notes stamped with the
    // last frame's time.
    if (trimmed.startsWith(';')) {
        if (!m_trcHeaderDone) {
            // PEAK's header ends with the ruler under the column names.
            if (trimmed.startsWith(";---+"))
                m_trcHeaderDone = true;
            return Parsed::Nothing;
        }
        m_comment = TraceComment{m_lastTimeUs, noteText(trimmed, 1)};
        return Parsed::Comment;
    }
    // A data line ends the header even when no ruler came before it.
    m_trcHeaderDone = true;
    if (!m_trcVersionSeen) {
        // PEAK's files say their version from 1.1 on: none is version 1.0.
        m_trcVersionSeen = true;
        m_trcVersionOk = false;
    }
    if (!m_trcVersionOk)
        return skip(QStringLiteral("line of a TRC version that is not read (1.x)"));

    // PEAK's default order is used when no columns were named or the named ones were refused.
    const QByteArray columns = m_trcColumns.isEmpty() ? QByteArray("NOTBIdRLD") : m_trcColumns;
    const QList<QByteArray> t = tokens(trimmed);
    TraceFrame f;
    QByteArray type = "DT";
    int next = 0;
    // The columns are walked in order, one token each, up to D; the tokens left over are the data
    // bytes.
    for (char column : columns) {
        if (column == 'D')
            break;
        if (next >= t.size())
            return skip(
                QStringLiteral("cut short: %1 of %2 columns").arg(t.size()).arg(columns.size()));
        const QByteArray &v = t[next++];
        switch (column) {
        case 'O': {
            if (!parseFixed(v, 3, &f.timeUs) || f.timeUs > kMaxOffsetUs)
                return skip(QStringLiteral("time offset \"%1\" is not milliseconds")
                                .arg(QString::fromLatin1(v)));
            break;
        }
        case 'T':
            type = v;
            break;
        case 'I':
            // The type has been checked just after its own column, so other types never reach the
            // identifier when T comes before I.
            if (type != "DT" && type != "RR")
                break;
            if (!parseHex(v, &f.id))
                return skip(
                    QStringLiteral("identifier \"%1\" is not hex").arg(QString::fromLatin1(v)));
            // More than four digits means extended: "0123" is standard and "00000123" is extended.
            f.extended = v.size() > 4;
            if (f.id > (f.extended ? kExtendedMax : kStandardMax))
                return skip(QStringLiteral("identifier %1 is past %2 bits")
                                .arg(QString::fromLatin1(v))
                                .arg(f.extended ? 29 : 11));
            break;
        case 'd':
            if (v != "Rx" && v != "Tx")
                return skip(QStringLiteral("direction \"%1\" is neither Rx nor Tx")
                                .arg(QString::fromLatin1(v)));
            f.transmitted = v == "Tx";
            break;
        case 'L':
        case 'l': {
            if (!allDigits(v) || v.size() > 2)
                return skip(
                    QStringLiteral("length \"%1\" is not a number").arg(QString::fromLatin1(v)));
            const int length = v.toInt();
            if (length > 8 && (type == "DT" || type == "RR"))
                return skip(QStringLiteral("length %1 is past 8").arg(length));
            f.length = quint8(qMin(length, 8));
            break;
        }
        default: // N (number), B (bus), R (reserved): not needed
            break;
        }
        // The line is decided as soon as its type is read: CAN FD types are skipped, status and
        // error types are dropped uncounted, and unknown ones are skipped.
        if (column == 'T' && type != "DT" && type != "RR") {
            if (type == "FD" || type == "FB" || type == "FE" || type == "BI")
                return skip(QStringLiteral("CAN FD frame (not read)"));
            if (type == "ST" || type == "EC" || type == "ER" || type == "EV")
                return Parsed::Nothing; // bus status, error counters, error frames, events
            return skip(
                QStringLiteral("unknown message type \"%1\"").arg(QString::fromLatin1(type)));
        }
    }
    f.remote = type == "RR";
    // Every token after the last column is a data byte; remote frames must have none, and data
    // frames exactly their length.
    const int bytes = t.size() - next;
    const int expected = f.remote ? 0 : f.length;
    if (bytes != expected)
        return skip(
            QStringLiteral("%1 data bytes where the length says %2").arg(bytes).arg(expected));
    for (int i = 0; i < expected; ++i) {
        if (!parseHexByte(t[next + i], &f.data[i]))
            return skip(QStringLiteral("data byte \"%1\" is not hex")
                            .arg(QString::fromLatin1(t[next + i])));
    }
    m_frame = f;
    m_lastTimeUs = f.timeUs;
    return Parsed::Frame;
}

// Frames and notes go into separate lists; how they fall between each other is kept only through
// the notes' times.
TraceLog readTrace(QIODevice *device, TraceFormat hint)
{
    TraceReader reader(device, hint);
    TraceLog log;
    for (TraceReader::Item item = reader.next(); item != TraceReader::End; item = reader.next()) {
        if (item == TraceReader::Frame)
            log.frames.append(reader.frame());
        else
            log.comments.append(reader.comment());
    }
    log.format = reader.format();
    log.hasStart = reader.hasStart();
    log.startUs = reader.startUs();
    log.skipped = reader.skipped();
    log.problems = reader.problems();
    return log;
}

TraceLog readTraceFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TraceLog log;
        log.problems.append(
            {0, QStringLiteral("cannot open %1: %2").arg(path, file.errorString())});
        return log;
    }
    return readTrace(&file, traceFormatForFileName(path));
}

} // namespace recording
