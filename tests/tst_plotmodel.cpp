// SPDX-License-Identifier: MIT
// The plot model, apart from any drawing: every frame counted in exactly one column however the
// grid widened, with the least, greatest and mean of its column; a rolling window of the last minutes given the report's axis shows the same
// least and greatest per column as the report; gaps break the lines; flags hold from the frame
// that sets them to the next; phases, colours, scales and time ticks.
#include "doctest.h"

#include "PlotModel.h"

#include <map>
#include <random>

namespace {

struct Frame {
    long long ms;
    LogFrame values;
    std::uint32_t stretch;
};

LogFrame frameOf(std::int64_t phase, std::int64_t voltage, std::int64_t current = 300)
{
    LogFrame frame;
    frame.phase = phase;
    frame.voltage = voltage;
    frame.current = current;
    frame.umax = 250;
    frame.umin = 190;
    return frame;
}

// Frames of three phases at uneven times over about `span` ms, voltages at random, with a
// gap here and there.
std::vector<Frame> randomFrames(unsigned seed, int count, long long from, long long span)
{
    std::mt19937 random(seed);
    std::vector<Frame> frames;
    long long ms = from;
    std::uint32_t stretch = 0;
    for (int i = 0; i < count; ++i) {
        const long long step = std::int64_t(random() % std::uint32_t(2 * span / count + 1));
        if (random() % 50 == 0)
            ++stretch;
        ms += step;
        frames.push_back(
            { ms, frameOf(i % 3 + 1, 200 + random() % 60, 250 + random() % 100), stretch });
    }
    return frames;
}

// What each column of the axis should hold of the voltage of one phase word (0: all), worked
// out frame by frame.
std::map<long long, std::pair<std::int64_t, std::int64_t>> expected(
    const std::vector<Frame> &frames, const plot::TimeAxis &axis, std::int64_t word)
{
    std::map<long long, std::pair<std::int64_t, std::int64_t>> columns;
    for (const Frame &frame : frames) {
        const long long column = axis.columnOf(frame.ms);
        if (column < 0 || column >= axis.columns || (word && frame.values.phase != word))
            continue;
        auto found = columns.find(column);
        if (found == columns.end())
            columns[column] = { frame.values.voltage, frame.values.voltage };
        else
            found->second = { std::min(found->second.first, frame.values.voltage),
                std::max(found->second.second, frame.values.voltage) };
    }
    return columns;
}

std::map<long long, std::pair<std::int64_t, std::int64_t>> shown(const plot::SeriesPicture &series)
{
    std::map<long long, std::pair<std::int64_t, std::int64_t>> columns;
    for (const plot::Range &range : series.ranges)
        columns[range.column] = { range.low, range.high };
    return columns;
}

} // namespace

TEST_CASE("every frame in exactly one column, however far the grid widened")
{
    const struct {
        const char *name;
        long long span;
        int fine, columns;
    } rows[] = {
        { "a minute on a small grid", 60000, 64, 16 },
        { "a month on the report's grid", 30LL * 86400000, 6400, 800 },
        { "a second", 1000, 6400, 800 },
        { "frames before 1970", 5000, 100, 30 },
    };
    for (const auto &row : rows) {
        INFO(std::string(row.name));
        const long long from = row.span == 5000 ? -3000 : 1797328815000;
        const std::vector<Frame> frames
            = randomFrames(7, row.span == 1000 ? 300 : 3000, from, row.span);
        plot::Model model = plot::Model::growing(row.fine);
        for (const Frame &frame : frames)
            model.add(frame.ms, frame.values, frame.stretch);
        const plot::Picture picture = model.picture(row.columns);
        CHECK_LE(picture.axis.columns, row.columns);
        // The record fills most of the axis.
        const long long spanned = frames.back().ms - frames.front().ms;
        CHECK_GE(spanned * 10, (picture.axis.endMs() - picture.axis.originMs) * 7);
        CHECK_LE(picture.axis.originMs, frames.front().ms);
        CHECK_GT(picture.axis.endMs(), frames.back().ms);
        REQUIRE(picture.perPhase);
        REQUIRE_EQ(picture.voltage.size(), 3u);
        for (std::int64_t word = 1; word <= 3; ++word) {
            INFO("phase " << word);
            CHECK_EQ(picture.voltage[std::size_t(word - 1)].label, phases::label(word));
            CHECK(shown(picture.voltage[std::size_t(word - 1)])
                == expected(frames, picture.axis, word));
        }
    }
}

TEST_CASE("a rolling window shows the same columns as the report of the same frames")
{
    const std::vector<Frame> frames = randomFrames(11, 5000, 1797328815000, 900000);
    plot::Model report = plot::Model::growing();
    for (const Frame &frame : frames)
        report.add(frame.ms, frame.values, frame.stretch);
    const plot::Picture whole = report.picture(800);

    // A window on the report's axis: the same least and greatest in every column, every series.
    plot::Model window = plot::Model::rolling(whole.axis);
    for (const Frame &frame : frames)
        window.add(frame.ms, frame.values, frame.stretch);
    const plot::Picture live = window.picture(whole.axis.columns);
    CHECK_EQ(live.axis.originMs, whole.axis.originMs);
    CHECK_EQ(live.axis.columnMs, whole.axis.columnMs);
    REQUIRE_EQ(live.voltage.size(), whole.voltage.size());
    for (std::size_t s = 0; s < whole.voltage.size(); ++s) {
        CHECK(shown(live.voltage[s]) == shown(whole.voltage[s]));
        CHECK(shown(live.current[s]) == shown(whole.current[s]));
    }
    CHECK(shown(live.umax) == shown(whole.umax));

    // A window of the last 200 columns moves on by whole columns: what it shows is the frames
    // of its last 200 columns, nothing older.
    plot::TimeAxis last = whole.axis;
    last.columns = 200;
    plot::Model rolling = plot::Model::rolling(last);
    for (const Frame &frame : frames)
        rolling.add(frame.ms, frame.values, frame.stretch);
    const plot::Picture moved = rolling.picture(200);
    CHECK_EQ(moved.axis.columns, 200);
    CHECK_GT(moved.axis.endMs(), frames.back().ms);
    CHECK_LE(moved.axis.endMs() - moved.axis.columnMs, frames.back().ms);
    CHECK_EQ((moved.axis.originMs - whole.axis.originMs) % whole.axis.columnMs, 0);
    for (std::size_t s = 0; s < moved.voltage.size(); ++s)
        CHECK(shown(moved.voltage[s]) == expected(frames, moved.axis, moved.voltage[s].slot + 1));
}

TEST_CASE("lines break at gaps; flags hold from the frame that sets them to the next")
{
    plot::TimeAxis axis { 0, 100, 100 };
    plot::Model model = plot::Model::rolling(axis);
    LogFrame set = frameOf(1, 251);
    set.flags[0] = true;
    // Frames a second apart (ten columns); Umax-A set in the second and third; a gap before
    // the fifth.
    model.add(500, frameOf(1, 230), 0);
    model.add(1500, set, 0);
    model.add(2500, set, 0);
    model.add(3500, frameOf(1, 230), 0);
    model.add(7500, set, 1);
    model.gap(3500, 7500);
    model.add(8500, frameOf(1, 230), 1);
    model.add(8550, frameOf(1, 241), 1); // the same column
    const plot::Picture picture = model.picture(100);
    REQUIRE_EQ(picture.voltage.size(), 1u);
    const std::vector<plot::Range> &ranges = picture.voltage[0].ranges;
    REQUIRE_EQ(ranges.size(), 6u);
    CHECK_FALSE(ranges[0].joined);
    CHECK(ranges[3].joined);
    CHECK_FALSE(ranges[4].joined); // after the gap
    CHECK(ranges[5].joined);
    CHECK_EQ(ranges[5].low, 230);
    CHECK_EQ(ranges[5].high, 241);
    CHECK_EQ(ranges[5].mean, doctest::Approx(235.5));
    // Held from column 15 to the column before the frame that shows it clear (35); set again
    // at 75, up to the clear frame's column.
    REQUIRE_EQ(picture.flags[0].size(), 2u);
    CHECK_EQ(picture.flags[0][0].first, 15);
    CHECK_EQ(picture.flags[0][0].last, 34);
    CHECK_EQ(picture.flags[0][1].first, 75);
    CHECK_EQ(picture.flags[0][1].last, 84);
    CHECK(picture.everSet[0]);
    CHECK_FALSE(picture.everSet[1]);
    REQUIRE_EQ(picture.gaps.size(), 1u);
    CHECK_EQ(picture.gaps[0].first, 35);
    CHECK_EQ(picture.gaps[0].last, 75);
}

TEST_CASE("phases, scales and time ticks")
{
    SUBCASE("phase words take their letters and colours; a fourth word makes one trace")
    {
        phases::Slots slots;
        CHECK_EQ(slots.slotOf(3), 0);
        CHECK_EQ(slots.slotOf(1), 1);
        CHECK_EQ(slots.slotOf(3), 0);
        CHECK_EQ(slots.byWord()[0], 1);
        CHECK_EQ(slots.colour(0), phases::colours[2]);
        CHECK_EQ(slots.slotOf(2), 2);
        CHECK(slots.perPhase());
        CHECK_EQ(slots.slotOf(4), -1);
        CHECK_FALSE(slots.perPhase());
        CHECK_EQ(phases::label(2), "B");
        CHECK_EQ(phases::label(7), "7");
    }
    SUBCASE("value axes on round numbers")
    {
        const plot::Scale volts = plot::scaleFor(171, 262);
        CHECK_EQ(volts.low, 160);
        CHECK_EQ(volts.high, 280);
        CHECK_EQ(volts.step, 20);
        const plot::Scale flat = plot::scaleFor(230, 230);
        CHECK_EQ(flat.low, 224);
        CHECK_EQ(flat.high, 236);
    }
    SUBCASE("time ticks on round times of the record's own clock")
    {
        // 13:00:15+03:00 for ten minutes: ticks every two minutes on the local clock.
        const plot::TimeAxis axis { 1797328815000, 750, 800 };
        const plot::TimeTicks ticks = plot::timeTicks(axis, [](long long) { return 180; });
        CHECK_EQ(ticks.label, plot::TimeTicks::minutes);
        REQUIRE_FALSE(ticks.ticks.empty());
        CHECK_EQ(ticks.ticks[0].local.hour, 13);
        CHECK_EQ(ticks.ticks[0].local.minute, 2);
        CHECK_EQ(ticks.ticks[0].local.second, 0);
        CHECK_EQ(ticks.ticks[1].ms - ticks.ticks[0].ms, 120000);
        CHECK(ticks.ticks[0].at > 0);
        // Across midnight, the day is named.
        const plot::TimeAxis day { 1797328815000, 180000, 800 };
        CHECK_EQ(plot::timeTicks(day, [](long long) { return 0; }).label,
            plot::TimeTicks::dayAndMinutes);
    }
}
