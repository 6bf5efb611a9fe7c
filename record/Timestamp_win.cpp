// SPDX-License-Identifier: MIT
#include "Timestamp.h"

#include <windows.h>

namespace {

// 100-nanosecond ticks since 1601-01-01, the epoch of FILETIME.
constexpr long long ticksPerMs = 10000;
constexpr long long msFrom1601To1970 = 11644473600000LL;

FILETIME fileTimeOf(long long ticks)
{
    return { DWORD(ticks & 0xFFFFFFFF), DWORD(static_cast<unsigned long long>(ticks) >> 32) };
}

long long ticksOf(const FILETIME &time)
{
    return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

int utcOffsetSeconds(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const FILETIME utcFile = fileTimeOf((ms + msFrom1601To1970) * ticksPerMs);
    SYSTEMTIME utc {};
    if (!FileTimeToSystemTime(&utcFile, &utc))
        return 0;
    // The zone as the system has it now, asked afresh each time (a change of the machine's
    // zone shows from the next record on), with the rules of the instant's own year: Windows
    // keeps the years in which a zone's rules changed. (SystemTimeToTzSpecificLocalTimeEx does
    // the same in one call, but Wine's kernel32 does not have it.)
    DYNAMIC_TIME_ZONE_INFORMATION zone {};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return 0;
    TIME_ZONE_INFORMATION rules {};
    if (zone.DynamicDaylightTimeDisabled
        || !GetTimeZoneInformationForYear(utc.wYear, &zone, &rules)) {
        // The zone's rules as they are now, for every year.
        rules.Bias = zone.Bias;
        rules.StandardBias = zone.StandardBias;
        rules.StandardDate = zone.StandardDate;
        rules.DaylightBias = zone.DaylightBias;
        rules.DaylightDate = zone.DaylightDate;
    }
    SYSTEMTIME local {};
    if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local))
        return 0;
    FILETIME localFile {};
    if (!SystemTimeToFileTime(&local, &localFile))
        return 0;
    return int((ticksOf(localFile) - ticksOf(utcFile)) / (ticksPerMs * 1000));
}
