// SPDX-License-Identifier: MIT
#pragma once

// The wall-clock time of a record, as text.

#include <chrono>
#include <string>

// The calendar date and clock time of a count of milliseconds from 1970-01-01T00:00 (on UTC, or
// on a local clock when the offset is added first), proleptic Gregorian.
struct CivilTime {
    long long year, month, day, hour, minute, second, ms;
};
CivilTime civilTimeOf(long long msSinceEpoch);

// "2026-12-15T07:55:42.123Z": ISO 8601, UTC, milliseconds.
std::string utcTimestamp(std::chrono::system_clock::time_point when);

// "2026-12-15T13:00:15.707+03:00": ISO 8601, the local time at that instant with its offset
// from UTC, milliseconds. The offset is the one the system's time-zone rules give for that
// very instant, so a log that runs across a change to or from summer time shows the new offset
// from the first row after it. Offsets of whole seconds (the local mean time of old dates) are
// cut to whole minutes, and the clock time follows the offset written: the text always names
// the right instant.
std::string localTimestamp(std::chrono::system_clock::time_point when);

// The system's offset of local time from UTC at that instant, in seconds east of Greenwich
// (10800 for +03:00, -18000 for -05:00); 0 when the system cannot tell. Each call asks the
// system afresh, so a change of the machine's time zone shows from the next record on.
int utcOffsetSeconds(std::chrono::system_clock::time_point when);
