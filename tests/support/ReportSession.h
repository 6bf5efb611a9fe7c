// SPDX-License-Identifier: MIT
#pragma once

// A made-up three-phase session and its report, and the report's voltage chart read back from
// its SVG into columns and Umax levels: what the suites that hold a trend's drawing against the
// report's SVG of the same frames share, the Qt window's, the Win32 window's and the toolkit-free
// one's. No toolkit.

#include "BurstGate.h"
#include "PlotGeometry.h"
#include "RecordSummary.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace reportsession {

constexpr long long sessionStart = 1797328815000; // 2026-12-15T10:00:15Z

// An 18-byte status frame: voltage volts (raw = volts / 0.549, rounded), current raw 16, phase
// word and byte, Umax and Umin, the flags, calibration 151.
std::vector<std::uint8_t> frameBytes(int volts, int phase, int umax = 250, int umin = 190,
    std::uint16_t flags = 0, int calibration = 151);
// The frame as the burst gate hands it on: its bytes written out and decoded.
BurstGate::Burst burstOf(const std::vector<std::uint8_t> &bytes);

// A burst as the window shows it, at ms since the epoch.
struct Shown {
    long long ms;
    BurstGate::Burst burst;
};

// Whether phase B sags below Umin late in the session.
enum class PhaseB { steady, sags };

// A three-phase session from sessionStart, frames every 400 ms: phase C swells past Umax (its
// flag Umax-C set meanwhile), the port closed for 20 s (a gap), Umax raised from 250 to 260
// after it; phase B sags if asked.
std::vector<Shown> session(PhaseB phaseB = PhaseB::sags);
// The bursts as the window records them, read back and summed up as a report does.
RecordSummary reportOf(const std::vector<Shown> &shown);

using Columns = std::map<int, std::pair<std::int64_t, std::int64_t>>; // column: least, greatest

// A series' ranges by column.
Columns columnsOf(const plot::SeriesPicture &series);
// The columns that spans cover.
std::set<int> spanColumns(const std::vector<plot::ColumnSpan> &spans);

// The numbers after each command letter of an SVG path.
std::vector<std::pair<char, std::vector<double>>> pathCommands(const std::string &d);
// The value of every name="..." in svg between each marker `after` and the next `end`.
std::vector<std::string> attributes(const std::string &svg, const std::string &after,
    const std::string &name, const std::string &end);
// Where the report's voltage chart places the picture's columns and values.
plot::Placement svgPlacement(const plot::Picture &picture);
// The report's voltage chart read back into columns per phase: each range path goes through the
// centres of its columns at their greatest values, then back at their least. A path whose way
// back does not meet its way out column by column is thrown as std::runtime_error.
std::map<std::string, Columns> svgColumns(const std::string &svg, const plot::Picture &picture);
// The levels, in volts, at which the report's voltage chart draws Umax.
std::set<std::int64_t> svgUmaxLevels(const std::string &svg, const plot::Picture &picture);

} // namespace reportsession
