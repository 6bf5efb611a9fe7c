// SPDX-License-Identifier: MIT
#include "BenchSupport.h"

#include "StatusFrame.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

std::int64_t monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepUntilNs(std::int64_t ns)
{
    timespec until {};
    until.tv_sec = static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
}

BenchPty::BenchPty()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
        || ::ptsname_r(m_master, name, sizeof name) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    m_path = name;
    // Set on the master, these apply to the device end: every byte passes unchanged.
    termios tio {};
    ::tcgetattr(m_master, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(m_master, TCSANOW, &tio);
}

BenchPty::~BenchPty()
{
    if (m_master >= 0)
        ::close(m_master);
}

bool BenchPty::send(const std::uint8_t *bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::write(m_master, bytes + done, size - done);
        if (r > 0)
            done += static_cast<std::size_t>(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

std::array<std::uint8_t, 18> statusFrame(std::uint16_t voltageRaw)
{
    // 13 units of current (about 300 mA), phase 1, Umax 250, Umin 190, Time 50, no flags,
    // calibration constant 151.
    return { static_cast<std::uint8_t>(voltageRaw & 0xFF),
        static_cast<std::uint8_t>(voltageRaw >> 8), 13, 0, 1, 0, 250, 0, 190, 0, 50, 0, 0, 0, 1, 0,
        0, 151 };
}

std::string voltageText(std::uint16_t voltageRaw)
{
    const auto frame = statusFrame(voltageRaw);
    return decodeStatusFrame(frame.data(), static_cast<int>(frame.size()))->voltage;
}

long selfStatusKb(const char *field)
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

double selfCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return NAN;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * samples.size()));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}
