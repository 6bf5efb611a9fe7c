// SPDX-License-Identifier: MIT
#include "TrendHistory.h"

#include "RecordSummary.h"

#include <algorithm>

namespace trend {

namespace {

// Keeps a time-limited queue of frames, calibration writes and port changes, and replays it into a
// plot model. The recording methods pack what they get into an Entry and pass it to append(),
// which restarts the history when the clock was set back and drops old entries from the front.
// frame() also decides, from the steps between earlier frames, whether a gap precedes it. feed()
// walks the entries by serial number, and picture() feeds them to a fresh rolling model.
std::uint16_t flagBits(const LogFrame &frame)
{
    std::uint16_t bits = 0;
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        if (frame.flags[std::size_t(flag)])
            bits = std::uint16_t(bits | 1u << flag);
    }
    return bits;
}

LogFrame logFrameOf(const std::int32_t voltage, std::int32_t current, std::uint16_t phase,
    std::uint16_t umax, std::uint16_t umin, std::uint16_t flags, std::int16_t calibration)
{
    LogFrame frame;
    frame.voltage = voltage;
    frame.current = current;
    frame.phase = phase;
    frame.umax = umax;
    frame.umin = umin;
    frame.calibration = calibration;
    for (int flag = 0; flag < relayFlagCount; ++flag)
        frame.flags[std::size_t(flag)] = (flags >> flag) & 1u;
    return frame;
}

} // namespace

void History::startAnew()
{
    // Serial numbers run on past the dropped entries, so a number is not given twice: with m_first
    // 100 and 20 entries, the next one is 120.
    m_first += m_entries.size();
    m_entries.clear();
    ++m_generation;
    m_anyFrame = false;
    m_portChanged = false;
    m_lastFrameMs = 0;
    m_lastCalibration = -1;
    m_stepCount = m_stepNext = 0;
}

bool History::setBack(long long ms) const
{
    return !m_entries.empty() && ms < m_latestMs - clockSetBackMs;
}

void History::append(const Entry &entry)
{
    if (setBack(entry.ms))
        startAnew();
    m_latestMs = m_entries.empty() ? entry.ms : std::max(m_latestMs, entry.ms);
    m_entries.push_back(entry);
    const long long oldest = m_latestMs - keptMs;
    // The new entry is at most clockSetBackMs behind the latest, well inside keptMs, so the loop
    // stops at it at the latest and front() is not asked of an empty queue.
    while (m_entries.size() > mostEntries || m_entries.front().ms < oldest) {
        m_entries.pop_front();
        ++m_first;
    }
}

long long History::gapThresholdMs() const
{
    if (m_stepCount == 0)
        return reportShortestGapMs;
    // Works on a copy, since nth_element reorders and m_steps is a ring written at m_stepNext.
    // Steps of 200, 250 and 300 ms give a middle of 250 and so 1250 ms, unless reportShortestGapMs
    // is larger.
    std::array<long long, stepsKept> steps = m_steps;
    const auto middle = steps.begin() + long(m_stepCount / 2);
    std::nth_element(steps.begin(), middle, steps.begin() + long(m_stepCount));
    return std::max(reportShortestGapMs, 5 * *middle);
}

void History::frame(long long ms, const LogFrame &frame)
{
    // Checked here ahead of append(), so that no step or gap is reckoned from a frame timed by the
    // clock before it was set back.
    if (setBack(ms))
        startAnew();
    Entry entry;
    entry.ms = ms;
    entry.kind = Kind::frame;
    entry.voltage = std::int32_t(frame.voltage);
    entry.current = std::int32_t(frame.current);
    entry.phase = std::uint16_t(frame.phase);
    entry.umax = std::uint16_t(frame.umax);
    entry.umin = std::uint16_t(frame.umin);
    entry.flags = flagBits(frame);
    entry.calibration = std::int16_t(frame.calibration);
    if (m_anyFrame) {
        const long long step = ms - m_lastFrameMs;
        // A time the port was not open, or a silence longer than the record's usual one, is a
        // gap: no line crosses it. A silence is judged before its own step counts.
        if (m_portChanged || step > gapThresholdMs()) {
            entry.gapBefore = true;
            entry.gapFromMs = m_lastFrameMs;
            ++m_stretch;
        }
        if (!m_portChanged && step > 0) {
            m_steps[m_stepNext] = step;
            m_stepNext = (m_stepNext + 1) % stepsKept;
            m_stepCount = std::min(m_stepCount + 1, stepsKept);
        }
    }
    entry.stretch = m_stretch;
    append(entry);
    m_anyFrame = true;
    m_portChanged = false;
    m_lastFrameMs = ms;
    m_lastCalibration = entry.calibration;
}

void History::calibrationWrite(long long ms, std::uint8_t value)
{
    Entry entry;
    entry.ms = ms;
    entry.kind = Kind::calibrationWrite;
    entry.calibration = value;
    entry.calibrationBefore = m_lastCalibration;
    append(entry);
}

void History::port(long long ms, PortEvent event)
{
    Entry entry;
    entry.ms = ms;
    entry.kind = Kind::port;
    entry.event = event;
    append(entry);
    // Set after append(), because a restart in there clears it.
    m_portChanged = true;
}

void History::feed(plot::Model &model, std::uint64_t from) const
{
    for (std::uint64_t serial = std::max(from, m_first); serial < end(); ++serial) {
        const Entry &entry = m_entries[std::size_t(serial - m_first)];
        switch (entry.kind) {
        case Kind::frame:
            model.add(entry.ms,
                logFrameOf(entry.voltage, entry.current, entry.phase, entry.umax, entry.umin,
                    entry.flags, entry.calibration),
                entry.stretch);
            if (entry.gapBefore)
                model.gap(entry.gapFromMs, entry.ms);
            break;
        case Kind::calibrationWrite:
            // Without an earlier frame calibrationBefore is -1, and a write of 40 is given as 40
            // to 40.
            model.calibration(entry.ms,
                entry.calibrationBefore < 0 ? entry.calibration : entry.calibrationBefore,
                entry.calibration);
            break;
        case Kind::port:
            break;
        }
    }
}

plot::Picture History::picture(const plot::TimeAxis &axis) const
{
    plot::Model model = plot::Model::rolling(axis);
    feed(model, begin());
    return model.picture(axis.columns);
}

} // namespace trend
