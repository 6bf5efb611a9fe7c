// SPDX-License-Identifier: MIT
#include "Timestamp.h"

#include <ctime>

int utcOffsetSeconds(std::chrono::system_clock::time_point when)
{
    // The instant's own second: a time just before a change of offset keeps the old one.
    const std::time_t seconds
        = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    // localtime_r need not look at TZ or the zone file again; tzset does, so a change of the
    // machine's zone (or of TZ) is seen.
    tzset();
    std::tm local {};
    if (!localtime_r(&seconds, &local))
        return 0;
    return int(local.tm_gmtoff);
}
