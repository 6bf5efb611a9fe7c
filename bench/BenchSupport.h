// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the probes share: the clock, a pseudo-terminal to play the device on, frames, and
// figures of the process itself.

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t monotonicNs();
// Sleeps until the CLOCK_MONOTONIC time `ns`; a late call returns at once.
void sleepUntilNs(std::int64_t ns);
inline double nsToMs(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

// A raw pseudo-terminal: the probe holds the master end and is the device; the window opens
// the device end as "Com1" (RELAYMON_COM1 is set to it).
class BenchPty {
public:
    BenchPty();
    ~BenchPty();
    BenchPty(const BenchPty &) = delete;
    BenchPty &operator=(const BenchPty &) = delete;

    const std::string &devicePath() const { return m_path; }
    // Writes every byte, blocking while the line's queue is full. False when the write fails.
    bool send(const std::uint8_t *bytes, std::size_t size);

private:
    int m_master = -1;
    std::string m_path;
};

// A status frame as the relay sends it at rest, with the given raw voltage word.
std::array<std::uint8_t, 18> statusFrame(std::uint16_t voltageRaw);
// What Edit1 shows for that frame.
std::string voltageText(std::uint16_t voltageRaw);

// A line of /proc/self/status, in kB ("VmRSS", "VmHWM"); -1 when missing.
long selfStatusKb(const char *field);
// CPU seconds of the whole process so far (getrusage).
double selfCpuSeconds();

// Nearest-rank percentile, p in (0, 100].
double percentile(std::vector<double> samples, double p);
