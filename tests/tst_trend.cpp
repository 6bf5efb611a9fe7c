// SPDX-License-Identifier: MIT
// The trend both windows show, apart from any toolkit: the last minutes kept within bounds; the
// state line's texts and when it wakes; the same frames giving the same columns in the report's
// SVG and in the trend's drawing, with three phases, a gap shown as a gap and a setpoint
// change; a trend fed the frames of a record showing the same least and greatest per column as
// the report of that record; and at the line's rate, only the newest columns drawn again, the
// rest moved, with the picture on screen the same as one drawn whole.
#include "doctest.h"

#include "FrameRecord.h"
#include "PlotGeometry.h"
#include "RecordSummary.h"
#include "ReportSession.h"
#include "ReportSvg.h"
#include "Timestamp.h"
#include "TrendSettings.h"
#include "TrendView.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

using namespace trend;
using namespace reportsession;

namespace {

constexpr long long start = sessionStart;

// Text seven pixels a character (UTF-8 sequences counted once), lines of fourteen.
class FixedMeasure : public TextMeasure {
public:
    int textWidth(const std::string &text) const override
    {
        return 7 * int(std::count_if(text.begin(), text.end(), [](char c) {
            return (c & 0xC0) != 0x80;
        }));
    }
    int lineHeight() const override { return 14; }
};

// What was drawn, call by call.
class RecordingCanvas : public Canvas {
public:
    struct Text {
        int x, y;
        std::string text;
        Colour colour;
    };
    std::vector<Fill> fills;
    std::vector<Line> lines;
    std::vector<Text> texts;

    void clip(const Rect &) override { }
    void fill(const Rect &rect, Colour colour) override { fills.push_back({ rect, colour }); }
    void line(Point from, Point to, Colour colour, int width) override
    {
        lines.push_back({ from, to, colour, width });
    }
    void text(int x, int y, const std::string &text, Colour colour) override
    {
        texts.push_back({ x, y, text, colour });
    }
};

// A screen: pixels that a paint covers only within its area, and that scrolling moves, as a
// window system's are. A text marks the top row of its box with a colour of its own.
class Screen : public Canvas {
public:
    explicit Screen(Size size)
        : m_size(size)
        , m_pixels(std::size_t(size.width * size.height), 0x123456)
    {
    }

    void paint(const View &view, const Rect &area)
    {
        m_area = area.intersected({ 0, 0, m_size.width, m_size.height });
        m_clip = m_area;
        view.paint(*this, m_area);
    }
    // Moves the pixels of area by dx; what moves in from outside is left as it was.
    void scroll(const Rect &area, int dx)
    {
        std::vector<Colour> before(std::size_t(std::max(area.width, 0)));
        for (int y = area.y; y < area.bottom(); ++y) {
            for (int x = area.x; x < area.right(); ++x)
                before[std::size_t(x - area.x)] = at(x, y);
            for (int x = area.x; x < area.right(); ++x) {
                const int from = x - dx;
                if (from >= area.x && from < area.right())
                    at(x, y) = before[std::size_t(from - area.x)];
            }
        }
    }
    // Does what a window does with the changes.
    void apply(const View &view, const Changes &changes)
    {
        if (changes.all) {
            paint(view, { 0, 0, m_size.width, m_size.height });
            return;
        }
        for (const Rect &area : changes.scrollAreas)
            scroll(area, changes.scrollBy);
        for (const Rect &rect : changes.redraw)
            paint(view, rect);
    }
    bool operator==(const Screen &o) const { return m_pixels == o.m_pixels; }

    void clip(const Rect &rect) override { m_clip = rect.intersected(m_area); }
    void fill(const Rect &rect, Colour colour) override
    {
        const Rect r = rect.intersected(m_clip);
        for (int y = r.y; y < r.bottom(); ++y)
            for (int x = r.x; x < r.right(); ++x)
                at(x, y) = colour;
    }
    void line(Point from, Point to, Colour colour, int width) override
    {
        const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
        for (int i = 0; i <= steps; ++i) {
            const int x = from.x + (steps ? (to.x - from.x) * i / steps : 0);
            const int y = from.y + (steps ? (to.y - from.y) * i / steps : 0);
            fill({ x, y, width, width }, colour);
        }
    }
    void text(int x, int y, const std::string &text, Colour colour) override
    {
        fill({ x, y, FixedMeasure().textWidth(text), 1 },
            colour ^ Colour(std::hash<std::string>()(text) & 0xFFFFFF));
    }

private:
    Colour &at(int x, int y) { return m_pixels[std::size_t(y * m_size.width + x)]; }
    Size m_size;
    std::vector<Colour> m_pixels;
    Rect m_area, m_clip;
};

std::chrono::system_clock::time_point wall(long long ms)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

Instant at(long long ms)
{
    return { ms, ms - start + 1000000 };
}

// The session as a window feeds its trend: the port opened, each burst shown, closed for the
// pause and opened again.
void feed(Recent &recent, const std::vector<Shown> &shown)
{
    recent.portChosen("/dev/ttyUSB0");
    recent.portOpened(at(shown.front().ms - 300));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i > 0 && shown[i].ms - shown[i - 1].ms > 10000) {
            recent.portClosed(at(shown[i - 1].ms + 100));
            recent.portOpened(at(shown[i].ms - 300));
        }
        recent.burstShown(shown[i].burst, wall(shown[i].ms), at(shown[i].ms + 60));
    }
}

// The trend's drawing read back into columns per series: a range is a fill of the series'
// shade, from its greatest value's row to its least's.
std::map<std::string, Columns> drawnColumns(const Scene &scene, const RecordingCanvas &canvas,
    const plot::Picture &picture, DrawnSeries::Chart chart)
{
    const Layout &l = scene.layout;
    const Rect area = chart == DrawnSeries::voltage ? l.voltage : l.current;
    const plot::Scale &scale
        = chart == DrawnSeries::voltage ? picture.voltageScale : picture.currentScale;
    const plot::Placement place { double(l.plotLeft), double(l.columnPixels), double(area.y + 2),
        double(area.height - 4) };
    std::map<std::string, Columns> series;
    for (const DrawnSeries &one : scene.series) {
        if (one.chart != chart)
            continue;
        Columns &columns = series[one.label];
        for (const Fill &fill : canvas.fills) {
            if (fill.colour != one.shade || !area.contains(fill.rect))
                continue;
            columns[(fill.rect.x - l.plotLeft) / l.columnPixels]
                = { std::int64_t(std::lround(place.valueAt(scale, fill.rect.bottom() - 1))),
                      std::int64_t(std::lround(place.valueAt(scale, fill.rect.y))) };
        }
    }
    return series;
}

// The columns a fill of colour covers within area.
std::set<int> filledColumns(
    const Layout &l, const RecordingCanvas &canvas, Colour colour, const Rect &area)
{
    std::set<int> columns;
    for (const Fill &fill : canvas.fills) {
        if (fill.colour == colour && area.contains(fill.rect))
            for (int x = fill.rect.x; x < fill.rect.right(); ++x)
                columns.insert((x - l.plotLeft) / l.columnPixels);
    }
    return columns;
}

const auto utc = [](long long) {
    return 0;
};

} // namespace

TEST_CASE("the same frames give the same columns in the report's SVG and in the trend")
{
    const std::vector<Shown> shown = session();
    const RecordSummary report = reportOf(shown);
    const plot::Picture &picture = report.picture;
    REQUIRE(picture.perPhase);
    REQUIRE_EQ(picture.voltage.size(), 3u);

    // The trend drawn from the same picture on a tall area, so that every volt has its rows.
    const FixedMeasure measure;
    const ReportTexts words(Language::en);
    Layout layout = layoutFor({ 2 * picture.axis.columns + 400, 2400 }, picture, measure, 2, words);
    REQUIRE_GE(layout.columns, picture.axis.columns);
    layout.setColumns(picture.axis.columns);
    Scene scene;
    buildScene(scene, layout, picture, plot::timeTicks(picture.axis, utc), measure,
        Palette::report(), words);
    RecordingCanvas canvas;
    paintScene(scene, canvas, { 0, 0, layout.size.width, layout.size.height });

    const plot::TimeTicks ticks
        = plot::timeTicks(picture.axis, [&](long long ms) { return report.offsetAt(ms); });
    const ReportCharts charts(picture, ticks, words);
    const std::map<std::string, Columns> svg = svgColumns(charts.voltage(), picture);
    const std::map<std::string, Columns> trend
        = drawnColumns(scene, canvas, picture, DrawnSeries::voltage);
    for (const plot::SeriesPicture &series : picture.voltage) {
        INFO("phase " << series.label);
        const Columns model = columnsOf(series);
        CHECK_GT(model.size(), 90u);
        CHECK(svg.at(series.label) == model);
        CHECK(trend.at(series.label) == model);
    }
    SUBCASE("the currents, drawn in their own chart")
    {
        const std::map<std::string, Columns> current
            = drawnColumns(scene, canvas, picture, DrawnSeries::current);
        for (const plot::SeriesPicture &series : picture.current)
            CHECK(current.at(series.label) == columnsOf(series));
    }
    SUBCASE("the pause is a gap: shaded in both, and no line crosses it")
    {
        REQUIRE_EQ(picture.gaps.size(), 1u);
        const std::set<int> gap = spanColumns(picture.gaps);
        std::set<int> svgGap;
        const double columnWidth = double(ReportCharts::plotWidth) / picture.axis.columns;
        const std::vector<std::string> xs
            = attributes(charts.voltage(), "<rect class=\"gap\"", "x", "/>");
        const std::vector<std::string> widths
            = attributes(charts.voltage(), "<rect class=\"gap\"", "width", "/>");
        REQUIRE_EQ(xs.size(), 1u);
        const int first
            = int(std::lround((std::stod(xs[0]) - ReportCharts::plotLeft) / columnWidth));
        const int count = int(std::lround(std::stod(widths[0]) / columnWidth));
        for (int c = first; c < first + count; ++c)
            svgGap.insert(c);
        CHECK(svgGap == gap);
        CHECK(filledColumns(layout, canvas, Palette::report().gap, layout.voltage) == gap);
        // No line of the trend crosses the middle of the gap.
        const int middle = (*gap.begin() + *gap.rbegin()) / 2;
        for (const DrawnSeries &series : scene.series) {
            for (std::size_t i = 1; i < series.columns.size(); ++i) {
                if (series.columns[i - 1].column < middle && series.columns[i].column > middle)
                    CHECK_FALSE(series.columns[i].joined);
            }
        }
    }
    SUBCASE("Umax steps from 250 to 260 in both")
    {
        const std::set<std::int64_t> svgLevels = svgUmaxLevels(charts.voltage(), picture);
        std::set<std::int64_t> trendLevels;
        const plot::Placement place { double(layout.plotLeft), 2.0, double(layout.voltage.y + 2),
            double(layout.voltage.height - 4) };
        for (const Fill &fill : canvas.fills) {
            if (fill.colour == Palette::report().umax && fill.rect.height == 2
                && layout.voltage.contains(fill.rect))
                trendLevels.insert(
                    std::lround(place.valueAt(picture.voltageScale, fill.rect.y + 1)));
        }
        CHECK(svgLevels == std::set<std::int64_t> { 250, 260 });
        CHECK(trendLevels == svgLevels);
    }
    SUBCASE("Umax-C set while phase C swelled, in a band of its own")
    {
        REQUIRE_EQ(scene.flagsShown, std::vector<int> { 2 });
        CHECK(filledColumns(layout, canvas, Palette::report().flagSet, layout.flags)
            == spanColumns(picture.flags[2]));
    }
}

TEST_CASE("a trend fed the frames of a record shows the least and greatest of its report")
{
    const std::vector<Shown> shown = session();
    const RecordSummary report = reportOf(shown);
    Recent recent;
    feed(recent, shown);
    // On the report's axis, every series: the same columns, the same least and greatest.
    const plot::Picture live = recent.history().picture(report.picture.axis);
    const plot::Picture &page = report.picture;
    REQUIRE_EQ(live.voltage.size(), page.voltage.size());
    for (std::size_t s = 0; s < page.voltage.size(); ++s) {
        CHECK_EQ(live.voltage[s].label, page.voltage[s].label);
        CHECK_EQ(live.voltage[s].colour, page.voltage[s].colour);
        CHECK(columnsOf(live.voltage[s]) == columnsOf(page.voltage[s]));
        CHECK(columnsOf(live.current[s]) == columnsOf(page.current[s]));
    }
    CHECK(columnsOf(live.umax) == columnsOf(page.umax));
    CHECK(columnsOf(live.umin) == columnsOf(page.umin));
    // A flag's columns: the report's model, on a finer grid merged, also shows a flag in the
    // column of the frame that clears it when it held for part of that column; the live one
    // stops at the column before. Every column of the trend's band is the report's, and every
    // one of the report's is next to one of the trend's.
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        INFO("flag " << flag);
        const std::set<int> trend = spanColumns(live.flags[std::size_t(flag)]);
        const std::set<int> report = spanColumns(page.flags[std::size_t(flag)]);
        CHECK(std::includes(report.begin(), report.end(), trend.begin(), trend.end()));
        for (int column : report)
            CHECK((trend.count(column) || trend.count(column - 1)));
    }
    // The trend knows the pause as the port closed; the report as a silence: the same gap.
    CHECK(spanColumns(live.gaps) == spanColumns(page.gaps));

    // And a view of the last fifteen minutes draws them on its own axis, column by column as
    // the frames fall in them.
    const FixedMeasure measure;
    View view(recent, measure, Span::fifteenMinutes, { 900, 600 }, { 2, Palette::report(), utc });
    view.update(at(shown.back().ms + 500));
    const plot::Picture &drawn = view.picture();
    CHECK_EQ(drawn.axis.columnMs * drawn.axis.columns >= spanMs(Span::fifteenMinutes), true);
    const plot::Picture expected = recent.history().picture(drawn.axis);
    for (std::size_t s = 0; s < expected.voltage.size(); ++s)
        CHECK(columnsOf(drawn.voltage[s]) == columnsOf(expected.voltage[s]));
}

TEST_CASE("the last minutes are kept, and no more")
{
    History history;
    LogFrame frame;
    frame.phase = 1;
    // Twenty minutes at the line's rate: a burst every 60 ms and a write now and then.
    long long ms = start;
    for (int i = 0; i < 20000; ++i, ms += 60) {
        frame.voltage = 200 + i % 50;
        history.frame(ms, frame);
        if (i % 100 == 0)
            history.calibrationWrite(ms + 1, 150);
    }
    CHECK_LE(history.size(), History::mostEntries);
    const plot::Picture picture
        = history.picture({ ms - History::keptMs - 60000, 1000, int(History::keptMs / 1000) + 60 });
    REQUIRE_FALSE(picture.voltage.empty());
    // Nothing older than fifteen minutes before the latest.
    CHECK_GE(picture.axis.originMs + picture.voltage[0].ranges.front().column * 1000LL,
        ms - History::keptMs - 1000);

    SUBCASE("a clock set back starts anew")
    {
        const auto generation = history.generation();
        history.frame(ms - 3600000, frame);
        CHECK_EQ(history.size(), 1u);
        CHECK_NE(history.generation(), generation);
        CHECK_EQ(history.begin() + 1, history.end());
    }
    SUBCASE("a frame a little out of order is kept")
    {
        const auto before = history.size();
        history.port(ms, PortEvent::closed);
        history.frame(ms - 50, frame);
        CHECK_GE(history.size(), before);
    }
}

TEST_CASE("gaps: the port not open between two frames, or a silence past the usual steps")
{
    Recent recent;
    LogFrame frame;
    frame.phase = 1;
    const auto show = [&](long long ms, int volts) {
        recent.burstShown(burstOf(frameBytes(volts, 1)), wall(ms), at(ms));
    };
    recent.portOpened(at(start));
    for (int i = 0; i < 20; ++i)
        show(start + 500 * i, 230); // usual step 0.5 s: a gap is more than 2.5 s
    show(start + 9500 + 2000, 231); // 2 s: no gap
    show(start + 9500 + 2000 + 2600, 232); // 2.6 s: a gap
    recent.deviceLost(at(start + 15000));
    recent.portOpened(at(start + 15500));
    show(start + 15700, 233); // after the port came back: a gap though only 1.6 s passed
    const plot::Picture picture = recent.history().picture({ start, 100, 200 });
    std::vector<bool> joined;
    for (const plot::Range &range : picture.voltage[0].ranges)
        joined.push_back(range.joined);
    REQUIRE_EQ(joined.size(), 23u);
    CHECK(joined[20]);
    CHECK_FALSE(joined[21]);
    CHECK_FALSE(joined[22]);
    CHECK_EQ(recent.history().gapThresholdMs(), 2500);
}

TEST_CASE("the state line")
{
    // The offset of Moscow, so that the clock time is the same wherever the suite runs.
    Recent recent([](long long) { return 3 * 3600; });
    recent.portChosen("Com1");
    const auto line = [&](long long ms) {
        return recent.stateLine(at(ms));
    };
    const auto show = [&](long long ms) {
        recent.burstShown(burstOf(frameBytes(230, 1)), wall(ms), at(ms));
    };

    CHECK_EQ(line(start).text, "RS232-COM1-19200: port closed");
    CHECK_EQ(line(start).kind, StateLine::closed);
    CHECK_FALSE(recent.msUntilStateChanges(at(start)));

    recent.portOpened(at(start));
    CHECK_EQ(line(start + 400).text,
        "RS232-COM1-19200: open · no frame yet · 0.0 frames/s · 0 frames since open");
    for (int i = 0; i < 2500; ++i)
        show(start + 1000 + 500 * i);
    const long long last = start + 1000 + 500 * 2499;
    const struct {
        const char *name;
        long long after; // ms after the last frame
        const char *text;
        StateLine::Kind kind;
        long long wake; // ms until the line changes
    } rows[] = {
        { "just after a frame", 300,
            "RS232-COM1-19200: open · last frame 0 s ago · 2.0 frames/s · 2,500 frames since open",
            StateLine::live, 700 },
        { "a frame late", 1800,
            "RS232-COM1-19200: open · last frame 1 s ago · 1.7 frames/s · 2,500 frames since open",
            StateLine::live, 200 },
        { "stale", 12000,
            "RS232-COM1-19200: open · no frame for 12 s · 0.0 frames/s · 2,500 frames since open",
            StateLine::stale, 1000 },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        CHECK_EQ(line(last + row.after).text, row.text);
        CHECK_EQ(line(last + row.after).kind, row.kind);
        CHECK(line(last + row.after).warning() == (row.kind != StateLine::live));
        REQUIRE(recent.msUntilStateChanges(at(last + row.after)));
        CHECK_EQ(*recent.msUntilStateChanges(at(last + row.after)), row.wake);
    }
    // 10:00:15.000 UTC is 13:00:15 at +03:00; the last frame came 1250 s later.
    recent.deviceLost(at(last + 3000));
    CHECK_EQ(line(last + 3000).text,
        "RS232-COM1-19200: device lost — waiting for it · last frame at 13:21:05");
    CHECK_EQ(line(last + 3000).kind, StateLine::lost);
    CHECK_FALSE(recent.msUntilStateChanges(at(last + 3000)));
    recent.portClosed(at(last + 4000));
    recent.portChosen("/dev/ttyUSB0");
    CHECK_EQ(line(last + 4000).text,
        "RS232-ttyUSB0-19200: port closed · last frame at 13:21:05 · 2,500 frames while open");
    CHECK_FALSE(recent.msUntilStateChanges(at(last + 60000)));
}

TEST_CASE("at the line's rate only the newest columns are drawn again")
{
    Recent recent;
    recent.portOpened(at(start));
    const FixedMeasure measure;
    const Size size { 700, 480 };
    View view(recent, measure, Span::oneMinute, size, { 2, Palette::report(), utc });
    Screen screen(size);
    screen.apply(view, view.update(at(start)));

    // Bursts about 70 ms apart, as the line at 19200 baud gives them through the gate, for two
    // minutes: the axis moves on, phases take turns, a write marks the chart.
    long long ms = start;
    int moves = 0, updates = 0;
    // What, changed, may be drawn again beyond the newest columns: the scales, the keys, a
    // flag's band, the setpoints' labels, the calibration marks.
    const auto look = [&] {
        const plot::Picture &p = view.picture();
        std::ostringstream text;
        for (const plot::Scale &scale : { p.voltageScale, p.currentScale })
            text << scale.low << ' ' << scale.high << ' ' << scale.step << ';';
        text << p.perPhase << p.voltage.size() << p.current.size() << ';';
        for (const plot::SeriesPicture *setpoint : { &p.umax, &p.umin })
            text << (setpoint->last ? *setpoint->last : -1) << ';';
        for (bool set : p.everSet)
            text << set;
        text << ';' << p.calibrations.size();
        return text.str();
    };
    std::string looked = look();
    for (int i = 0; i < 1700; ++i) {
        ms += 60 + (i * 37) % 25;
        recent.burstShown(burstOf(frameBytes(
                              220 + (i * 13) % 30, i % 3 + 1, 250, 190, i % 400 < 40 ? 0x0003 : 0)),
            wall(ms), at(ms + 60));
        if (i % 500 == 250)
            recent.calibrationWritten(150, at(ms + 70));
        const Changes changes = view.update(at(ms + 70));
        if (i == 0)
            CHECK(changes.stateChanged);
        screen.apply(view, changes);
        const std::string looks = look();
        const bool rearranged = looks != looked;
        looked = looks;
        if (changes.all || rearranged)
            continue; // the scale, a key, a flag's band, the setpoints' labels or a mark changed
        ++updates;
        const Layout &l = view.scene().layout;
        // What is drawn again lies in the columns that moved in and the few before them that
        // a line reaches back to; besides, in the first columns, what moved out of sight; a
        // time under the axis that comes into sight whole or leaves it; the label of a
        // calibration mark that moves from one side of its line to the other.
        const int newest = l.plotRight + changes.scrollBy - 4 * l.columnPixels - 4;
        const auto allowed = [&](const Rect &rect) {
            const bool label = rect.height <= measure.lineHeight()
                && rect.width <= measure.textWidth("00:00:00") + 2;
            return rect.x >= newest || rect.right() <= l.plotLeft + 2 * l.columnPixels + 3
                || (label && l.time.contains(rect))
                || (label && rect.y < l.voltage.y + 2 * measure.lineHeight() + 2);
        };
        for (const Rect &rect : changes.redraw) {
            INFO("burst " << i << ": " << rect.x << "," << rect.y << " " << rect.width << "x"
                          << rect.height << " voltage " << l.voltage.y << " current " << l.current.y
                          << " flags " << l.flags.y << " time " << l.time.y << " right "
                          << l.plotRight << " scroll " << changes.scrollBy);
            CHECK(allowed(rect));
        }
        if (changes.scrollBy != 0)
            ++moves;
    }
    CHECK_GT(updates, 1000);
    CHECK_GT(moves, 300);
    // The screen, drawn bit by bit, shows what a whole drawing shows.
    Screen whole(size);
    Changes everything;
    everything.all = true;
    whole.apply(view, everything);
    CHECK(screen == whole);
}

TEST_CASE("idle, the trend wakes at most once a second while the port is open, never when closed")
{
    Recent recent;
    const FixedMeasure measure;
    View view(recent, measure, Span::fiveMinutes, { 700, 480 }, { 2, Palette::report(), utc });
    view.update(at(start));
    CHECK_FALSE(view.msUntilWake(at(start)));
    recent.portOpened(at(start));
    recent.burstShown(burstOf(frameBytes(230, 1)), wall(start + 100), at(start + 160));
    int wakes = 0;
    long long now = start + 160;
    while (now < start + 60000) {
        const auto wake = view.msUntilWake(at(now));
        REQUIRE(wake);
        CHECK_GT(*wake, 0);
        CHECK_LE(*wake, 1000);
        now += *wake;
        view.update(at(now));
        ++wakes;
    }
    CHECK_LE(wakes, 61);
    CHECK(view.stateLine().warning());
    recent.portClosed(at(now));
    view.update(at(now));
    CHECK_FALSE(view.msUntilWake(at(now)));
    CHECK_NE(view.stateLine().text.find("port closed"), std::string::npos);
}

TEST_CASE("colours: the report's, or every trace legible on a high-contrast background")
{
    CHECK_EQ(Palette::report().phase, phases::colours);
    CHECK_EQ(Palette::report().umax, plot::colours::umax);
    for (const auto &[background, text] : { std::pair<Colour, Colour> { 0x000000, 0xFFFFFF },
             { 0xFFFFFF, 0x000000 }, { 0x000000, 0xFFFF00 } }) {
        const Palette palette = Palette::highContrast(background, text);
        CHECK_EQ(palette.background, background);
        for (Colour colour : { palette.phase[0], palette.phase[1], palette.phase[2], palette.umax,
                 palette.umin, palette.flagSet, palette.calibration, palette.singleTrace })
            CHECK_GE(contrast(colour, background), 4.5);
        CHECK_NE(palette.phase[0], palette.phase[1]);
        CHECK_EQ(palette.of(phases::colours[2]), palette.phase[2]);
    }
}

TEST_CASE("the kept settings: a size out of reason or a span not offered gives the default")
{
    const struct {
        const char *name;
        Settings kept;
        Settings taken;
    } rows[] = {
        { "as kept", { true, { 900, 600 }, Span::oneMinute },
            { true, { 900, 600 }, Span::oneMinute } },
        { "too small", { true, { 100, 600 }, Span::fifteenMinutes },
            { true, Settings().size, Span::fifteenMinutes } },
        { "too large", { false, { 900, 60000 }, Span::oneMinute },
            { false, Settings().size, Span::oneMinute } },
        { "no such span", { true, { 900, 600 }, Span(7) },
            { true, { 900, 600 }, Settings().span } },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        CHECK(row.kept.sanitized() == row.taken);
    }
    CHECK_EQ(spanOfMinutes(15), Span::fifteenMinutes);
    CHECK_FALSE(spanOfMinutes(2));
    CHECK_EQ(spanText(Span::fiveMinutes), "5 min");
}
