// SPDX-License-Identifier: MIT
#pragma once

// What a report shows of a record, gathered from its rows as they are read, in one pass and in
// memory that does not grow with the record: counts, running statistics per phase, gaps,
// trips, calibration changes, and the plots' model. Tables keep their first entries and count
// the rest.

#include "LogReader.h"
#include "PlotModel.h"
#include "RelayEvents.h"
#include "Trips.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The plots are drawn at most this many columns wide: each column shows the least and the
// greatest value of the frames that fall in it, so a month of frames costs no more than a
// minute of them.
constexpr int reportPlotColumns = 800;

// Time between two rows beyond which the record has a gap (a device that went away, a paused
// watch): the larger of this and five times the usual time between rows.
constexpr long long reportShortestGapMs = 2000;

// A plot spans at least this long, so that a few frames do not fill it edge to edge.
constexpr long long reportShortestPlotMs = 1000;

// The least, greatest and mean of a reading, and when the least and the greatest were read.
struct ReadingStats {
    std::int64_t frames = 0;
    double sum = 0;
    std::int64_t low = 0, high = 0;
    RecordTime lowAt, highAt;

    void add(std::int64_t value, const RecordTime &time);
    double mean() const { return frames ? sum / double(frames) : 0; }
};

struct RecordGap {
    RecordTime before, after; // the rows on either side
    long long lengthMs() const { return after.ms() - before.ms(); } // < 0: the clock went back
};

struct CalibrationChange {
    RecordTime at;
    std::int64_t from = 0, to = 0;
};

struct OffsetChange {
    RecordTime at; // the first row written in it
    int offsetMinutes = 0;
};

struct RecordSummary {
    static constexpr std::size_t longestTable = 500;

    std::int64_t rows = 0; // frames and bursts too short for one
    std::int64_t frames = 0;
    int runs = 0; // appended one after another
    LogSkipped skipped;
    RecordTime earliest, latest; // of all rows (a clock set back leaves them out of order)
    long long usualStepMs = 0; // 0: too few rows to tell
    long long gapThresholdMs = reportShortestGapMs;

    std::vector<RecordGap> gaps;
    std::int64_t gapCount = 0;
    long long gapMs = 0; // all of them together, forwards

    // The offsets the times were written in: the first row's, then each change.
    std::vector<OffsetChange> offsets;
    std::int64_t offsetChanges = 0;

    // Per phase slot (slots.byWord() gives the order to list them in), and over all frames.
    phases::Slots slots;
    std::array<ReadingStats, phases::count> voltage {}, current {};
    ReadingStats voltageOfAll, currentOfAll;

    std::int64_t umaxLow = 0, umaxHigh = 0, uminLow = 0, uminHigh = 0;

    std::int64_t firstCalibration = 0;
    std::vector<CalibrationChange> calibrations;
    std::int64_t calibrationCount = 0;

    std::int64_t flagChanges = 0; // as relaymon-cli events lists them
    std::vector<Trip> trips;
    std::int64_t tripCount = 0;

    plot::Picture picture;

    // The offset the record was written in at an instant.
    int offsetAt(long long ms) const;
};

// Takes the rows of a record one by one.
//
// A gap is a time between rows longer than five times the usual one (and at least
// reportShortestGapMs), or a clock that went back. The usual time between rows is the median
// of the first stepsForUsual of them: the rows before it is known are held back until then
// (a few hundred kilobytes, mostHeldBack rows at most), and the rest go straight through.
class RecordSummarizer {
public:
    static constexpr std::size_t stepsForUsual = 1000;
    // Rows with the same time do not count as steps: this many rows are held at the most.
    static constexpr std::size_t mostHeldBack = 10 * stepsForUsual;

    // The plot model's grid: columns enough for any record (see plot::Model::growing).
    explicit RecordSummarizer(int gridColumns = 8 * reportPlotColumns);
    void add(const LogRow &row);
    // After the last row, with what the reader left out and how many runs it found.
    RecordSummary finish(const LogSkipped &skipped, int runs);

private:
    void settle();
    void take(const LogRow &row);

    RecordSummary m_summary;
    plot::Model m_model;
    TripTracker m_trips;
    TripDetector m_changes;
    std::vector<LogRow> m_early; // held back until the usual time between rows is known
    std::size_t m_earlySteps = 0;
    bool m_settled = false;
    std::optional<RecordTime> m_previous;
    std::uint32_t m_stretch = 0;
    std::optional<std::int64_t> m_lastCalibration;
    bool m_anyFrame = false;
};
