// SPDX-License-Identifier: MIT
#include "RecordSummary.h"

#include <algorithm>

// Condenses a record into statistics, tables and a plot model as its rows arrive. Early rows wait
// until the usual step between them, and from it the gap threshold, can be worked out; they are
// then replayed in order through the same path that later rows take directly. That path remembers
// the previous row's time and the last calibration to notice gaps and changes. Finishing comes
// last and once, because it moves the gathered summary out.
void ReadingStats::add(std::int64_t value, const RecordTime &time)
{
    if (frames == 0 || value < low) {
        low = value;
        lowAt = time;
    }
    if (frames == 0 || value > high) {
        high = value;
        highAt = time;
    }
    ++frames;
    sum += double(value);
}

int RecordSummary::offsetAt(long long ms) const
{
    // Walks the changes in the order they were recorded and stops at the first one later than ms.
    // An instant before the first row gets the first row's offset; a record without rows gives 0.
    int offset = offsets.empty() ? 0 : offsets.front().offsetMinutes;
    for (const OffsetChange &change : offsets) {
        if (change.at.ms() > ms)
            break;
        offset = change.offsetMinutes;
    }
    return offset;
}

RecordSummarizer::RecordSummarizer(int gridColumns)
    : m_model(plot::Model::growing(gridColumns))
    , m_trips(RecordSummary::longestTable)
{
}

void RecordSummarizer::add(const LogRow &row)
{
    if (m_settled) {
        take(row);
        return;
    }
    if (!m_early.empty() && row.time.ms() > m_early.back().time.ms())
        ++m_earlySteps;
    m_early.push_back(row);
    // The second limit ends the wait when times repeat: rows at 0, 0 and 200 ms make one step, not
    // two.
    if (m_earlySteps >= stepsForUsual || m_early.size() >= mostHeldBack)
        settle();
}

void RecordSummarizer::settle()
{
    std::vector<long long> steps;
    for (std::size_t i = 1; i < m_early.size(); ++i) {
        const long long step = m_early[i].time.ms() - m_early[i - 1].time.ms();
        if (step > 0)
            steps.push_back(step);
    }
    if (!steps.empty()) {
        // Puts the median in its place without sorting the rest. With an even count it is the
        // upper middle one: 100, 200, 300 and 400 give 300.
        std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
        m_summary.usualStepMs = steps[steps.size() / 2];
    }
    // A usual step of 200 ms gives 1000, so the floor of 2000 holds; a step of 1000 ms gives 5000.
    m_summary.gapThresholdMs = std::max(reportShortestGapMs, 5 * m_summary.usualStepMs);
    m_settled = true;
    for (const LogRow &row : m_early)
        take(row);
    m_early.clear();
    m_early.shrink_to_fit();
}

void RecordSummarizer::take(const LogRow &row)
{
    RecordSummary &s = m_summary;
    const long long ms = row.time.ms();
    bool gapBefore = false;
    if (m_previous) {
        const long long step = ms - m_previous->ms();
        if (step > s.gapThresholdMs || step < 0) {
            gapBefore = true;
            ++m_stretch;
            ++s.gapCount;
            s.gapMs += std::abs(step);
            if (s.gaps.size() < RecordSummary::longestTable)
                s.gaps.push_back({ *m_previous, row.time });
        }
    }
    if (s.rows == 0 || ms < s.earliest.ms())
        s.earliest = row.time;
    if (s.rows == 0 || ms > s.latest.ms())
        s.latest = row.time;
    if (s.offsets.empty() || s.offsets.back().offsetMinutes != row.time.offsetMinutes) {
        if (!s.offsets.empty())
            ++s.offsetChanges;
        if (s.offsets.size() < RecordSummary::longestTable)
            s.offsets.push_back({ row.time, row.time.offsetMinutes });
    }
    ++s.rows;

    if (row.frame) {
        const LogFrame &frame = *row.frame;
        // The stretch number was already raised if a gap came before this row, so the frame joins
        // the new stretch. A negative slot means no phase statistics, but the frame still counts
        // in those over all frames.
        const int slot = m_model.add(ms, frame, m_stretch);
        if (gapBefore && m_previous)
            m_model.gap(m_previous->ms(), ms);
        ++s.frames;
        if (slot >= 0) {
            s.voltage[std::size_t(slot)].add(frame.voltage, row.time);
            s.current[std::size_t(slot)].add(frame.current, row.time);
        }
        s.voltageOfAll.add(frame.voltage, row.time);
        s.currentOfAll.add(frame.current, row.time);
        // The first frame sets both ends of each range, or the initial zeros would stay as the
        // least values.
        if (!m_anyFrame) {
            s.umaxLow = s.umaxHigh = frame.umax;
            s.uminLow = s.uminHigh = frame.umin;
            s.firstCalibration = frame.calibration;
        }
        s.umaxLow = std::min(s.umaxLow, frame.umax);
        s.umaxHigh = std::max(s.umaxHigh, frame.umax);
        s.uminLow = std::min(s.uminLow, frame.umin);
        s.uminHigh = std::max(s.uminHigh, frame.umin);
        if (m_lastCalibration && frame.calibration != *m_lastCalibration) {
            ++s.calibrationCount;
            if (s.calibrations.size() < RecordSummary::longestTable)
                s.calibrations.push_back({ row.time, *m_lastCalibration, frame.calibration });
            m_model.calibration(ms, *m_lastCalibration, frame.calibration);
        }
        m_lastCalibration = frame.calibration;
        s.flagChanges += m_changes.next(frame).count;
        m_trips.add(row.time, frame, slot, gapBefore);
        m_anyFrame = true;
    } else if (gapBefore && m_previous) {
        m_model.gap(m_previous->ms(), ms);
    }
    m_previous = row.time;
}

RecordSummary RecordSummarizer::finish(const LogSkipped &skipped, int runs)
{
    // A short record never reached the limits in add, so its rows are still waiting here.
    if (!m_settled)
        settle();
    m_trips.finish();
    RecordSummary summary = std::move(m_summary);
    summary.skipped = skipped;
    summary.runs = runs;
    summary.slots = m_model.phaseSlots();
    summary.trips = m_trips.trips();
    summary.tripCount = m_trips.count();
    summary.picture = m_model.picture(reportPlotColumns, reportShortestPlotMs);
    return summary;
}
