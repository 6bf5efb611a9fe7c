// SPDX-License-Identifier: MIT
// Samples running processes from /proc, for bench/run: one line per process id given,
//   PID MONOTONIC_NS TICKS VOLUNTARY NONVOLUNTARY VMRSS_KB VMHWM_KB THREADS WCHAR
// TICKS is utime + stime from /proc/PID/stat (clock ticks, the whole process); the context
// switches are summed over every thread in /proc/PID/task; WCHAR is from /proc/PID/io.
// A process that is gone prints "PID gone".
#include "ProcessStats.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>

namespace {

std::int64_t monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// utime + stime: fields 14 and 15 of /proc/PID/stat, counted past the command's closing ')'.
long long ticksOf(const std::string &proc)
{
    std::FILE *file = std::fopen((proc + "/stat").c_str(), "r");
    if (!file)
        return -1;
    char text[2048];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    const char *field = std::strrchr(text, ')');
    if (!field)
        return -1;
    long long utime = -1, stime = -1;
    // After ')': field 3 (state) onwards.
    int number = 2;
    for (const char *p = field + 1; *p; ++p) {
        if (*p != ' ')
            continue;
        ++number;
        if (number == 14)
            utime = std::strtoll(p + 1, nullptr, 10);
        else if (number == 15) {
            stime = std::strtoll(p + 1, nullptr, 10);
            break;
        }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string proc = std::string("/proc/") + argv[i];
        const std::int64_t at = monotonicNs();
        const long long ticks = ticksOf(proc);
        long long voluntary = 0, involuntary = 0;
        DIR *tasks = ::opendir((proc + "/task").c_str());
        if (ticks < 0 || !tasks) {
            if (tasks)
                ::closedir(tasks);
            std::printf("%s gone\n", argv[i]);
            continue;
        }
        while (const dirent *task = ::readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            const std::string status = proc + "/task/" + task->d_name + "/status";
            voluntary += std::max(0LL, procField(status.c_str(), "voluntary_ctxt_switches"));
            involuntary += std::max(0LL, procField(status.c_str(), "nonvoluntary_ctxt_switches"));
        }
        ::closedir(tasks);
        std::printf("%s %" PRId64 " %lld %lld %lld %lld %lld %lld %lld\n", argv[i], at, ticks,
            voluntary, involuntary, procField((proc + "/status").c_str(), "VmRSS"),
            procField((proc + "/status").c_str(), "VmHWM"),
            procField((proc + "/status").c_str(), "Threads"),
            procField((proc + "/io").c_str(), "wchar"));
    }
    return 0;
}
