// SPDX-License-Identifier: MIT
#pragma once

// A relay's frames over time as a picture's numbers, and nothing of how it is drawn: a time
// axis cut into columns; for each column and each series (the voltage and the current of each
// phase, or of all frames; the Umax and Umin setpoints) the least and the greatest value of the
// frames that fell in it; the columns in which each relay flag was set; the columns without
// record; the calibration changes; round numbers and round times for the axes. The report's
// page draws it as SVG; a live view draws the same model with its own painter, from the same
// columns: the same frames give the same least and greatest per column, whoever draws them.
//
// Memory does not grow with the frames: a model holds a fixed number of columns.

#include "LogReader.h"
#include "Phases.h"
#include "Timestamp.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plot {

// How every picture colours what is not a phase (phases::colours are the phases').
namespace colours {
inline constexpr phases::Colour umax = 0x6A1B9A;
inline constexpr phases::Colour umin = 0x0277BD;
inline constexpr phases::Colour flagSet = 0xD84315;
inline constexpr phases::Colour gap = 0xE4E4E4;
inline constexpr phases::Colour calibration = 0x616161;
} // namespace colours

// Columns of equal width, in whole milliseconds, from an origin (UTC).
struct TimeAxis {
    long long originMs = 0; // where column 0 begins
    long long columnMs = 1;
    int columns = 0;

    long long endMs() const { return originMs + columnMs * columns; }
    // The column an instant falls in: outside 0 .. columns - 1 when it is outside the axis.
    long long columnOf(long long ms) const;
    // Where an instant lies, in columns from the start: 0 at originMs, columns at endMs().
    double at(long long ms) const;
};

// What one column holds of one series.
struct Cell {
    std::int64_t low = 0, high = 0;
    std::int64_t first = 0, last = 0; // the values of the first and the last frame in it
    double sum = 0; // of all its frames' values, for their mean
    std::uint32_t frames = 0; // 0: no frame of the series fell in the column
    // The stretches of record (numbered from one gap to the next) of its first and last frame.
    std::uint32_t firstStretch = 0, lastStretch = 0;

    void add(std::int64_t value, std::uint32_t stretch);
    // Takes in the cell of a later column (or later frames of the same one).
    void merge(const Cell &later);
};

enum Series {
    voltageOfSlot, // + phase slot 0, 1, 2
    currentOfSlot = voltageOfSlot + phases::count,
    voltageOfAll = currentOfSlot + phases::count,
    currentOfAll,
    umaxSeries,
    uminSeries,
    seriesCount,
};

// A column of a series with a value: the least, the greatest and the mean of its frames, and
// whether a line joins it to the column before it that has one (no gap in the record between
// the two).
struct Range {
    int column = 0;
    std::int64_t low = 0, high = 0;
    double mean = 0;
    bool joined = false;
};

struct SeriesPicture {
    int slot = -1; // the phase slot; -1: all frames
    std::string label; // "A", "B", "C"; empty for the one trace of all frames; "Umax", "Umin"
    phases::Colour colour = phases::singleTrace;
    std::vector<Range> ranges; // in column order
    std::optional<std::int64_t> last; // the value of the latest frame

    std::optional<std::pair<std::int64_t, std::int64_t>> extent() const;
};

// Columns first to last, both included.
struct ColumnSpan {
    int first = 0, last = 0;
};

struct CalibrationMark {
    long long ms = 0;
    double at = 0; // in columns, as TimeAxis::at
    std::int64_t from = 0, to = 0;
};

// Round numbers for a value axis: ticks at multiples of 1, 2 or 5 times a power of ten, whole
// units at the least.
struct Scale {
    double low = 0, high = 1, step = 1;
    std::vector<double> ticks() const;
    // 0 at low, 1 at high.
    double fraction(double value) const { return (value - low) / (high - low); }
};
Scale scaleFor(double low, double high);

struct Picture {
    TimeAxis axis;
    bool perPhase = false; // the voltage and the current as one series per phase
    std::vector<SeriesPicture> voltage; // per phase in the order of their words, or the one
    std::vector<SeriesPicture> current;
    SeriesPicture umax, umin;
    // The columns in which each relay flag was set, for each of the sixteen.
    std::array<std::vector<ColumnSpan>, relayFlagCount> flags;
    std::array<bool, relayFlagCount> everSet {};
    std::vector<ColumnSpan> gaps; // columns without record, wholly or in part
    std::vector<CalibrationMark> calibrations; // within the axis
    Scale voltageScale, currentScale; // the voltage's with the setpoints
};

// Where time ticks go: on round times of the clock a record was written by.
struct TimeTick {
    long long ms = 0;
    double at = 0; // in columns, as TimeAxis::at
    CivilTime local {}; // as that clock read then
};
struct TimeTicks {
    enum Label { seconds, minutes, dayAndMinutes }; // what a label needs to show
    Label label = seconds;
    std::vector<TimeTick> ticks;
};
// At most about `most` ticks; offsetMinutesAt gives the clock's offset from UTC at an instant
// (a change to summer time moves the labels from then on).
TimeTicks timeTicks(
    const TimeAxis &axis, const std::function<int(long long ms)> &offsetMinutesAt, int most = 8);

class Model {
public:
    // For a record read in one pass, whose length is known only at its end: columns on a grid
    // of fineColumns that starts a millisecond wide and doubles its width whenever the frames
    // need more room. A picture then merges whole columns of the grid, so that every frame
    // stays in exactly one column of it.
    static Model growing(int fineColumns = 6400);
    // For a live view of the last minutes: the axis's columns, which move on by whole
    // columns as newer frames come; a frame older than the first column is left out.
    static Model rolling(const TimeAxis &axis);

    // A frame at ms (UTC), in the order recorded; stretch counts the gaps in the record before
    // it (no line is drawn across one). Returns the frame's phase slot (-1 past three words).
    int add(long long ms, const LogFrame &frame, std::uint32_t stretch);
    // No record from fromMs to toMs: the columns between are shaded, and no line crosses it.
    void gap(long long fromMs, long long toMs);
    // A rolling model's axis moves on by whole columns until ms falls in its last column, when
    // ms lies beyond it: a live view's time goes on while no frame comes. Nothing otherwise.
    void reach(long long ms);
    // The calibration constant changed at ms. The first `mostMarks` are kept.
    void calibration(long long ms, std::int64_t from, std::int64_t to);
    static constexpr std::size_t mostMarks = 500;

    // (Not "slots": the name is taken by Qt's keywords wherever a window includes this.)
    const phases::Slots &phaseSlots() const { return m_slots; }

    // At most maxColumns columns: the growing model's grid merged, whole columns at a time, so
    // that the record fills 80 to 100 % of them; at least minSpanMs long. The rolling model's
    // axis as it stands now, all its columns.
    Picture picture(int maxColumns, long long minSpanMs = 0) const;

private:
    struct Column {
        std::array<Cell, seriesCount> cells {};
        std::uint16_t flagsSet = 0; // flags set at some moment within the column
        bool gap = false;
        void merge(const Column &later);
    };

    Model(bool rolling, long long origin, long long width, int capacity);
    long long indexOf(long long ms) const;
    // The column of ms, made room for; null when a rolling model has moved past it.
    Column *columnAt(long long ms);
    // The column of a grid index the model holds, and its place in m_columns.
    std::size_t placeOf(long long index) const;
    Column &column(long long index);
    const Column &column(long long index) const;
    void widen();
    void scrollTo(long long base);
    void mark(long long fromIndex, long long toIndex, std::uint16_t flags, bool gap);

    bool m_rolling;
    long long m_origin; // the instant the grid is aligned to
    long long m_width; // ms
    int m_capacity;
    // The grid index of the first column held: growing, that of m_columns[0]; rolling, the
    // columns are a ring, index i at m_columns[i mod capacity], so that moving on clears the
    // columns that come in and moves none of the others.
    long long m_base = 0;
    std::vector<Column> m_columns;
    bool m_any = false;
    long long m_lo = 0, m_hi = 0; // the grid indices used (growing)
    phases::Slots m_slots;
    bool m_havePrevious = false;
    long long m_previousMs = 0;
    std::uint16_t m_previousFlags = 0;
    std::uint32_t m_previousStretch = 0;
    std::vector<CalibrationMark> m_marks;
};

} // namespace plot
