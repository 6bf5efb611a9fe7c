// SPDX-License-Identifier: MIT
#include "ProcessStats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

// Takes CPU time from getrusage and single numbers from /proc text files, scanned line by line up
// to the first match.
double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long processStatusKb(const char *field)
{
    return static_cast<long>(procField("/proc/self/status", field));
}

long long procField(const char *path, const char *name)
{
    std::FILE *file = std::fopen(path, "r");
    if (!file)
        return -1;
    char line[512];
    long long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file)) {
        // The colon must follow at once, so "VmR" does not match "VmRSS:". strtoll skips the
        // blanks and stops at the unit: "VmRSS:  1234 kB" gives 1234.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}
