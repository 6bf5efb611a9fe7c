// SPDX-License-Identifier: MIT
#include "LogReader.h"

#include "FrameRecord.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace {

// The columns a row must have: the timestamp, then the frame's and the flags' (recordColumns).
constexpr int frameColumnCount = 10;
constexpr int requiredColumnCount = 1 + frameColumnCount + relayFlagCount;

// The frame's fields in the order of their columns.
std::int64_t LogFrame::*const frameFields[frameColumnCount] = { &LogFrame::voltage,
    &LogFrame::current, &LogFrame::phase, &LogFrame::umax, &LogFrame::umin, &LogFrame::time,
    &LogFrame::calibration, &LogFrame::voltageRaw, &LogFrame::currentRaw, &LogFrame::phaseByte };

const std::vector<std::string> &requiredColumns()
{
    static const std::vector<std::string> columns = recordColumns(false);
    return columns;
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
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::string quoted(std::string_view text)
{
    constexpr std::size_t longest = 40;
    if (text.size() > longest)
        return "'" + std::string(text.substr(0, longest)) + "...'";
    return "'" + std::string(text) + "'";
}

// A field's value: text, or none for an empty CSV field and a JSON null.
using Value = std::optional<std::string_view>;

std::int64_t numberOf(int line, const std::string &column, std::string_view text)
{
    // Up to twelve digits: more than any frame's field can hold (seven), less than overflows.
    if (text.empty() || text.size() > 12
        || !std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c); }))
        throw LogError(line, column + " is not a whole number: " + quoted(text));
    std::int64_t value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return value;
}

// A row from its values in the order of requiredColumns(); the timestamp is text already.
LogRow rowOf(int line, std::string timestamp, const Value *values)
{
    const std::vector<std::string> &columns = requiredColumns();
    LogRow row;
    row.line = line;
    const std::optional<RecordTime> time = parseRecordTime(timestamp);
    if (!time)
        throw LogError(line, "the timestamp " + quoted(timestamp) + " is not a time");
    row.timestamp = std::move(timestamp);
    row.time = *time;

    const int present = static_cast<int>(std::count_if(
        values + 1, values + requiredColumnCount, [](const Value &value) { return bool(value); }));
    if (present == 0)
        return row; // a burst too short for a frame
    if (present != requiredColumnCount - 1) {
        const Value *empty = std::find(values + 1, values + requiredColumnCount, std::nullopt);
        throw LogError(
            line, "the frame is incomplete: " + columns[std::size_t(empty - values)] + " is empty");
    }
    LogFrame frame;
    for (int i = 0; i < frameColumnCount; ++i)
        frame.*frameFields[i] = numberOf(line, columns[std::size_t(1 + i)], *values[1 + i]);
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        const int at = 1 + frameColumnCount + flag;
        const std::string_view text = *values[at];
        if (text != "0" && text != "1")
            throw LogError(line, columns[std::size_t(at)] + " is not 0 or 1: " + quoted(text));
        frame.flags[std::size_t(flag)] = text == "1";
    }
    row.frame = frame;
    return row;
}

// CSV fields of one line; a field in quotes may hold commas and doubled quotes. Unquoted
// fields are views into line; quoted ones are unescaped into store.
std::vector<std::string_view> csvFields(
    int lineNumber, std::string_view line, std::vector<std::string> &store)
{
    std::vector<std::string_view> fields;
    std::vector<std::size_t> quotedFields; // their places in fields, in the order of store
    store.clear();
    std::size_t at = 0;
    while (true) {
        if (at < line.size() && line[at] == '"') {
            std::string field;
            std::size_t i = at + 1;
            while (true) {
                if (i >= line.size())
                    throw LogError(lineNumber, "a quoted field is not closed");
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
            store.push_back(std::move(field));
            quotedFields.push_back(fields.size());
            fields.emplace_back();
            at = i + 1;
            if (at < line.size() && line[at] != ',')
                throw LogError(lineNumber, "a quoted field is followed by more than a comma");
        } else {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            const std::string_view field = line.substr(at, comma - at);
            if (field.find('"') != std::string_view::npos)
                throw LogError(lineNumber, "a quote inside an unquoted field");
            fields.push_back(field);
            at = comma;
        }
        if (at >= line.size())
            break;
        ++at; // the comma
    }
    // Now that store no longer grows, its strings stay where they are.
    for (std::size_t i = 0; i < quotedFields.size(); ++i)
        fields[quotedFields[i]] = store[i];
    return fields;
}

// A JSON string starting at text[at] == '"'; at ends past its closing quote.
std::string jsonString(int line, std::string_view text, std::size_t &at)
{
    std::string value;
    ++at;
    while (true) {
        if (at >= text.size())
            throw LogError(line, "a JSON string is not closed");
        const char c = text[at++];
        if (c == '"')
            return value;
        if (static_cast<unsigned char>(c) < 0x20)
            throw LogError(line, "a control character in a JSON string");
        if (c != '\\') {
            value += c;
            continue;
        }
        if (at >= text.size())
            throw LogError(line, "a JSON string is not closed");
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
                throw LogError(line, "a bad \\u escape in a JSON string");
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
            throw LogError(line, "a bad escape in a JSON string");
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
std::vector<JsonMember> jsonObject(int line, std::string_view text)
{
    std::vector<JsonMember> members;
    std::size_t at = 0;
    skipSpace(text, at);
    if (at >= text.size() || text[at] != '{')
        throw LogError(line, "not a JSON object");
    ++at;
    skipSpace(text, at);
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        while (true) {
            skipSpace(text, at);
            if (at >= text.size() || text[at] != '"')
                throw LogError(line, "a JSON object's key is not a string");
            JsonMember member;
            member.key = jsonString(line, text, at);
            skipSpace(text, at);
            if (at >= text.size() || text[at] != ':')
                throw LogError(line, "no ':' after the key " + quoted(member.key));
            ++at;
            skipSpace(text, at);
            if (at >= text.size())
                throw LogError(line, "no value for " + member.key);
            const char c = text[at];
            if (c == '"') {
                member.isString = true;
                member.text = jsonString(line, text, at);
            } else if (text.substr(at, 4) == "null") {
                member.isNull = true;
                at += 4;
            } else if (text.substr(at, 4) == "true" || text.substr(at, 5) == "false") {
                member.text = text.substr(at, 4) == "true" ? "true" : "false";
                at += member.text.size();
            } else if (c == '-' || isDigit(c)) {
                const std::size_t start = at;
                while (at < text.size()
                    && (isDigit(text[at]) || text[at] == '-' || text[at] == '+' || text[at] == '.'
                        || text[at] == 'e' || text[at] == 'E'))
                    ++at;
                member.text = std::string(text.substr(start, at - start));
            } else {
                throw LogError(
                    line, "the value of " + member.key + " is not a string, number or null");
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
            throw LogError(line, "the JSON object is not closed");
        }
    }
    skipSpace(text, at);
    if (at != text.size())
        throw LogError(line, "more after the JSON object");
    return members;
}

LogRow jsonRow(int line, std::string_view text)
{
    const std::vector<std::string> &columns = requiredColumns();
    const std::vector<JsonMember> members = jsonObject(line, text);
    Value values[requiredColumnCount];
    std::string timestamp;
    for (int c = 0; c < requiredColumnCount; ++c) {
        const std::string &column = columns[std::size_t(c)];
        // As written, each column stands at its own place: look there first.
        auto member = std::size_t(c) < members.size() && members[std::size_t(c)].key == column
            ? members.begin() + c
            : std::find_if(members.begin(), members.end(),
                [&](const JsonMember &m) { return m.key == column; });
        if (member == members.end())
            throw LogError(line, "no " + column + " in the object");
        if (c == 0) {
            if (!member->isString)
                throw LogError(line, "the timestamp is not a string");
            timestamp = member->text;
            continue;
        }
        if (member->isString)
            throw LogError(line, column + " is a string, not a number");
        if (!member->isNull)
            values[c] = member->text;
    }
    return rowOf(line, std::move(timestamp), values);
}

} // namespace

LogError::LogError(int line, const std::string &message)
    : std::runtime_error(message)
    , m_line(line)
{
}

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

std::optional<RecordTime> parseRecordTime(const std::string &text)
{
    const std::string_view t = text;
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
    std::size_t at = 19;
    int milliseconds = 0;
    if (t[at] == '.') {
        const std::size_t first = ++at;
        while (at < t.size() && isDigit(t[at]))
            ++at;
        const std::size_t count = at - first;
        if (count < 1 || count > 9)
            return std::nullopt;
        const std::string thousandths = (std::string(t.substr(first, count)) + "00").substr(0, 3);
        milliseconds = digitsAt(thousandths, 0, 3);
    }
    int offset = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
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

std::vector<LogRow> readLog(std::istream &in)
{
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view text = all;
    const std::string_view mark = utf8ByteOrderMark;
    if (text.substr(0, mark.size()) == mark)
        text.remove_prefix(mark.size());

    std::vector<LogRow> rows;
    std::vector<std::string> store;
    bool json = false;
    bool formatKnown = false;
    std::vector<int> columnAt; // CSV: the field of each required column
    std::size_t fieldCount = 0;
    int lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (!formatKnown) {
            formatKnown = true;
            json = line.front() == '{';
            if (!json) {
                const std::vector<std::string_view> header = csvFields(lineNumber, line, store);
                const std::vector<std::string> &columns = requiredColumns();
                for (const std::string &column : columns) {
                    const auto found = std::find(header.begin(), header.end(), column);
                    if (found == header.end())
                        throw LogError(lineNumber,
                            "not a relaymon record: the header has no column " + column);
                    if (std::find(found + 1, header.end(), column) != header.end())
                        throw LogError(
                            lineNumber, "the header has the column " + column + " twice");
                    columnAt.push_back(static_cast<int>(found - header.begin()));
                }
                fieldCount = header.size();
                continue;
            }
        }
        if (json) {
            rows.push_back(jsonRow(lineNumber, line));
            continue;
        }
        const std::vector<std::string_view> fields = csvFields(lineNumber, line, store);
        if (fields.size() != fieldCount)
            throw LogError(lineNumber,
                std::to_string(fields.size()) + " fields where the header has "
                    + std::to_string(fieldCount));
        Value values[requiredColumnCount];
        for (int c = 0; c < requiredColumnCount; ++c) {
            const std::string_view field = fields[std::size_t(columnAt[std::size_t(c)])];
            if (!field.empty())
                values[c] = field;
        }
        rows.push_back(rowOf(lineNumber, std::string(fields[std::size_t(columnAt[0])]), values));
    }
    if (!formatKnown)
        throw LogError(1, "the log is empty");
    return rows;
}
