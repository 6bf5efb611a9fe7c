// SPDX-License-Identifier: MIT
#include "PlotModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace plot {

namespace {

// floor(a / b) for b > 0.
long long floorDiv(long long a, long long b)
{
    // C++ division rounds towards zero: -1 / 2 gives 0, so a negative a with a remainder needs one
    // less to reach the floor, -1.
    const long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// For b > 0, as floorDiv: ceilDiv(7, 3) is floorDiv(9, 3) = 3, and ceilDiv(6, 3) is floorDiv(8, 3)
// = 2.
long long ceilDiv(long long a, long long b)
{
    return floorDiv(a + b - 1, b);
}

// Flag n goes to bit n, the numbering picture() tests when it builds each flag's spans.
std::uint16_t flagBits(const LogFrame &frame)
{
    std::uint16_t bits = 0;
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        if (frame.flags[std::size_t(flag)])
            bits = std::uint16_t(bits | 1u << flag);
    }
    return bits;
}

} // namespace

long long TimeAxis::columnOf(long long ms) const
{
    // Floored, not truncated: an instant just before the origin falls in column -1 instead of
    // joining column 0.
    return floorDiv(ms - originMs, columnMs);
}

double TimeAxis::at(long long ms) const
{
    return double(ms - originMs) / double(columnMs);
}

void Cell::add(std::int64_t value, std::uint32_t stretch)
{
    // The first value sets the bounds; comparing it with the initial zeros would pull a range of
    // positive values down to 0.
    if (frames == 0) {
        low = high = first = value;
        firstStretch = stretch;
    } else {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    last = value;
    lastStretch = stretch;
    sum += double(value);
    ++frames;
}

// The order of merging matters: last and lastStretch come from the argument while first and
// firstStretch stay, so columns must be merged in rising time order. An empty cell on either side
// is passed over, as its zeros are not values.
void Cell::merge(const Cell &later)
{
    if (later.frames == 0)
        return;
    if (frames == 0) {
        *this = later;
        return;
    }
    low = std::min(low, later.low);
    high = std::max(high, later.high);
    last = later.last;
    lastStretch = later.lastStretch;
    sum += later.sum;
    frames += later.frames;
}

std::optional<std::pair<std::int64_t, std::int64_t>> SeriesPicture::extent() const
{
    if (ranges.empty())
        return std::nullopt;
    std::pair<std::int64_t, std::int64_t> both { ranges.front().low, ranges.front().high };
    for (const Range &range : ranges) {
        both.first = std::min(both.first, range.low);
        both.second = std::max(both.second, range.high);
    }
    return both;
}

std::vector<double> Scale::ticks() const
{
    std::vector<double> values;
    // Repeated adding of a fractional step can overshoot high by a rounding error; the half step
    // of slack keeps the last tick.
    for (double v = low; v <= high + step / 2; v += step)
        values.push_back(v);
    return values;
}

Scale scaleFor(double low, double high)
{
    // Equal bounds would make fraction() divide by zero. A lone 230 becomes 225 to 235, which
    // gives step 2 and a scale from 224 to 236.
    if (!(high > low)) {
        low -= 5;
        high += 5;
    }
    // Aims at about five steps. For 228 to 241, rough is 2.6 and power 1; factors 1 and 2 fall
    // short, 5 is taken, and the bounds move outwards to 225 and 245.
    const double rough = (high - low) / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : { 1.0, 2.0, 5.0, 10.0 }) {
        step = factor * power;
        if (step >= rough)
            break;
    }
    step = std::max(step, 1.0); // whole volts and milliamperes
    return { std::floor(low / step) * step, std::ceil(high / step) * step, step };
}

TimeTicks timeTicks(
    const TimeAxis &axis, const std::function<int(long long ms)> &offsetMinutesAt, int most)
{
    static const long long steps[] = { 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000,
        600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000,
        172800000, 604800000, 1209600000, 2419200000 };
    TimeTicks result;
    if (axis.columns <= 0)
        return result;
    const long long first = axis.originMs;
    const long long last = axis.endMs();
    const long long span = last - first;
    // The longest step stands when even that one gives more than most. Otherwise the first that
    // fits wins: for ten minutes and most = 8, one minute gives 10 and is passed over, two minutes
    // give 5.
    long long step = steps[std::size(steps) - 1];
    for (long long candidate : steps) {
        if (span / candidate <= most) {
            step = candidate;
            break;
        }
    }
    const auto localDay = [&](long long ms) {
        return civilTimeOf(ms + offsetMinutesAt(ms) * 60000LL).day;
    };
    // The axis's end is exclusive, hence last - 1: an axis that ends exactly at local midnight
    // still lies within one day.
    result.label = localDay(first) != localDay(last - 1) || step >= 86400000
        ? TimeTicks::dayAndMinutes
        : step >= 60000 ? TimeTicks::minutes
                        : TimeTicks::seconds;
    // Round times of the clock the record was written by: steps of a day and more from local
    // midnight.
    const long long offsetMs = offsetMinutesAt(first) * 60000LL;
    const long long localFirst = first + offsetMs;
    const long long roundTo = std::min(step, 86400000LL);
    // Rounded up on the local clock, then taken back to UTC: with an offset of +180 minutes and a
    // step of an hour, a start at 10:07 UTC is 13:07 local, so the first tick is 14:00 local,
    // 11:00 UTC.
    long long tick = ceilDiv(localFirst, roundTo) * roundTo - offsetMs;
    for (; tick <= last; tick += step) {
        TimeTick t;
        t.ms = tick;
        t.at = axis.at(tick);
        t.local = civilTimeOf(tick + offsetMinutesAt(tick) * 60000LL);
        result.ticks.push_back(t);
    }
    return result;
}

void Model::Column::merge(const Column &later)
{
    for (std::size_t s = 0; s < cells.size(); ++s)
        cells[s].merge(later.cells[s]);
    flagsSet = std::uint16_t(flagsSet | later.flagsSet);
    gap = gap || later.gap;
}

// A width of at least 1 keeps indexOf() from dividing by zero. A capacity of at least 2 lets the
// widening in columnAt() come to an end: indices -1 and 0 halve to themselves however often the
// grid widens, and so need two columns.
Model::Model(bool rolling, long long origin, long long width, int capacity)
    : m_rolling(rolling)
    , m_origin(origin)
    , m_width(std::max(width, 1LL))
    , m_capacity(std::max(capacity, 2))
    , m_columns(std::size_t(m_capacity))
{
}

// With origin 0 and width 1 a grid index is at first the instant itself, in milliseconds.
Model Model::growing(int fineColumns)
{
    return Model(false, 0, 1, fineColumns);
}

Model Model::rolling(const TimeAxis &axis)
{
    Model model(true, axis.originMs, axis.columnMs, axis.columns);
    model.m_base = 0;
    return model;
}

long long Model::indexOf(long long ms) const
{
    return floorDiv(ms - m_origin, m_width);
}

void Model::widen()
{
    // Columns [2j, 2j + 1] of the grid become column j of one twice as wide: a frame's column
    // is then its old one halved, on the same grid from the same origin, so nothing moves
    // from one column to another.
    std::vector<Column> wider(m_columns.size());
    // With m_base 5, the columns 5, 6, 7, 8 halve to 2, 3, 3, 4 and land at places 0, 1, 1, 2.
    // Going through them in rising order gives Cell::merge the later cell as its argument.
    const long long base = floorDiv(m_base, 2);
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const long long index = floorDiv(m_base + (long long)i, 2) - base;
        wider[std::size_t(index)].merge(m_columns[i]);
    }
    m_columns.swap(wider);
    m_width *= 2;
    m_base = base;
    m_lo = floorDiv(m_lo, 2);
    m_hi = floorDiv(m_hi, 2);
}

std::size_t Model::placeOf(long long index) const
{
    // In the ring a place depends on the index alone and not on m_base, so scrollTo() can clear
    // the incoming columns before it moves m_base.
    return std::size_t(
        m_rolling ? index - floorDiv(index, m_capacity) * m_capacity : index - m_base);
}

Model::Column &Model::column(long long index)
{
    return m_columns[placeOf(index)];
}

const Model::Column &Model::column(long long index) const
{
    return m_columns[placeOf(index)];
}

void Model::scrollTo(long long base)
{
    // Rolling: the columns that come in take the places of those that leave.
    const long long shift = base - m_base;
    // After a jump of the whole capacity or more no old column remains; clearing all at once
    // bounds the work however long the jump.
    if (shift >= m_capacity) {
        std::fill(m_columns.begin(), m_columns.end(), Column {});
    } else {
        // With capacity 4 and a move from base 0 to 1, index 4 comes in at place 0, which still
        // holds the data of index 0 and must be cleared.
        for (long long index = m_base + m_capacity; index < base + m_capacity; ++index)
            column(index) = Column {};
    }
    m_base = base;
    const long long start = m_origin + m_base * m_width;
    // Marks before the new first column go, which also frees room under mostMarks.
    m_marks.erase(std::remove_if(m_marks.begin(), m_marks.end(),
                      [start](const CalibrationMark &mark) { return mark.ms < start; }),
        m_marks.end());
}

// This may scroll, widen or shift the columns, so a grid index or a column pointer obtained before
// the call may no longer fit after it.
Model::Column *Model::columnAt(long long ms)
{
    long long index = indexOf(ms);
    if (m_rolling) {
        if (index < m_base)
            return nullptr;
        if (index >= m_base + m_capacity)
            scrollTo(index - m_capacity + 1);
        return &column(index);
    }
    if (!m_any) {
        m_any = true;
        m_base = m_lo = m_hi = index;
        return &m_columns[0];
    }
    // Widens until the used columns and the new one fit together. At capacity 6400, instants 0 and
    // 10000 need 10001 columns of 1 ms, but 5001 of 2 ms. The index is taken anew each time
    // because the width has changed.
    while (std::max(m_hi, index) - std::min(m_lo, index) + 1 > m_capacity) {
        widen();
        index = indexOf(ms);
    }
    if (index < m_lo) {
        // A clock set back: the columns used move up to make room below them.
        const long long shift = m_lo - index;
        // Moved from the back because source and target can overlap. The loop above has made sure
        // that m_hi - index + 1 columns fit, so the target stays within m_columns.
        std::move_backward(m_columns.begin(), m_columns.begin() + (m_hi - m_lo + 1),
            m_columns.begin() + (m_hi - m_lo + 1 + shift));
        std::fill(m_columns.begin(), m_columns.begin() + shift, Column {});
        m_base = m_lo = index;
    }
    m_hi = std::max(m_hi, index);
    return &m_columns[std::size_t(index - m_base)];
}

void Model::mark(long long fromIndex, long long toIndex, std::uint16_t flags, bool gap)
{
    // Cut to the columns held, since an index outside them has no place in m_columns. When from
    // ends up above to, as for two frames in the same column, nothing is marked.
    const long long from = std::max(fromIndex, m_base);
    const long long to = std::min(toIndex, m_base + m_capacity - 1);
    for (long long index = from; index <= to; ++index) {
        Column &marked = column(index);
        marked.flagsSet = std::uint16_t(marked.flagsSet | flags);
        marked.gap = marked.gap || gap;
    }
}

int Model::add(long long ms, const LogFrame &frame, std::uint32_t stretch)
{
    const int slot = m_slots.slotOf(frame.phase);
    const std::uint16_t flags = flagBits(frame);
    // Must come before mark(): this call can widen or scroll, and the indexOf() calls below have
    // to use the grid as it then stands. mark() moves no columns, so the pointer stays good.
    Column *column = columnAt(ms);
    // A flag holds from the frame that shows it set to the next frame, over the columns
    // between them; not across a gap, and not into the column of a frame that shows it clear.
    if (m_havePrevious && m_previousFlags != 0 && m_previousStretch == stretch && ms > m_previousMs)
        mark(indexOf(m_previousMs) + 1, indexOf(ms) - 1, m_previousFlags, false);
    if (column) {
        if (slot >= 0) {
            column->cells[std::size_t(voltageOfSlot + slot)].add(frame.voltage, stretch);
            column->cells[std::size_t(currentOfSlot + slot)].add(frame.current, stretch);
        }
        // Kept for frames with a slot as well: a fourth phase word may come at any later frame,
        // and picture() then falls back on these two series for the whole record.
        column->cells[voltageOfAll].add(frame.voltage, stretch);
        column->cells[currentOfAll].add(frame.current, stretch);
        column->cells[umaxSeries].add(frame.umax, stretch);
        column->cells[uminSeries].add(frame.umin, stretch);
        column->flagsSet = std::uint16_t(column->flagsSet | flags);
    }
    // Remembered even when the frame had no column: a flag set in a frame older than a rolling
    // axis still marks the columns from the axis's start up to the next frame's.
    m_havePrevious = true;
    m_previousMs = ms;
    m_previousFlags = flags;
    m_previousStretch = stretch;
    return slot;
}

// Only shades, both end columns included. The break in the lines comes from the stretch number
// given to add(), which has to differ on the two sides of the gap.
void Model::gap(long long fromMs, long long toMs)
{
    if (fromMs > toMs)
        std::swap(fromMs, toMs);
    // Both ends are frames the model has had: their columns are there, unless a rolling
    // model has moved past the first.
    if (!m_rolling && !m_any)
        return;
    mark(indexOf(fromMs), indexOf(toMs), 0, true);
}

void Model::reach(long long ms)
{
    const long long index = indexOf(ms);
    // Moves just far enough to make index the last column: at base 0 and capacity 60, index 60
    // gives base 1.
    if (m_rolling && index >= m_base + m_capacity)
        scrollTo(index - m_capacity + 1);
}

void Model::calibration(long long ms, std::int64_t from, std::int64_t to)
{
    // The mark's place in columns stays 0 here, as it depends on the axis that picture() chooses.
    if (m_marks.size() < mostMarks)
        m_marks.push_back({ ms, 0, from, to });
}

// Works in stages that build on each other: the axis, the merged columns, the series, the spans
// and marks, and last the scales, which need the finished series. The model itself is left
// unchanged, so frames can go on being added afterwards.
Picture Model::picture(int maxColumns, long long minSpanMs) const
{
    Picture picture;
    maxColumns = std::max(maxColumns, 1);
    // The grid's columns to show, and how many of them make one of the picture's.
    long long lo = m_base;
    long long used = m_capacity;
    if (!m_rolling) {
        if (!m_any)
            return picture;
        lo = m_lo;
        used = m_hi - m_lo + 1;
    }
    // The least whole number of grid columns that satisfies both limits: 5000 used columns in at
    // most 800 need 7 each, which makes 715. A minimum span of 60000 ms in 800 columns needs 75 ms
    // each, so 75 grid columns of 1 ms.
    const long long merge = std::max({ 1LL, ceilDiv(used, maxColumns),
        ceilDiv(ceilDiv(std::max(minSpanMs, 1LL), maxColumns), m_width) });
    const long long width = m_width * merge;
    const long long columns = std::min<long long>(
        maxColumns, std::max(ceilDiv(used, merge), ceilDiv(std::max(minSpanMs, 1LL), width)));
    picture.axis = { m_origin + lo * m_width, width, int(columns) };

    std::vector<Column> merged(static_cast<std::size_t>(columns));
    // Groups are counted from lo, so the first one is always full and only the last used one may
    // be partial. Since merge is at least used / maxColumns rounded up, i / merge stays below
    // columns.
    for (long long i = 0; i < used; ++i)
        merged[std::size_t(i / merge)].merge(column(lo + i));

    const auto seriesOf = [&](int series, const std::string &label, phases::Colour colour,
                              int slot) {
        SeriesPicture picture;
        picture.slot = slot;
        picture.label = label;
        picture.colour = colour;
        const Cell *before = nullptr;
        for (std::size_t c = 0; c < merged.size(); ++c) {
            const Cell &cell = merged[c].cells[std::size_t(series)];
            // Skipped without touching before, so a line runs on over empty columns as long as the
            // stretch is the same on both sides; only a change of stretch, or having no earlier
            // value, leaves joined false.
            if (cell.frames == 0)
                continue;
            picture.ranges.push_back({ int(c), cell.low, cell.high, cell.sum / double(cell.frames),
                before && before->lastStretch == cell.firstStretch });
            picture.last = cell.last;
            before = &cell;
        }
        return picture;
    };

    picture.perPhase = m_slots.perPhase();
    if (picture.perPhase) {
        const std::array<int, phases::count> order = m_slots.byWord();
        for (int i = 0; i < m_slots.used(); ++i) {
            const int slot = order[std::size_t(i)];
            const std::string label = phases::label(m_slots.word(slot));
            const phases::Colour colour = m_slots.colour(slot);
            picture.voltage.push_back(seriesOf(voltageOfSlot + slot, label, colour, slot));
            picture.current.push_back(seriesOf(currentOfSlot + slot, label, colour, slot));
        }
    } else {
        picture.voltage.push_back(seriesOf(voltageOfAll, "", phases::singleTrace, -1));
        picture.current.push_back(seriesOf(currentOfAll, "", phases::singleTrace, -1));
    }
    picture.umax = seriesOf(umaxSeries, "Umax", colours::umax, -1);
    picture.umin = seriesOf(uminSeries, "Umin", colours::umin, -1);

    for (int flag = 0; flag < relayFlagCount; ++flag) {
        std::vector<ColumnSpan> &spans = picture.flags[std::size_t(flag)];
        for (std::size_t c = 0; c < merged.size(); ++c) {
            if (!(merged[c].flagsSet & (1u << flag)))
                continue;
            // Neighbouring columns grow one span: columns 3, 4, 5 and 9 give 3 to 5 and 9 to 9.
            if (!spans.empty() && spans.back().last == int(c) - 1)
                spans.back().last = int(c);
            else
                spans.push_back({ int(c), int(c) });
        }
        picture.everSet[std::size_t(flag)] = !spans.empty();
    }
    for (std::size_t c = 0; c < merged.size(); ++c) {
        if (!merged[c].gap)
            continue;
        if (!picture.gaps.empty() && picture.gaps.back().last == int(c) - 1)
            picture.gaps.back().last = int(c);
        else
            picture.gaps.push_back({ int(c), int(c) });
    }
    for (const CalibrationMark &mark : m_marks) {
        // A rolling model can hold a mark beyond its last column, as calibration() does not
        // scroll; it is left out until the axis reaches it.
        if (mark.ms < picture.axis.originMs || mark.ms >= picture.axis.endMs())
            continue;
        CalibrationMark shown = mark;
        shown.at = picture.axis.at(mark.ms);
        picture.calibrations.push_back(shown);
    }

    const auto extentOf = [](const std::vector<const SeriesPicture *> &series) {
        std::optional<std::pair<std::int64_t, std::int64_t>> all;
        for (const SeriesPicture *one : series) {
            const auto extent = one->extent();
            if (!extent)
                continue;
            all = all ? std::make_pair(
                      std::min(all->first, extent->first), std::max(all->second, extent->second))
                      : *extent;
        }
        // With no value at all, scaleFor(0, 0) still gives a usable axis, -6 to 6 in steps of 2.
        return all ? scaleFor(double(all->first), double(all->second)) : scaleFor(0, 0);
    };
    // The setpoints share the voltage's scale, so that their lines fit in its chart. The pointers
    // are taken only now that picture.voltage is complete; a later push_back could leave them
    // dangling.
    std::vector<const SeriesPicture *> voltage { &picture.umax, &picture.umin };
    for (const SeriesPicture &series : picture.voltage)
        voltage.push_back(&series);
    std::vector<const SeriesPicture *> current;
    for (const SeriesPicture &series : picture.current)
        current.push_back(&series);
    picture.voltageScale = extentOf(voltage);
    picture.currentScale = extentOf(current);
    return picture;
}

} // namespace plot
