// SPDX-License-Identifier: MIT
#pragma once

// Reading a record back, row by row: a CSV (with its header) or JSON-lines log as relaymon-cli's
// watch and the windows write it, with or without the dump column, as logs really come: runs
// appended one after another, a last line cut off by a power loss, now and then a line that
// is not a row. The reader holds one line at a time, whatever the log's length.

#include "StatusFrame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The values of one frame as numbers.
struct LogFrame {
    std::int64_t voltage = 0; // V
    std::int64_t current = 0; // mA
    std::int64_t phase = 0;
    std::int64_t umax = 0; // V
    std::int64_t umin = 0; // V
    std::int64_t time = 0;
    std::int64_t calibration = 0;
    std::int64_t voltageRaw = 0;
    std::int64_t currentRaw = 0;
    std::int64_t phaseByte = 0;
    std::array<bool, relayFlagCount> flags {};
};

// The same values as the window shows them.
LogFrame logFrameOf(const StatusFrame &frame);

// A time as a record writes it: "2026-12-15T10:00:15.707Z" or "2026-12-15T13:00:15.707+03:00".
struct RecordTime {
    std::chrono::system_clock::time_point instant; // milliseconds
    int offsetMinutes = 0; // of the written time from UTC: 180 for +03:00, 0 for Z

    long long ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch())
            .count();
    }
};

// The time of text, or none when it is not such a time. Seconds may carry 0 to 9 decimals
// (counted to the millisecond); the offset is Z or +HH:MM / -HH:MM; years 1900 to 2199.
std::optional<RecordTime> parseRecordTime(std::string_view text);

struct LogRow {
    std::int64_t line = 0; // in the file, from 1
    // Which run of the log: 0, and one more at each header repeated where a watch appended
    // to the file another had written.
    int run = 0;
    std::string timestamp; // as written
    RecordTime time;
    std::optional<LogFrame> frame; // none: the burst was too short for a frame (--raw)
};

// Why a line is not a row of the log, as plain values, so that a message can be worded in
// either language. Text taken from the log is already made printable (printableExcerpt).
struct LogProblem {
    enum Kind {
        emptyLog,
        noHeaderColumn, // column
        columnTwice, // column
        fieldCount, // count fields where the header has expected
        rowBeforeHeader,
        lineTooLong, // longer than expected bytes
        badTime, // text
        notNumber, // column, text
        notFlag, // column, text
        incompleteFrame, // column
        quoteNotClosed,
        afterQuote,
        quoteInside,
        jsonStringNotClosed,
        jsonControlCharacter,
        jsonBadEscape,
        notJsonObject,
        jsonKeyNotString,
        jsonNoColon, // text: the key
        jsonNoValue, // text: the key
        jsonBadValue, // text: the key
        jsonNotClosed,
        jsonMoreAfter,
        jsonNoKey, // column
        jsonTimestampNotString,
        jsonStringForNumber, // column
        noRow, // a log whose lines are all unreadable; its first bad line's problem is in cause
    };
    Kind kind = emptyLog;
    std::string column;
    std::string text;
    std::int64_t count = 0;
    std::int64_t expected = 0;
};

// The problem in English, as relaymon-cli's messages give it: "3 fields where the header has 27".
std::string describe(const LogProblem &problem);

// Text from a log for a message: control characters, invalid UTF-8 and the characters that turn
// a terminal's text around are written as \xNN or \u{NNNN}, so that a message never passes them
// to the terminal; cut to about 40 characters with "..." after it.
std::string printableExcerpt(std::string_view text);

// What is wrong with a log, on which line (from 1), when the log is refused.
// For noRow, the line is the first that could not be read, and cause says why.
class LogError : public std::runtime_error {
public:
    LogError(std::int64_t line, const LogProblem &problem, const LogProblem &cause = {});
    std::int64_t line() const { return m_line; }
    const LogProblem &problem() const { return m_problem; }
    const LogProblem &cause() const { return m_cause; }

private:
    std::int64_t m_line;
    LogProblem m_problem;
    LogProblem m_cause;
};

// The lines of a log that were left out. Nothing is left out silently: whoever reads a log
// says what this holds.
struct LogSkipped {
    // Lines in the log that are not rows of it, counted; the first of them named.
    std::int64_t badLines = 0;
    std::int64_t firstBadLine = 0;
    LogProblem firstProblem;
    // The last line, with no line end after it, that is not a whole row: cut off as the file
    // was being written (a power loss). Not counted with the bad lines.
    std::int64_t cutOffLine = 0;
    LogProblem cutOffProblem;

    bool any() const { return badLines > 0 || cutOffLine > 0; }
};

// Reads a log row by row, in the order written. What a line is, is told by the line: a JSON
// object is a row of JSON lines; any other line is CSV, read by the columns of the last header,
// found by name, in any order (columns it does not know, a dump, are passed over). A UTF-8 byte
// order mark at the start of a line and CR LF line ends are taken.
//
// The log is refused (LogError) when its first line is neither a header nor a JSON object,
// when it is empty, and, at its end, when it had lines but not one of them was a row. Anything
// else that is not a row is left out and told in skipped():
// - a header repeated, with or without the byte order mark, is where another watch appended
//   its run to the file: the rows after it are read by it, and count as the next run;
// - a line that is not a row is left out and counted; when it is one cut short with the next
//   run's header after it on the same line (a power loss, then a watch that appended), that
//   header is taken;
// - the last line, when it has no line end and is not a row, is taken as cut off.
class LogReader {
public:
    explicit LogReader(std::istream &in);

    // The next row, or null at the end of the log (or when reading the stream fails: ask the
    // stream). The row is valid until the next call.
    const LogRow *next();

    const LogSkipped &skipped() const { return m_skipped; }
    // The runs read so far (1 once a row was read, and more where runs were appended).
    int runs() const { return m_runs; }
    // Lines longer than this are not rows of any record; they are counted, never held.
    static constexpr std::size_t longestLine = 1 << 20;

private:
    enum class LineEnd { newline, endOfFile };
    bool nextLine(std::string_view &line, LineEnd &end);
    void keep(const char *text, std::size_t length);
    enum class AfterCut { nothing, header, row };
    const LogRow *row();
    bool takeHeader(std::string_view line, LogProblem &problem);
    bool readRow(std::string_view line, LogProblem &problem);
    // These throw the line's fault.
    void csvRow(std::string_view line);
    void jsonRow(std::string_view line);
    void fromValues(std::string_view timestamp, const std::optional<std::string_view> *values);
    AfterCut afterCut(std::string_view line, const LogProblem &problem);
    void badLine(const LogProblem &problem, LineEnd end);

    std::istream &m_in;
    std::vector<char> m_buffer; // what was read of the stream and not yet taken as lines
    std::size_t m_begin = 0, m_end = 0;
    bool m_streamEnded = false;
    std::string m_longLine; // a line that runs past the end of the buffer
    bool m_tooLong = false; // the line read is longer than longestLine
    std::int64_t m_lineNumber = 0;
    bool m_firstLineSeen = false;
    bool m_haveHeader = false;
    std::vector<int> m_columnAt; // the field of each required column
    std::size_t m_fieldCount = 0;
    std::vector<std::string_view> m_fields;
    std::vector<std::string> m_fieldStore; // quoted fields, unescaped
    LogRow m_row;
    bool m_anyRow = false;
    int m_runs = 0;
    LogSkipped m_skipped;
};
