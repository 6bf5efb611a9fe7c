// SPDX-License-Identifier: MIT
#pragma once

// The relay's trips in a record: from the frame in which a flag is set while none was, to the
// frame in which none is set any more. Flags that a frame sets together (a sag on one phase
// sets its Umin and the three Перекос at once) are one trip; a flag set again soon after it
// cleared (a voltage that hovers at a setpoint) is the same trip chattering, counted.

#include "LogReader.h"
#include "Phases.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The least and the greatest of some readings.
struct Extremes {
    std::uint32_t frames = 0;
    std::int64_t low = 0, high = 0;

    void add(std::int64_t value);
    void merge(const Extremes &other);
};

struct Trip {
    RecordTime begin; // the frame that showed it set
    // The first frame that showed every flag clear again; for a trip still set at the end of
    // the record, its last frame.
    RecordTime end;
    bool beganBefore = false; // set in the record's first frame: the relay had tripped before
    bool stillSet = false; // set still in the record's last frame
    std::array<bool, relayFlagCount> flags {}; // every flag set during it
    int times = 1; // how often it was set: more than once when it chattered
    bool acrossGap = false; // a gap in the record while it was set
    // The voltages of the frames during it (set), per phase slot, and of all of them.
    std::array<Extremes, phases::count> voltage {};
    Extremes voltageOfAll;

    long long lengthMs() const { return end.ms() - begin.ms(); }
};

class TripTracker {
public:
    // A trip that begins with the same flags within this long of the last one's end is the
    // same trip, set again: a flag that chatters.
    static constexpr long long chatterMs = 5000;

    // At most `most` trips are kept; the rest are counted.
    explicit TripTracker(std::size_t most);

    // Each frame in the order recorded, with its phase slot (-1: none) and whether a gap in
    // the record came just before it.
    void add(const RecordTime &time, const LogFrame &frame, int slot, bool gapBefore);
    // After the last frame.
    void finish();

    const std::vector<Trip> &trips() const { return m_trips; }
    std::int64_t count() const { return m_count; }

private:
    void close();

    std::size_t m_most;
    std::vector<Trip> m_trips;
    std::int64_t m_count = 0;
    bool m_first = true;
    // The latest trip: open while set, kept after it ends to take in a chattering flag.
    std::optional<Trip> m_latest;
    std::array<bool, relayFlagCount> m_latestFirstFlags {};
    bool m_open = false;
    RecordTime m_lastFrame;
};
