// SPDX-License-Identifier: MIT
#pragma once

// What the window showed over the last minutes, for its trend: each frame it showed with the
// time its burst began (the time its record row carries), each calibration byte the operator
// wrote with its value, and each change of the port (opened, closed, the device lost). Bounded:
// the last fifteen minutes, and never more than mostEntries, so the memory it takes does not
// grow with the time the window runs. The window feeds it whether its trend is open or not (a
// few dozen bytes a burst), so that a trend opened shows the last minutes at once.

#include "LogReader.h"
#include "PlotModel.h"

#include <array>
#include <cstdint>
#include <deque>

namespace trend {

enum class PortEvent : std::uint8_t {
    opened, // "open", or the device back and the port opened again
    closed, // "close", or the watch for a lost device given up by the operator
    lost, // the device went away; the window waits for it
};

class History {
public:
    // The longest span a trend shows.
    static constexpr long long keptMs = 15 * 60 * 1000;
    // A burst takes at least the 60 ms of the gate: fifteen minutes hold at most 15000 of them,
    // and what is more (calibration writes pressed by the thousand) pushes the oldest out.
    static constexpr std::size_t mostEntries = 16384;
    static constexpr long long clockSetBackMs = 10000;

    // Times are milliseconds since 1970 (UTC), as a record's. Entries may come a little out of
    // order (a frame is placed at the time its burst began, a write at the time it was made); a
    // time more than clockSetBackMs before the latest (the clock set back) starts the history
    // anew: the minutes before it would draw on a time axis that no longer holds.
    void frame(long long ms, const LogFrame &frame);
    void calibrationWrite(long long ms, std::uint8_t value);
    void port(long long ms, PortEvent event);

    // Serial numbers of the entries: begin() is the oldest kept, end() one past the latest. A
    // view that has taken the entries up to some serial takes the rest with feed().
    std::uint64_t begin() const { return m_first; }
    std::uint64_t end() const { return m_first + m_entries.size(); }
    // Changes when the history starts anew: what a view took from it before no longer holds.
    std::uint32_t generation() const { return m_generation; }

    // Gives a model the entries from serial `from` on: frames (a gap before each frame that
    // follows a time without record) and calibration writes (from the constant the last frame
    // before showed, or from the value itself when no frame came before it).
    void feed(plot::Model &model, std::uint64_t from) const;
    // The picture of all entries on an axis (a rolling model's, which leaves out what is older).
    plot::Picture picture(const plot::TimeAxis &axis) const;

    // A time between two frames beyond which the record has a gap, as a report of it judges:
    // the larger of reportShortestGapMs and five times the usual time between frames (the
    // median of the last few).
    long long gapThresholdMs() const;
    // The latest frame's time; 0 when none is kept.
    long long lastFrameMs() const { return m_lastFrameMs; }
    std::size_t size() const { return m_entries.size(); }

private:
    enum class Kind : std::uint8_t { frame, calibrationWrite, port };
    // One entry, in the ranges a status frame's values take: voltage up to 65535 x 0.549 V,
    // current up to 65535 x 23.732 mA, the rest words and bytes.
    struct Entry {
        long long ms = 0;
        long long gapFromMs = 0; // a frame after a gap: the time of the frame before it
        std::int32_t voltage = 0, current = 0;
        std::uint32_t stretch = 0; // gaps before it since the history began
        std::uint16_t phase = 0, umax = 0, umin = 0, flags = 0;
        std::int16_t calibration = 0; // a frame's constant, or the value written
        std::int16_t calibrationBefore = -1; // a write: the constant shown before, -1 none
        Kind kind = Kind::frame;
        PortEvent event = PortEvent::opened;
        bool gapBefore = false;
    };

    bool setBack(long long ms) const;
    void append(const Entry &entry);
    void startAnew();

    std::deque<Entry> m_entries;
    std::uint64_t m_first = 0;
    std::uint32_t m_generation = 0;
    std::uint32_t m_stretch = 0;
    long long m_latestMs = 0; // of all entries kept
    bool m_portChanged = false; // since the last frame
    bool m_anyFrame = false;
    long long m_lastFrameMs = 0;
    std::int16_t m_lastCalibration = -1;
    // The last steps between frames, for the usual one.
    static constexpr std::size_t stepsKept = 31;
    std::array<long long, stepsKept> m_steps {};
    std::size_t m_stepCount = 0, m_stepNext = 0;
};

} // namespace trend
