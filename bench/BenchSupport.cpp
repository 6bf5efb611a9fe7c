// SPDX-License-Identifier: MIT
#include "BenchSupport.h"

#include "PtyPair.h"
#include "StatusFrame.h"
#include "TForm1.h"

#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

// Gives the probes one monotonic clock, so times taken on the device thread and the UI thread can
// be subtracted. A window probe calls showAndOpen first, then sends statusFrame bytes on a
// schedule kept by sleepUntilNs; latency_probe matches the window's text against voltageText and
// sums up with percentile.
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
    // The deadline is absolute, so a sleep cut short by a signal resumes without drift. The error
    // is the return value, not errno.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
}

// The voltage goes low byte first: 300 (0x012C) becomes 0x2C, 0x01.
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

double percentile(std::vector<double> samples, double p)
{
    // With no samples, latency_probe prints nan.
    if (samples.empty())
        return NAN;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * samples.size()));
    // Five samples at p 50: 2.5 rounds up to rank 3, index 2. The clamp keeps rank 0 from wrapping
    // below the first element.
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

bool showAndOpen(TForm1 &form, const PtyPair &pty, const char *probe)
{
    qputenv("RELAYMON_COM1", QByteArray::fromStdString(pty.devicePath()));
    form.show();
    form.open->click();
    if (!form.Comm1.Enabled())
        std::fprintf(stderr, "%s: the port did not open\n", probe);
    return form.Comm1.Enabled();
}
