// SPDX-License-Identifier: MIT
// The time stamps of relaymon-cli's records: ISO 8601 in UTC with milliseconds, worked out
// without the platform's calendar functions.
#include "doctest.h"

#include "Timestamp.h"

TEST_CASE("time stamps")
{
    const struct {
        const char *name;
        long long msSinceEpoch;
        const char *text;
    } rows[] = {
        { "the epoch", 0, "1970-01-01T00:00:00.000Z" },
        { "a leap day", 951827696789, "2000-02-29T12:34:56.789Z" },
        { "today", 1797321342123, "2026-12-15T07:55:42.123Z" },
        { "no leap day in 2100", 4107542400000, "2100-03-01T00:00:00.000Z" },
        { "just before the epoch", -1, "1969-12-31T23:59:59.999Z" },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        const std::chrono::system_clock::time_point when {
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::milliseconds(row.msSinceEpoch))
        };
        CHECK_EQ(utcTimestamp(when), row.text);
    }
}
