// SPDX-License-Identifier: MIT
#pragma once

// Reading a record back: a CSV (with its header) or JSON-lines log as relaymon-cli's watch and
// the window write it, with or without the dump column, into rows of plain values.

#include "StatusFrame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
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
};

// The time of text, or none when it is not such a time. Seconds may carry 0 to 9 decimals
// (counted to the millisecond); the offset is Z or +HH:MM / -HH:MM; years 1900 to 2199.
std::optional<RecordTime> parseRecordTime(const std::string &text);

struct LogRow {
    int line = 0; // in the file, from 1
    std::string timestamp; // as written
    RecordTime time;
    std::optional<LogFrame> frame; // none: the burst was too short for a frame (--raw)
};

// What is wrong with a log, and on which line (from 1).
class LogError : public std::runtime_error {
public:
    LogError(int line, const std::string &message);
    int line() const { return m_line; }

private:
    int m_line;
};

// The whole log, its rows in the order written. The format is told by the first line: a JSON
// object, or else a CSV header. A CSV's columns are found by name, in any order, and columns
// it does not know (a dump) are passed over; a UTF-8 byte order mark and CR LF line ends are
// taken. Throws LogError for the first line that is not a row of the log (a line cut short by a
// full disk, a foreign file), and for a log with no header.
std::vector<LogRow> readLog(std::istream &in);
