// SPDX-License-Identifier: MIT
#include "Timestamp.h"

#include <cstdio>

std::string utcTimestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const long long sinceEpoch = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const long long msPerDay = 86400000;
    long long days = sinceEpoch / msPerDay;
    long long msOfDay = sinceEpoch % msPerDay;
    if (msOfDay < 0) {
        msOfDay += msPerDay;
        --days;
    }
    // The civil date of a day count from 1970-01-01 (proleptic Gregorian), with no platform
    // call: eras of 400 years, years starting in March so that the leap day comes last.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra
        = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year,
        month, day, msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60, msOfDay % 1000);
    return text;
}
