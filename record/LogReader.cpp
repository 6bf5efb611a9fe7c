// SPDX-License-Identifier: MIT
#include "LogReader.h"

#include "FrameRecord.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The columns a row must have: the timestamp, then the frame's and the flags' (recordColumns).
constexpr int frameColumnCount = 10;
// Must equal the length of recordColumns(false), because the row readers index requiredColumns()
// and their own arrays by it. With sixteen flags it is 1 + 10 + 16 = 27.
constexpr int requiredColumnCount = 1 + frameColumnCount + relayFlagCount;

// What is read of the stream at a time.
constexpr std::size_t bufferSize = 1 << 18;

// The frame's fields in the order of their columns.
std::int64_t LogFrame::*const frameFields[frameColumnCount] = { &LogFrame::voltage,
    &LogFrame::current, &LogFrame::phase, &LogFrame::umax, &LogFrame::umin, &LogFrame::time,
    &LogFrame::calibration, &LogFrame::voltageRaw, &LogFrame::currentRaw, &LogFrame::phaseByte };

// Asked for without raw, so a dump column is not required; a header or a JSON object may still
// hold it, and the reading passes over it. The list is built at the first call and shared
// afterwards.
const std::vector<std::string> &requiredColumns()
{
    static const std::vector<std::string> columns = recordColumns(false);
    return columns;
}

// A line that is not a row, and why; thrown within the reading of one line only.
struct LineFault {
    LogProblem problem;
};

// Ends the reading of the current line from however deep in a parser. readRow and takeHeader catch
// the LineFault and turn it into false and a problem, so the parsers here must run inside one of
// them. The text comes from the log and is shortened and escaped before it is kept.
[[noreturn]] void fault(LogProblem::Kind kind, const std::string &column = {},
    std::string_view text = {}, std::int64_t count = 0, std::int64_t expected = 0)
{
    LogProblem problem;
    problem.kind = kind;
    problem.column = column;
    problem.text = printableExcerpt(text);
    problem.count = count;
    problem.expected = expected;
    throw LineFault { problem };
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "DD" digits at text[at..]; -1 when they are not all digits.
int digitsAt(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i]))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian): eras of 400 years, years
// starting in March so that the leap day comes last.
long long daysFromCivil(long long year, int month, int day)
{
    // January and February count as the end of the year before. For 1970-01-01 that gives year
    // 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    // The fraction spreads the months of 30 and 31 days from March on: April starts at (153 + 2) /
    // 5 = 31, May at (306 + 2) / 5 = 61.
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The month must be 1 to 12, as it indexes the table; parseRecordTime tests it before this call.
// 2000 is a leap year, 1900 is not.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// A field's value: text, or none for an empty CSV field and a JSON null.
using Value = std::optional<std::string_view>;

// Takes digits alone: a sign, a point, a space or a JSON true ends in notNumber. Leading zeros are
// allowed, so "05" from CSV and 5 from JSON both give 5.
std::int64_t numberOf(const std::string &column, std::string_view text)
{
    // Up to twelve digits: more than any frame's field can hold (seven), less than overflows.
    if (text.empty() || text.size() > 12
        || !std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c); }))
        fault(LogProblem::notNumber, column, text);
    std::int64_t value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return value;
}

// CSV fields of one line into fields; a field in quotes may hold commas and doubled quotes.
// Unquoted fields are views into line; quoted ones are unescaped into store.
void csvFields(
    std::string_view line, std::vector<std::string_view> &fields, std::vector<std::string> &store)
{
    // The store is not cleared: its strings keep their memory for the next line, and quotedCount
    // tells how many of them belong to this one.
    fields.clear();
    std::size_t quotedCount = 0;
    std::vector<std::size_t> quotedFields; // their places in fields, in the order of store
    std::size_t at = 0;
    // One field per turn, and one even for an empty line. After a comma the loop turns again also
    // at the end of the line, so "a," gives two fields, the second empty.
    while (true) {
        if (at < line.size() && line[at] == '"') {
            if (store.size() <= quotedCount)
                store.emplace_back();
            std::string &field = store[quotedCount++];
            field.clear();
            std::size_t i = at + 1;
            while (true) {
                if (i >= line.size())
                    fault(LogProblem::quoteNotClosed);
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    break;
                }
                field += line[i++];
            }
            quotedFields.push_back(fields.size());
            fields.emplace_back();
            at = i + 1;
            if (at < line.size() && line[at] != ',')
                fault(LogProblem::afterQuote);
        } else {
            const char *begin = line.data() + at;
            const void *comma = std::memchr(begin, ',', line.size() - at);
            const std::size_t end
                = comma ? std::size_t(static_cast<const char *>(comma) - line.data()) : line.size();
            const std::string_view field = line.substr(at, end - at);
            if (std::memchr(field.data(), '"', field.size()))
                fault(LogProblem::quoteInside);
            fields.push_back(field);
            at = end;
        }
        if (at >= line.size())
            break;
        ++at; // the comma
    }
    // Now that store no longer grows, its strings stay where they are.
    for (std::size_t i = 0; i < quotedFields.size(); ++i)
        fields[quotedFields[i]] = store[i];
}

// A JSON string starting at text[at] == '"'; at ends past its closing quote.
std::string jsonString(std::string_view text, std::size_t &at)
{
    std::string value;
    ++at;
    while (true) {
        if (at >= text.size())
            fault(LogProblem::jsonStringNotClosed);
        const char c = text[at++];
        if (c == '"')
            return value;
        if (static_cast<unsigned char>(c) < 0x20)
            fault(LogProblem::jsonControlCharacter);
        if (c != '\\') {
            value += c;
            continue;
        }
        if (at >= text.size())
            fault(LogProblem::jsonStringNotClosed);
        const char escaped = text[at++];
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            value += escaped;
            break;
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u': {
            // Four hex digits from a place, or -1 where the text ends first or another character
            // stands there. It does not move at, so a second escape can be looked at before it is
            // taken.
            const auto hex = [&](std::size_t from) -> long {
                if (from + 4 > text.size())
                    return -1;
                long code = 0;
                for (std::size_t i = from; i < from + 4; ++i) {
                    const char h = text[i];
                    const int digit = isDigit(h) ? h - '0'
                        : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                 : -1;
                    if (digit < 0)
                        return -1;
                    code = code * 16 + digit;
                }
                return code;
            };
            long code = hex(at);
            if (code < 0)
                fault(LogProblem::jsonBadEscape);
            at += 4;
            if (code >= 0xD800 && code <= 0xDBFF && at + 1 < text.size() && text[at] == '\\'
                && text[at + 1] == 'u') {
                const long low = hex(at + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
            }
            if (code >= 0xD800 && code <= 0xDFFF)
                code = 0xFFFD; // a lone surrogate
            // As UTF-8.
            if (code < 0x80) {
                value += char(code);
            } else if (code < 0x800) {
                value += char(0xC0 | (code >> 6));
                value += char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                value += char(0xE0 | (code >> 12));
                value += char(0x80 | ((code >> 6) & 0x3F));
                value += char(0x80 | (code & 0x3F));
            } else {
                value += char(0xF0 | (code >> 18));
                value += char(0x80 | ((code >> 12) & 0x3F));
                value += char(0x80 | ((code >> 6) & 0x3F));
                value += char(0x80 | (code & 0x3F));
            }
            break;
        }
        default:
            fault(LogProblem::jsonBadEscape);
        }
    }
}

void skipSpace(std::string_view text, std::size_t &at)
{
    while (at < text.size()
        && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
}

struct JsonMember {
    std::string key;
    bool isString = false;
    std::string text; // a string's value, or a number's text; empty for null
    bool isNull = false;
};

// One flat JSON object: string keys, each with a string, a number, true, false or null.
std::vector<JsonMember> jsonObject(std::string_view text)
{
    std::vector<JsonMember> members;
    std::size_t at = 0;
    skipSpace(text, at);
    if (at >= text.size() || text[at] != '{')
        fault(LogProblem::notJsonObject);
    ++at;
    skipSpace(text, at);
    // An empty object is valid JSON and passes here; jsonRow then finds its first key missing. The
    // loop below could not take it, as it wants a key at each turn, which also refuses a comma
    // before the closing brace.
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        while (true) {
            skipSpace(text, at);
            if (at >= text.size() || text[at] != '"')
                fault(LogProblem::jsonKeyNotString);
            JsonMember member;
            member.key = jsonString(text, at);
            skipSpace(text, at);
            if (at >= text.size() || text[at] != ':')
                fault(LogProblem::jsonNoColon, {}, member.key);
            ++at;
            skipSpace(text, at);
            if (at >= text.size())
                fault(LogProblem::jsonNoValue, {}, member.key);
            const char c = text[at];
            if (c == '"') {
                member.isString = true;
                member.text = jsonString(text, at);
            } else if (text.substr(at, 4) == "null") {
                member.isNull = true;
                at += 4;
            } else if (text.substr(at, 4) == "true" || text.substr(at, 5) == "false") {
                member.text = text.substr(at, 4) == "true" ? "true" : "false";
                at += member.text.size();
            } else if (c == '-' || isDigit(c)) {
                // The scan finds where the number ends and does not check its form: 1.5 or 1-2
                // passes, and is refused later if it stands for a required column.
                const std::size_t start = at;
                while (at < text.size()
                    && (isDigit(text[at]) || text[at] == '-' || text[at] == '+' || text[at] == '.'
                        || text[at] == 'e' || text[at] == 'E'))
                    ++at;
                member.text = std::string(text.substr(start, at - start));
            } else {
                fault(LogProblem::jsonBadValue, {}, member.key);
            }
            members.push_back(std::move(member));
            skipSpace(text, at);
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == '}') {
                ++at;
                break;
            }
            fault(LogProblem::jsonNotClosed);
        }
    }
    skipSpace(text, at);
    if (at != text.size())
        fault(LogProblem::jsonMoreAfter);
    return members;
}

} // namespace

// The limit counts characters, an escape being one, so the result may be longer than 40 bytes.
// Text of exactly 40 characters comes back whole; a 41st brings the "...".
std::string printableExcerpt(std::string_view text)
{
    constexpr std::size_t longest = 40; // characters
    std::string out;
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (characters == longest)
            return out + "...";
        ++characters;
        const std::size_t length = utf8::sequenceLength(text, at);
        char escape[16];
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        const char32_t code = utf8::codePoint(text, at, length);
        if (utf8::isControl(code) && code < 0x80) {
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(code));
            out += escape;
        } else if (utf8::isControl(code) || utf8::turnsText(code)) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", unsigned(code));
            out += escape;
        } else {
            out.append(text.data() + at, length);
        }
        at += length;
    }
    return out;
}

// Which members are used depends on the kind: expected is the byte limit for lineTooLong but the
// header's field count for fieldCount.
std::string describe(const LogProblem &problem)
{
    const auto quoted = [](const std::string &text) {
        return "'" + text + "'";
    };
    switch (problem.kind) {
    case LogProblem::emptyLog:
        return "the log is empty";
    case LogProblem::noHeaderColumn:
        return "not a relaymon record: the header has no column " + problem.column;
    case LogProblem::columnTwice:
        return "the header has the column " + problem.column + " twice";
    case LogProblem::fieldCount:
        return std::to_string(problem.count) + (problem.count == 1 ? " field" : " fields")
            + " where the header has " + std::to_string(problem.expected);
    case LogProblem::rowBeforeHeader:
        return "a CSV row with no header before it";
    case LogProblem::lineTooLong:
        return "the line is longer than " + std::to_string(problem.expected) + " bytes";
    case LogProblem::badTime:
        return "the timestamp " + quoted(problem.text) + " is not a time";
    case LogProblem::notNumber:
        return problem.column + " is not a whole number: " + quoted(problem.text);
    case LogProblem::notFlag:
        return problem.column + " is not 0 or 1: " + quoted(problem.text);
    case LogProblem::incompleteFrame:
        return "the frame is incomplete: " + problem.column + " is empty";
    case LogProblem::quoteNotClosed:
        return "a quoted field is not closed";
    case LogProblem::afterQuote:
        return "a quoted field is followed by more than a comma";
    case LogProblem::quoteInside:
        return "a quote inside an unquoted field";
    case LogProblem::jsonStringNotClosed:
        return "a JSON string is not closed";
    case LogProblem::jsonControlCharacter:
        return "a control character in a JSON string";
    case LogProblem::jsonBadEscape:
        return "a bad escape in a JSON string";
    case LogProblem::notJsonObject:
        return "not a JSON object";
    case LogProblem::jsonKeyNotString:
        return "a JSON object's key is not a string";
    case LogProblem::jsonNoColon:
        return "no ':' after the key " + quoted(problem.text);
    case LogProblem::jsonNoValue:
        return "no value for " + quoted(problem.text);
    case LogProblem::jsonBadValue:
        return "the value of " + quoted(problem.text) + " is not a string, number or null";
    case LogProblem::jsonNotClosed:
        return "the JSON object is not closed";
    case LogProblem::jsonMoreAfter:
        return "more after the JSON object";
    case LogProblem::jsonNoKey:
        return "no " + problem.column + " in the object";
    case LogProblem::jsonTimestampNotString:
        return "the timestamp is not a string";
    case LogProblem::jsonStringForNumber:
        return problem.column + " is a string, not a number";
    case LogProblem::noRow:
        return "no row could be read";
    }
    return "";
}

// The cause goes into the message for noRow alone, as in "no row could be read: a quoted field is
// not closed". The line number is kept in m_line and is not part of the message.
LogError::LogError(std::int64_t line, const LogProblem &problem, const LogProblem &cause)
    : std::runtime_error(problem.kind == LogProblem::noRow
            ? describe(problem) + ": " + describe(cause)
            : describe(problem))
    , m_line(line)
    , m_problem(problem)
    , m_cause(cause)
{
}

// Gives a frame held as text the same form as one read from a log. std::stoll reads base ten, so
// "05" is 5; it throws on text that is empty or does not start with a number, so the fields must
// hold number text.
LogFrame logFrameOf(const StatusFrame &frame)
{
    const auto number = [](const std::string &text) {
        return std::int64_t(std::stoll(text));
    };
    LogFrame values;
    values.voltage = number(frame.voltage);
    values.current = number(frame.current);
    values.phase = number(frame.phase);
    values.umax = number(frame.umax);
    values.umin = number(frame.umin);
    values.time = number(frame.time);
    values.calibration = number(frame.calibration);
    values.voltageRaw = number(frame.voltageRaw);
    values.currentRaw = number(frame.currentRaw);
    values.phaseByte = number(frame.phaseByte);
    values.flags = frame.flags;
    return values;
}

std::optional<RecordTime> parseRecordTime(std::string_view t)
{
    // 2026-12-15T13:00:15
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't')
        || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const int year = digitsAt(t, 0, 4);
    const int month = digitsAt(t, 5, 2);
    const int day = digitsAt(t, 8, 2);
    const int hour = digitsAt(t, 11, 2);
    const int minute = digitsAt(t, 14, 2);
    const int second = digitsAt(t, 17, 2);
    // The system clock reaches about 290 years either side of 1970.
    if (year < 1900 || year > 2199 || month < 1 || month > 12 || day < 1
        || day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59)
        return std::nullopt;
    // Date and time take 19 characters, and the size test above makes sure that one more follows:
    // the start of a fraction or of the zone. A time without a zone is refused.
    std::size_t at = 19;
    int milliseconds = 0;
    if (t[at] == '.') {
        const std::size_t first = ++at;
        while (at < t.size() && isDigit(t[at]))
            ++at;
        const std::size_t count = at - first;
        if (count < 1 || count > 9)
            return std::nullopt;
        // Three digits are kept, missing ones counted as 0 and further ones dropped: ".5" gives
        // 500, ".1239" gives 123.
        for (std::size_t i = 0; i < 3; ++i)
            milliseconds = milliseconds * 10 + (i < count ? t[first + i] - '0' : 0);
    }
    int offset = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
        // The test above wants the offset to be the last six characters, which also keeps its look
        // at t[at + 3] within the text. The sign holds for hours and minutes together: "-03:30"
        // gives -210.
        const int hours = digitsAt(t, at + 1, 2);
        const int minutes = digitsAt(t, at + 4, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * (t[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size())
        return std::nullopt;
    // Local time less the offset is UTC: 13:00:15+02:00 becomes 11:00:15. daysFromCivil returns
    // long long, so the products are not worked out in int, which milliseconds since 1970 would
    // overflow.
    const long long localMs
        = ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL
        + milliseconds;
    const long long utcMs = localMs - offset * 60000LL;
    RecordTime time;
    time.instant = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(utcMs)));
    time.offsetMinutes = offset;
    return time;
}

// The stream is held by reference and must outlive the reader. The buffer keeps this size;
// nextLine moves text within it rather than growing it.
LogReader::LogReader(std::istream &in)
    : m_in(in)
    , m_buffer(bufferSize)
{
}

// Sets aside a part of a line that is longer than the buffer. What goes beyond longestLine is
// dropped and marks the line as too long, so a stream without line ends does not fill the memory.
void LogReader::keep(const char *text, std::size_t length)
{
    const std::size_t room = longestLine - std::min(m_longLine.size(), longestLine);
    m_longLine.append(text, std::min(length, room));
    if (length > room)
        m_tooLong = true;
}

// Gives the next line without its newline, or false when the stream has no more. The line is a
// view into m_buffer or m_longLine and holds until the next call, which may move or clear them.
// From m_begin to m_end lies what has been read but not yet handed out.
bool LogReader::nextLine(std::string_view &line, LineEnd &end)
{
    m_longLine.clear();
    m_tooLong = false;
    bool spilled = false; // the line began in an earlier fill of the buffer
    while (true) {
        char *data = m_buffer.data();
        const void *newline = std::memchr(data + m_begin, '\n', m_end - m_begin);
        if (newline || m_streamEnded) {
            const std::size_t stop
                = newline ? std::size_t(static_cast<const char *>(newline) - data) : m_end;
            // Nothing is left after the last newline, so there is no further line. With spilled
            // set there is one even if its rest is empty: a last line that just filled the buffer.
            if (!newline && !spilled && m_begin == m_end)
                return false;
            if (spilled) {
                keep(data + m_begin, stop - m_begin);
                line = m_longLine;
            } else {
                line = std::string_view(data + m_begin, stop - m_begin);
                m_tooLong = line.size() > longestLine;
            }
            m_begin = newline ? stop + 1 : stop;
            end = newline ? LineEnd::newline : LineEnd::endOfFile;
            return true;
        }
        // The line goes on past what the buffer holds: what there is of it moves to the start
        // of the buffer, or, when it fills the buffer, aside.
        if (m_begin > 0) {
            std::memmove(data, data + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        } else if (m_end == m_buffer.size()) {
            keep(data, m_end);
            spilled = true;
            m_end = 0;
        }
        m_in.read(data + m_end, std::streamsize(m_buffer.size() - m_end));
        m_end += std::size_t(m_in.gcount());
        // A read that fills the free part leaves the stream good; a shorter one sets the failbit,
        // also at a plain end of file. What it did bring has been counted by gcount and is still
        // handed out before nextLine returns false.
        if (!m_in)
            m_streamEnded = true;
    }
}

// Goes on line by line until one gives a row, and returns nullptr at the end. After the first
// line, readRow comes first, then takeHeader, then afterCut; a line that none of them can use goes
// to badLine. The result points to m_row, which a later call overwrites, so a caller that keeps a
// row must copy it.
const LogRow *LogReader::next()
{
    std::string_view line;
    LineEnd end = LineEnd::newline;
    while (nextLine(line, end)) {
        // Counted before empty lines are passed over, so that the number is the line's place in
        // the log.
        ++m_lineNumber;
        const std::string_view mark = utf8ByteOrderMark;
        if (line.substr(0, mark.size()) == mark)
            line.remove_prefix(mark.size());
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() && !m_tooLong)
            continue;
        LogProblem problem;
        if (m_tooLong) {
            problem.kind = LogProblem::lineTooLong;
            problem.expected = std::int64_t(longestLine);
        }
        if (!m_firstLineSeen) {
            m_firstLineSeen = true;
            // A log starts with its header, or with a row of JSON lines.
            if (m_tooLong)
                throw LogError(m_lineNumber, problem);
            if (line.front() != '{') {
                if (!takeHeader(line, problem))
                    throw LogError(m_lineNumber, problem);
                continue;
            }
        }
        if (!m_tooLong) {
            if (readRow(line, problem))
                return row();
            // A header again: another watch appended its run here.
            LogProblem notHeader;
            // The search for "timestamp" spares an ordinary bad row a second parse as a header.
            // What was wrong with the line as a header is dropped, so that the row's problem is
            // the one reported.
            if (line.front() != '{' && line.find("timestamp") != std::string_view::npos
                && takeHeader(line, notHeader))
                continue;
            switch (afterCut(line, problem)) {
            case AfterCut::nothing:
                break;
            case AfterCut::header:
                continue;
            case AfterCut::row:
                return row();
            }
        }
        badLine(problem, end);
    }
    // A read error also gives nullptr, with none of the errors below, so the stream's state is
    // what tells it from the normal end.
    if (m_in.bad())
        return nullptr;
    if (!m_firstLineSeen)
        throw LogError(1, LogProblem {});
    // A log with a header and no rows is no error, since nothing was skipped. Where lines were,
    // the first bad one is named in preference to a last line cut off.
    if (!m_anyRow && m_skipped.any()) {
        LogProblem noRow;
        noRow.kind = LogProblem::noRow;
        if (m_skipped.badLines > 0)
            throw LogError(m_skipped.firstBadLine, noRow, m_skipped.firstProblem);
        throw LogError(m_skipped.cutOffLine, noRow, m_skipped.cutOffProblem);
    }
    return nullptr;
}

const LogRow *LogReader::row()
{
    m_anyRow = true;
    m_runs = std::max(m_runs, 1); // JSON lines have no header to begin a run
    return &m_row;
}

// Reads a line as a header and, if it holds each required column once, uses it for the CSV rows
// that follow and begins a new run. The columns may stand in another order and among others. The
// members change after the last check, so a failed try leaves the earlier header in force, and
// next can try this on a doubtful line.
bool LogReader::takeHeader(std::string_view line, LogProblem &problem)
{
    std::vector<std::string_view> header;
    std::vector<std::string> store;
    try {
        csvFields(line, header, store);
    } catch (const LineFault &bad) {
        problem = bad.problem;
        return false;
    }
    std::vector<int> columnAt;
    for (const std::string &column : requiredColumns()) {
        const auto found = std::find(header.begin(), header.end(), column);
        if (found == header.end() || std::find(found + 1, header.end(), column) != header.end()) {
            problem = LogProblem {};
            problem.kind
                = found == header.end() ? LogProblem::noHeaderColumn : LogProblem::columnTwice;
            problem.column = column;
            return false;
        }
        columnAt.push_back(static_cast<int>(found - header.begin()));
    }
    m_columnAt = std::move(columnAt);
    m_fieldCount = header.size();
    m_haveHeader = true;
    ++m_runs;
    return true;
}

// The first character decides the form, so a log may hold JSON and CSV rows together; the line
// must not be empty. On false m_row is as it was, since fromValues fills it after its last check.
bool LogReader::readRow(std::string_view line, LogProblem &problem)
{
    try {
        if (line.front() == '{')
            jsonRow(line);
        else
            csvRow(line);
        return true;
    } catch (const LineFault &bad) {
        problem = bad.problem;
        return false;
    }
}

// Saves what follows a line that was cut short with no newline after it. Either a JSON row is
// found behind the cut, or a CSV header, whose front part may itself be a whole row. On nothing no
// bad line has been noted here, so next notes the line with its own problem.
LogReader::AfterCut LogReader::afterCut(std::string_view line, const LogProblem &problem)
{
    // Where the next run's header, or the next row of JSON lines, begins: what was written
    // after the power came back.
    const std::size_t json = line.rfind("{\"timestamp\"");
    // At 0 this is the whole line, which readRow has already refused. As rfind takes the last
    // match, everything before the last row counts as one bad line.
    if (json != std::string_view::npos && json > 0) {
        LogProblem unused;
        if (!readRow(line.substr(json), unused))
            return AfterCut::nothing;
        // The real end of the line does not matter here: text follows the damaged front, so it is
        // a bad line within the log and not its cut-off end.
        badLine(problem, LineEnd::newline);
        return AfterCut::row;
    }
    std::size_t header = line.rfind("timestamp");
    if (header == std::string_view::npos || header == 0)
        return AfterCut::nothing;
    const std::string_view mark = utf8ByteOrderMark;
    // If the mark stands just before the name, it belongs to the new header and not to the last
    // field of the row before.
    const std::size_t markAt = header >= mark.size() ? header - mark.size() : header;
    if (line.substr(markAt, mark.size()) == mark)
        header = markAt;
    std::string_view tail = line.substr(header);
    if (tail.substr(0, mark.size()) == mark)
        tail.remove_prefix(mark.size());
    // The part cut short, read by the header before it; then the new header.
    LogProblem headProblem;
    // Must come before takeHeader, which replaces the columns and raises m_runs: the front belongs
    // to the old run. Its row waits in m_row while the header is taken.
    const bool headIsRow = readRow(line.substr(0, header), headProblem);
    LogProblem notHeader;
    if (!takeHeader(tail, notHeader))
        return AfterCut::nothing;
    // A head that reads as a whole row lost only its line end; it belongs to the run before.
    if (headIsRow)
        return AfterCut::row;
    badLine(headProblem, LineEnd::newline);
    return AfterCut::header;
}

void LogReader::csvRow(std::string_view line)
{
    if (!m_haveHeader)
        fault(LogProblem::rowBeforeHeader);
    csvFields(line, m_fields, m_fieldStore);
    // A row cut short within an earlier column has fewer fields than its header and stops here,
    // before m_columnAt is used to index them.
    if (m_fields.size() != m_fieldCount)
        fault(LogProblem::fieldCount, {}, {}, std::int64_t(m_fields.size()),
            std::int64_t(m_fieldCount));
    Value values[requiredColumnCount];
    for (int c = 1; c < requiredColumnCount; ++c) {
        const std::string_view field = m_fields[std::size_t(m_columnAt[std::size_t(c)])];
        if (!field.empty())
            values[c] = field;
    }
    fromValues(m_fields[std::size_t(m_columnAt[0])], values);
}

void LogReader::jsonRow(std::string_view line)
{
    const std::vector<std::string> &columns = requiredColumns();
    const std::vector<JsonMember> members = jsonObject(line);
    Value values[requiredColumnCount];
    std::string_view timestamp;
    for (int c = 0; c < requiredColumnCount; ++c) {
        const std::string &column = columns[std::size_t(c)];
        // As written, each column stands at its own place: look there first.
        auto member = std::size_t(c) < members.size() && members[std::size_t(c)].key == column
            ? members.begin() + c
            : std::find_if(members.begin(), members.end(),
                [&](const JsonMember &m) { return m.key == column; });
        if (member == members.end())
            fault(LogProblem::jsonNoKey, column);
        if (c == 0) {
            if (!member->isString)
                fault(LogProblem::jsonTimestampNotString);
            // This view, like those in values, points into members, which lives until after the
            // call to fromValues.
            timestamp = member->text;
            continue;
        }
        if (member->isString)
            fault(LogProblem::jsonStringForNumber, column);
        if (!member->isNull)
            values[c] = member->text;
    }
    fromValues(timestamp, values);
}

// The row from its values in the order of requiredColumns(); values[0] is not used.
void LogReader::fromValues(
    std::string_view timestamp, const std::optional<std::string_view> *values)
{
    const std::vector<std::string> &columns = requiredColumns();
    const std::optional<RecordTime> time = parseRecordTime(timestamp);
    if (!time)
        fault(LogProblem::badTime, {}, timestamp);

    // A frame is there whole or not at all: of the 26 values none may be present, or all. In
    // between, the first empty column is the one named.
    const int present = static_cast<int>(std::count_if(
        values + 1, values + requiredColumnCount, [](const Value &value) { return bool(value); }));
    if (present != 0 && present != requiredColumnCount - 1) {
        const Value *empty = std::find(values + 1, values + requiredColumnCount, std::nullopt);
        fault(LogProblem::incompleteFrame, columns[std::size_t(empty - values)]);
    }
    LogFrame frame;
    if (present != 0) {
        // Values 1 to 10 are the frame's numbers, so voltage, the first of frameFields, takes
        // values[1]; the flags start at 1 + 10 = 11.
        for (int i = 0; i < frameColumnCount; ++i)
            frame.*frameFields[i] = numberOf(columns[std::size_t(1 + i)], *values[1 + i]);
        for (int flag = 0; flag < relayFlagCount; ++flag) {
            const int at = 1 + frameColumnCount + flag;
            const std::string_view text = *values[at];
            // Stricter than numberOf: "01" is refused.
            if (text != "0" && text != "1")
                fault(LogProblem::notFlag, columns[std::size_t(at)], text);
            frame.flags[std::size_t(flag)] = text == "1";
        }
    }
    // No fault is raised from here on, so a refused line leaves the row before it untouched.
    m_row.line = m_lineNumber;
    // Runs count from 0: after one header m_runs is 1 and the run 0, after a second the run is 1.
    // JSON rows before any header find m_runs at 0, which the max lifts to 1, so they are run 0
    // too.
    m_row.run = std::max(m_runs, 1) - 1;
    m_row.timestamp.assign(timestamp.data(), timestamp.size());
    m_row.time = *time;
    if (present != 0)
        m_row.frame = frame;
    else
        m_row.frame.reset(); // a burst too short for a frame
}

// Notes a line that next passes over. One at the very end without a newline is not counted among
// the bad lines but kept apart, as the log may simply stop in the middle of a row. Of the others
// the first is kept with its problem, for the error that next throws when no row was read.
void LogReader::badLine(const LogProblem &problem, LineEnd end)
{
    if (end == LineEnd::endOfFile) {
        m_skipped.cutOffLine = m_lineNumber;
        m_skipped.cutOffProblem = problem;
        return;
    }
    if (m_skipped.badLines++ == 0) {
        m_skipped.firstBadLine = m_lineNumber;
        m_skipped.firstProblem = problem;
    }
}
