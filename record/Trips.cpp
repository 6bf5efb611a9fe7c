// SPDX-License-Identifier: MIT
#include "Trips.h"

#include <algorithm>

void Extremes::add(std::int64_t value)
{
    // The first value replaces both bounds, since the initial 0 is not a reading.
    low = frames == 0 ? value : std::min(low, value);
    high = frames == 0 ? value : std::max(high, value);
    ++frames;
}

void Extremes::merge(const Extremes &other)
{
    if (other.frames == 0)
        return;
    low = frames == 0 ? other.low : std::min(low, other.low);
    high = frames == 0 ? other.high : std::max(high, other.high);
    frames += other.frames;
}

TripTracker::TripTracker(std::size_t most)
    : m_most(most)
{
}

void TripTracker::add(const RecordTime &time, const LogFrame &frame, int slot, bool gapBefore)
{
    const bool anySet
        = std::any_of(frame.flags.begin(), frame.flags.end(), [](bool b) { return b; });
    const bool first = m_first;
    m_first = false;
    m_lastFrame = time;
    // Marked before the flags are looked at, so a gap just before the clearing frame still counts
    // as inside the trip.
    if (m_open && gapBefore)
        m_latest->acrossGap = true;
    if (!anySet) {
        if (m_open) {
            m_latest->end = time;
            m_open = false;
        }
        return;
    }
    // The flags compared are those of the trip's first frame, not the ones it gathered later.
    // After an end at 10000 ms, the same flags at 15000 reopen the trip and at 15001 start a new
    // one, as does a time earlier than that end.
    if (!m_open) {
        // The same flags again, soon after they cleared: the same trip, chattering.
        const bool again = m_latest && !first && m_latestFirstFlags == frame.flags
            && time.ms() - m_latest->end.ms() <= chatterMs && time.ms() >= m_latest->end.ms();
        if (again) {
            ++m_latest->times;
        } else {
            // Stores the previous trip, held in m_latest until now in case it chattered. The new
            // one is counted even if close() later finds the list full.
            close();
            m_latest = Trip {};
            m_latest->begin = time;
            m_latest->beganBefore = first;
            m_latestFirstFlags = frame.flags;
            ++m_count;
        }
        m_open = true;
    }
    Trip &trip = *m_latest;
    for (int flag = 0; flag < relayFlagCount; ++flag)
        trip.flags[std::size_t(flag)]
            = trip.flags[std::size_t(flag)] || frame.flags[std::size_t(flag)];
    trip.end = time;
    if (slot >= 0)
        trip.voltage[std::size_t(slot)].add(frame.voltage);
    trip.voltageOfAll.add(frame.voltage);
}

void TripTracker::close()
{
    if (m_latest && m_trips.size() < m_most)
        m_trips.push_back(*m_latest);
    m_latest.reset();
}

void TripTracker::finish()
{
    // The last trip reaches m_trips only through this call, even when it has already ended.
    if (m_open) {
        m_latest->stillSet = true;
        m_latest->end = m_lastFrame;
        m_open = false;
    }
    close();
}
