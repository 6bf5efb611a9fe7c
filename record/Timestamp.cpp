// SPDX-License-Identifier: MIT
#include "Timestamp.h"

#include <cstdio>
#include <cstdlib>

namespace {

// "2026-12-15T07:55:42.123" for a count of milliseconds from 1970-01-01T00:00 on some clock.
std::string clockText(long long sinceEpoch)
{
    const CivilTime c = civilTimeOf(sinceEpoch);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lld", c.year,
        c.month, c.day, c.hour, c.minute, c.second, c.ms);
    return text;
}

long long msSinceEpoch(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(when.time_since_epoch()).count();
}

} // namespace

CivilTime civilTimeOf(long long ms)
{
    const long long msPerDay = 86400000;
    long long days = ms / msPerDay;
    long long msOfDay = ms % msPerDay;
    // The remainder takes the sign of ms, so a time before 1970 can leave a negative one, which
    // borrows a day: -1 becomes day -1 and 86399999, that is 23:59:59.999 on 1969-12-31.
    if (msOfDay < 0) {
        msOfDay += msPerDay;
        --days;
    }
    // The civil date of a day count from 1970-01-01, with no platform call: eras of 400 years,
    // years starting in March so that the leap day comes last.
    days += 719468;
    // Division cuts toward zero, so a negative day count is first moved down by 146096 to land in
    // the era below; dayOfEra then stays within 0 to 146096.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra
        = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0: day 31 of such a year gives (155 + 2) / 153 = 1, April, and
    // then day 31 - 31 + 1 = 1.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February close a year begun in March, so they belong to the next calendar year.
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return { year, month, day, msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60,
        msOfDay % 1000 };
}

std::string utcTimestamp(std::chrono::system_clock::time_point when)
{
    return clockText(msSinceEpoch(when)) + 'Z';
}

std::string localTimestamp(std::chrono::system_clock::time_point when)
{
    const int offsetMinutes = utcOffsetSeconds(when) / 60;
    // The sign is written apart from the hours, which for -30 minutes are 0 and would lose it:
    // "-00:30".
    const int magnitude = std::abs(offsetMinutes);
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
        magnitude / 60, magnitude % 60);
    return clockText(msSinceEpoch(when) + offsetMinutes * 60000LL) + offset;
}
