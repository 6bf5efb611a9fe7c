// SPDX-License-Identifier: MIT
// The time stamps of records: ISO 8601 with milliseconds, in UTC ("Z") worked out without the
// platform's calendar functions, and in local time with the offset that the system's time-zone
// rules give for the very instant, across changes to and from summer time.
//
// On Linux each case names its zone through TZ. Windows takes its zone from the system, which a
// test cannot change for itself; under Wine the system's zone is the one the TZ of the Linux
// side names, which CTest sets for this suite to the rule of US Eastern time. Where the zone is
// some other one, the cases of local time say so and are skipped.
#include "doctest.h"

#include "Timestamp.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using std::chrono::system_clock;

// US Eastern time as POSIX writes it: five hours west, summer time from the second Sunday of
// March to the first Sunday of November, changing at 02:00 local time.
constexpr const char *easternRule = "EST5EDT,M3.2.0,M11.1.0";

// Whether local time now follows the rule: on POSIX by setting TZ, on Windows by asking
// whether the system's zone is that one (Eastern: 300 minutes west, an hour of summer time from
// March to November).
bool inZone(const char *rule)
{
#ifdef _WIN32
    if (std::string(rule) != easternRule)
        return false;
    DYNAMIC_TIME_ZONE_INFORMATION zone {};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return false;
    return zone.Bias == 300 && zone.DaylightBias == -60 && zone.DaylightDate.wMonth == 3
        && zone.StandardDate.wMonth == 11;
#else
    return setenv("TZ", rule, 1) == 0;
#endif
}

// The instant of a UTC calendar time.
system_clock::time_point utc(
    int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    // Days from 1970-01-01 of a civil date (proleptic Gregorian), years starting in March.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = era * 146097LL + dayOfEra - 719468;
    const long long msSinceEpoch
        = ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + ms;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::milliseconds(msSinceEpoch)));
}

struct LocalRow {
    const char *name;
    system_clock::time_point when;
    const char *text;
};

void checkLocal(const char *rule, std::initializer_list<LocalRow> rows)
{
    INFO("zone " << rule);
    if (!inZone(rule)) {
        MESSAGE(
            "skipped: the system's time zone is not " << rule << " (Windows: the session's TZ)");
        return;
    }
    for (const LocalRow &row : rows) {
        INFO(row.name);
        CHECK_EQ(localTimestamp(row.when), row.text);
    }
}

} // namespace

TEST_CASE("time stamps in UTC")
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
        const system_clock::time_point when { std::chrono::duration_cast<system_clock::duration>(
            std::chrono::milliseconds(row.msSinceEpoch)) };
        CHECK_EQ(utcTimestamp(when), row.text);
    }
}

// Summer time begins at 07:00 UTC on 8 March 2026 (02:00 EST becomes 03:00 EDT) and ends at
// 06:00 UTC on 1 November (02:00 EDT becomes 01:00 EST): a log running across either shows
// the new offset from the first row after the change.
TEST_CASE("local time across changes of summer time")
{
    checkLocal(easternRule,
        {
            { "winter", utc(2026, 12, 15, 10, 0, 15, 707), "2026-12-15T05:00:15.707-05:00" },
            { "the last moment of winter time", utc(2026, 3, 8, 6, 59, 59, 999),
                "2026-03-08T01:59:59.999-05:00" },
            { "the first moment of summer time", utc(2026, 3, 8, 7, 0, 0),
                "2026-03-08T03:00:00.000-04:00" },
            { "the last moment of summer time", utc(2026, 11, 1, 5, 59, 59, 999),
                "2026-11-01T01:59:59.999-04:00" },
            { "the hour that comes twice, the second time", utc(2026, 11, 1, 6, 0, 0),
                "2026-11-01T01:00:00.000-05:00" },
            { "the old year still, in local time", utc(2027, 1, 1, 3, 30, 0),
                "2026-12-31T22:30:00.000-05:00" },
        });
}

#ifndef _WIN32
TEST_CASE("local time in other zones (TZ)")
{
    // Summer time of the southern hemisphere: from the first Sunday of October to the first
    // Sunday of April, at 02:00 and 03:00 local time.
    checkLocal("AEST-10AEDT,M10.1.0,M4.1.0/3",
        {
            { "summer in December", utc(2026, 12, 15, 10, 0, 15, 707),
                "2026-12-15T21:00:15.707+11:00" },
            { "the last moment of summer time", utc(2026, 4, 4, 15, 59, 59, 999),
                "2026-04-05T02:59:59.999+11:00" },
            { "winter from then on", utc(2026, 4, 4, 16, 0, 0), "2026-04-05T02:00:00.000+10:00" },
        });
    checkLocal("IST-5:30",
        { { "half an hour", utc(2026, 12, 15, 20, 0, 0), "2026-12-16T01:30:00.000+05:30" } });
    checkLocal("<-0330>3:30",
        { { "west, half an hour, the day before", utc(2026, 1, 1, 1, 0, 0),
            "2025-12-31T21:30:00.000-03:30" } });
    checkLocal("UTC0",
        { { "a zone of UTC", utc(2026, 12, 15, 10, 0, 0), "2026-12-15T10:00:00.000+00:00" } });
}

// A running program sees a change of the zone at the next record.
TEST_CASE("a change of the zone shows at once")
{
    const system_clock::time_point when = utc(2026, 12, 15, 10, 0, 0);
    REQUIRE(inZone("<+03>-3"));
    CHECK_EQ(localTimestamp(when), "2026-12-15T13:00:00.000+03:00");
    REQUIRE(inZone(easternRule));
    CHECK_EQ(localTimestamp(when), "2026-12-15T05:00:00.000-05:00");
    CHECK_EQ(utcOffsetSeconds(when), -5 * 3600);
}
#endif
