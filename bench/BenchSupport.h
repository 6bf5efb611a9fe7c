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

// A status frame as the relay sends it at rest, with the given raw voltage word.
std::array<std::uint8_t, 18> statusFrame(std::uint16_t voltageRaw);
// What Edit1 shows for that frame.
std::string voltageText(std::uint16_t voltageRaw);

class PtyPair;
class TForm1;
// Shows the window and presses "open" with the probe's pty as "Com1"; false, with a message,
// when the port does not open.
bool showAndOpen(TForm1 &form, const PtyPair &pty, const char *probe);

// Nearest-rank percentile, p in (0, 100].
double percentile(std::vector<double> samples, double p);
