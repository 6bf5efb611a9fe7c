// SPDX-License-Identifier: MIT
#include "TrendScene.h"

#include "PlotGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace trend {

namespace {

// Between a chart's edge and its greatest or least value: room for a line's width, so that
// nothing of a chart is drawn outside it.
constexpr int inset = 2;
// The setpoints are dashed by columns of the axis counted from 1970, so that a dash stays with
// its column as the axis moves on: three columns drawn, two left out.
constexpr int dashColumns = 3, dashPeriod = 5;
// key() draws a dashed swatch as two 6-pixel dashes 10 apart, which takes 16 of these pixels.
constexpr int swatchWidth = 18;
// Counted into the time row's height by layoutFor() and used again by timeAxis() to set the labels
// below the ticks, so both follow a change here.
constexpr int tickLength = 4;

int rounded(double value)
{
    return int(std::lround(value));
}

// Rounds down where C++ division rounds towards zero, for a positive b: -7 by 5 gives -1 with a
// remainder, hence -2. Columns left of the plot and times before 1970 so fall into the right
// column.
long long floorDiv(long long a, long long b)
{
    const long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

bool dashAt(long long column)
{
    // The remainder taken this way lies in 0 to 4 for negative columns too: column 7 leaves 2 and
    // is drawn, 8 leaves 3 and is not, -1 leaves 4 and is not.
    return column - floorDiv(column, dashPeriod) * dashPeriod < dashColumns;
}

std::vector<int> flagsSet(const plot::Picture &picture)
{
    std::vector<int> flags;
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        if (picture.everSet[std::size_t(flag)])
            flags.push_back(flag);
    }
    return flags;
}

std::string setpointText(const plot::SeriesPicture &setpoint, const ReportTexts &words)
{
    // Reads setpoint.last unchecked, so callers ask first whether there is a latest value.
    // layoutFor() measures this same text to size the right margin that setpointLabels() writes
    // in.
    return setpoint.label + ' ' + words.volts(*setpoint.last);
}

plot::Placement placementIn(const Layout &layout, const Rect &chart)
{
    // Keeps the inset free above and below: a chart at y 24, 180 high, places its values from 26
    // over 176 pixels.
    return { double(layout.plotLeft), double(layout.columnPixels), double(chart.y + inset),
        double(chart.height - 2 * inset) };
}

} // namespace

Rect Line::bounds() const
{
    // Widens the box by the full line width on each side, and by one for the end pixel: x from 10
    // to 14 at width 2 gives 8 to 16, 9 pixels. paintLines() relies on it to skip a line only when
    // no part of it can show.
    const int left = std::min(from.x, to.x) - width, top = std::min(from.y, to.y) - width;
    return { left, top, std::abs(to.x - from.x) + 2 * width + 1,
        std::abs(to.y - from.y) + 2 * width + 1 };
}

void Drawing::clear()
{
    // Clearing a vector keeps its storage, which a scene built again into the same columns then
    // reuses.
    fills.clear();
    lines.clear();
    labels.clear();
}

std::vector<Rect> Layout::movingAreas() const
{
    std::vector<Rect> areas;
    for (const Rect &area : { voltage, current, flags, time }) {
        if (!area.empty())
            areas.push_back(area);
    }
    return areas;
}

void Layout::setColumns(int count)
{
    columns = std::max(count, 0);
    // The right edge stays and the left one moves, so the latest column keeps its place: with
    // plotRight 500 and 2 pixels a column, 200 columns put plotLeft at 100.
    plotLeft = plotRight - columns * columnPixels;
    for (Rect *area : { &voltage, &current, &flags, &time }) {
        // The flags' area stays empty when no flag has a row, and must not gain a width here; the
        // time area is set in either case.
        if (!area->empty() || area == &time) {
            area->x = plotLeft;
            area->width = plotRight - plotLeft;
        }
    }
}

bool Layout::operator==(const Layout &o) const
{
    // Compares member by member, so a member added to the layout has to be added here too, or two
    // layouts that differ in it count as equal.
    return size == o.size && lineHeight == o.lineHeight && pad == o.pad
        && columnPixels == o.columnPixels && columns == o.columns && plotLeft == o.plotLeft
        && plotRight == o.plotRight && voltage == o.voltage && current == o.current
        && flags == o.flags && time == o.time && flagRows == o.flagRows
        && flagRowHeight == o.flagRowHeight && voltageTitle == o.voltageTitle
        && currentTitle == o.currentTitle && flagsTitle == o.flagsTitle;
}

// Measures the margins first, since the labels decide how many columns fit between them, and then
// stacks title, voltage chart, title, current chart, flags' title, flag rows and time row from the
// top. The result depends on the picture's scales, set flags and latest setpoints, not only on the
// size.
Layout layoutFor(Size size, const plot::Picture &picture, const TextMeasure &measure,
    int columnPixels, const ReportTexts &words)
{
    Layout layout;
    layout.size = size;
    // At least 1, so that heights derived from it stay positive even if the measure reports none.
    const int lh = layout.lineHeight = std::max(1, measure.lineHeight());
    const int pad = layout.pad = std::max(2, lh / 4);
    const int p = layout.columnPixels = std::max(1, columnPixels);

    // On the left the value axes' labels and the flags' names; on the right the setpoints'.
    int left = 0;
    for (const plot::Scale *scale : { &picture.voltageScale, &picture.currentScale }) {
        for (double value : scale->ticks())
            left = std::max(left, measure.textWidth(words.decimal(value, 0)));
    }
    const std::vector<int> flags = flagsSet(picture);
    for (int flag : flags)
        left = std::max(left, measure.textWidth(relayFlagName(flag)));
    int right = 0;
    for (const plot::SeriesPicture *setpoint : { &picture.umax, &picture.umin }) {
        if (setpoint->last)
            right = std::max(right, measure.textWidth(setpointText(*setpoint, words)));
    }
    const int leftmost = left + 2 * pad;
    // Not left of leftmost, so that a window too narrow for both margins gets no columns instead
    // of a negative number of them.
    layout.plotRight = std::max(leftmost, size.width - right - 2 * pad);
    // Only whole columns count, and the pixels left over go to the left margin: from 48 to 572 at
    // 3 pixels a column, 174 fit and plotLeft becomes 50, not 48.
    layout.columns = (layout.plotRight - leftmost) / p;
    layout.plotLeft = layout.plotRight - layout.columns * p;
    const int width = layout.plotRight - layout.plotLeft;

    layout.flagRows = int(flags.size());
    layout.flagRowHeight = lh + 2;
    const int timeHeight = tickLength + 1 + lh;
    int y = pad;
    layout.voltageTitle = y;
    y += lh + pad;
    // Sums everything under the voltage chart except the current chart, in the order the steps of
    // y below take it. A row or a pad added there has to be added here, or the charts take room
    // that is not left.
    const int below = pad + lh + pad + pad + lh + pad + layout.flagRows * layout.flagRowHeight
        + timeHeight + pad;
    const int charts = std::max(0, size.height - y - below);
    // Three fifths of the free height go to the voltage and the rest to the current. With a line
    // height of 16, two flag rows and a height of 433, 24 lie above and 109 below, so 300 are
    // split into 180 and 120. Each chart keeps two text lines, even if the layout then stands out
    // below a low window.
    const int voltageHeight = std::max(2 * lh, charts * 3 / 5);
    const int currentHeight = std::max(2 * lh, charts - voltageHeight);
    layout.voltage = { layout.plotLeft, y, width, voltageHeight };
    y += voltageHeight + pad;
    layout.currentTitle = y;
    y += lh + pad;
    layout.current = { layout.plotLeft, y, width, currentHeight };
    y += currentHeight + pad;
    layout.flagsTitle = y;
    y += lh + pad;
    // Without rows the area keeps its default rectangle, which gaps() and movingAreas() pass over
    // by asking empty().
    if (layout.flagRows > 0)
        layout.flags = { layout.plotLeft, y, width, layout.flagRows * layout.flagRowHeight };
    y += layout.flagRows * layout.flagRowHeight;
    layout.time = { layout.plotLeft, y, width, timeHeight };
    return layout;
}

namespace {

// Builds one scene; what it adds to a column is counted from that column's left edge.
class Builder {
public:
    // Holds references only, and l refers to the scene's own layout: buildScene() sets the layout
    // and sizes the columns before it makes a Builder.
    Builder(Scene &scene, const plot::Picture &picture, const TextMeasure &measure,
        const Palette &palette, const ReportTexts &words)
        : s(scene)
        , l(scene.layout)
        , pic(picture)
        , m(measure)
        , pal(palette)
        , w(words)
    {
    }

    // The order of the calls is the order of painting within a column, as fills are painted in the
    // order they were added: gaps lowest, then grid, flags, range shades, setpoints, means and
    // calibration marks. ranges() must also run before means(), which draws from the s.series it
    // fills, and flagsShown must be set before flagBands() and titles().
    void build(const plot::TimeTicks &ticks)
    {
        s.back.fills.push_back({ { 0, 0, l.size.width, l.size.height }, pal.background });
        s.flagsShown = flagsSet(pic);
        gaps();
        timeAxis(ticks);
        flagBands();
        const plot::Placement voltage = placementIn(l, l.voltage);
        const plot::Placement current = placementIn(l, l.current);
        valueAxis(pic.voltageScale, voltage, l.voltage);
        valueAxis(pic.currentScale, current, l.current);
        for (const plot::SeriesPicture &series : pic.voltage)
            ranges(series, pic.voltageScale, voltage, DrawnSeries::voltage);
        for (const plot::SeriesPicture &series : pic.current)
            ranges(series, pic.currentScale, current, DrawnSeries::current);
        setpoint(pic.umax, voltage, true);
        setpoint(pic.umin, voltage, false);
        // Runs after the ranges of both charts are in, so that the shade of one phase does not
        // hide the mean of another.
        for (const DrawnSeries &series : s.series)
            means(series);
        calibrations();
        titles();
        setpointLabels(voltage);
        for (const Rect *chart : { &l.voltage, &l.current })
            s.front.fills.push_back(
                { { l.plotLeft, chart->bottom() - 1, chart->width, 1 }, pal.axis });
        s.front.fills.push_back({ { l.plotLeft, l.time.y, l.time.width, 1 }, pal.axis });
    }

private:
    // Indexes without a check, so callers test with shown(), clamp a span to the columns, or test
    // x against the plot's edges first.
    Drawing &column(int c) { return s.columns[std::size_t(c)]; }
    bool shown(int c) const { return c >= 0 && c < l.columns; }
    int lh() const { return l.lineHeight; }

    Label label(int x, int y, const std::string &text, Colour colour) const
    {
        // The size is measured once here and kept in the label, so painting can test it against
        // the dirty area without a text measure.
        return { { x, y }, text, colour, { m.textWidth(text), lh() } };
    }

    void gaps()
    {
        for (const plot::ColumnSpan &gap : pic.gaps) {
            // Spans include both ends and may start or end outside the plot, so they are cut to 0
            // and the last column; one wholly outside runs no pass.
            for (int c = std::max(gap.first, 0); c <= std::min(gap.last, l.columns - 1); ++c) {
                for (const Rect *area : { &l.voltage, &l.current, &l.flags }) {
                    if (!area->empty())
                        column(c).fills.push_back(
                            { { 0, area->y, l.columnPixels, area->height }, pal.gap });
                }
            }
        }
    }

    // A tick and its time under the charts, and a line of the grid across each chart; a label
    // that would stand out of the axis's width is left out.
    void timeAxis(const plot::TimeTicks &ticks)
    {
        for (const plot::TimeTick &tick : ticks.ticks) {
            // The tick's place is a fraction of columns: 10.5 at 3 pixels a column rounds to 32,
            // so with plotLeft 50 x is 82, two pixels into column 10.
            const int x = l.plotLeft + rounded(tick.at * l.columnPixels);
            if (x < l.plotLeft || x >= l.plotRight)
                continue;
            const int c = (x - l.plotLeft) / l.columnPixels;
            const int at = x - l.columnLeft(c);
            Drawing &drawing = column(c);
            for (const Rect *chart : { &l.voltage, &l.current })
                drawing.fills.push_back({ { at, chart->y, 1, chart->height }, pal.grid });
            drawing.fills.push_back({ { at, l.time.y, 1, tickLength + 1 }, pal.axis });
            const std::string text = w.tick(tick, ticks.label);
            const int width = m.textWidth(text);
            // The label is centred on its tick and may spread over several columns, yet it is
            // stored with the tick's column and moves with it. measureReach() later finds how far
            // such parts stand out.
            const int textLeft = x - width / 2;
            if (textLeft >= l.plotLeft && textLeft + width <= l.plotRight)
                drawing.labels.push_back(
                    label(textLeft - l.columnLeft(c), l.time.y + tickLength + 1, text, pal.text));
        }
    }

    void flagBands()
    {
        // Rows follow flagsShown, not the flag numbers: with flags 2 and 5 set they take rows 0
        // and 1. The row count in the layout must come from a picture with the same flags.
        for (std::size_t row = 0; row < s.flagsShown.size(); ++row) {
            const int flag = s.flagsShown[row];
            const int top = l.flags.y + int(row) * l.flagRowHeight;
            // One pixel stays free above and below the row's band, and three around the set
            // columns: a row 18 high has a band of 16 and marks of 12.
            s.back.fills.push_back(
                { { l.plotLeft, top + 1, l.flags.width, l.flagRowHeight - 2 }, pal.bandRow });
            const std::string name = relayFlagName(flag);
            s.front.labels.push_back(label(l.plotLeft - l.pad - m.textWidth(name),
                top + (l.flagRowHeight - lh()) / 2, name, pal.text));
            for (const plot::ColumnSpan &span : pic.flags[std::size_t(flag)]) {
                for (int c = std::max(span.first, 0); c <= std::min(span.last, l.columns - 1); ++c)
                    column(c).fills.push_back(
                        { { 0, top + 3, l.columnPixels, l.flagRowHeight - 6 }, pal.flagSet });
            }
        }
    }

    // Round values on the left and a line of the grid across the chart at each; a label that
    // would run into the one above it is left out.
    void valueAxis(const plot::Scale &scale, const plot::Placement &place, const Rect &chart)
    {
        // Holds the top of the last label placed. It starts a line height under the chart so that
        // it does not hold back the first label.
        int above = chart.bottom() + lh();
        for (double value : scale.ticks()) {
            const int y = rounded(place.y(scale, value));
            s.back.fills.push_back({ { l.plotLeft, y, chart.width, 1 }, pal.grid });
            const std::string text = w.decimal(value, 0);
            // Centred on its line, but kept within a pad of the chart's edges, so that the labels
            // of the outermost values do not run into the title above or the rows below.
            const int top
                = std::clamp(y - lh() / 2, chart.y - l.pad, chart.bottom() + l.pad - lh());
            if (top + lh() > above)
                continue;
            s.front.labels.push_back(
                label(l.plotLeft - l.pad - m.textWidth(text), top, text, pal.text));
            above = top;
        }
    }

    void ranges(const plot::SeriesPicture &series, const plot::Scale &scale,
        const plot::Placement &place, DrawnSeries::Chart chart)
    {
        DrawnSeries drawn;
        drawn.chart = chart;
        drawn.label = series.label;
        drawn.colour = pal.of(series.colour);
        drawn.shade = mix(drawn.colour, pal.background, pal.rangeShadePercent);
        for (const plot::ColumnShape &shape : plot::columnShapes(series, scale, place)) {
            if (!shown(shape.column))
                continue;
            // joined is dropped for the first column that is kept, even if the picture joins it to
            // one outside the plot, because means() reads the column before it in this list.
            const DrawnColumn one { shape.column, rounded(shape.high), rounded(shape.low),
                rounded(shape.mean), shape.joined && !drawn.columns.empty() };
            // y grows downwards, so high is the smaller number; the added pixel keeps a column
            // with a single value visible as a shade one pixel high.
            column(one.column)
                .fills.push_back(
                    { { 0, one.high, l.columnPixels, one.low - one.high + 1 }, drawn.shade });
            drawn.columns.push_back(one);
        }
        s.series.push_back(std::move(drawn));
    }

    // A line through the means of the columns joined without a gap, and a dot at each.
    void means(const DrawnSeries &series)
    {
        const int centre = l.columnPixels / 2;
        for (std::size_t i = 0; i < series.columns.size(); ++i) {
            const DrawnColumn &one = series.columns[i];
            Drawing &drawing = column(one.column);
            if (one.joined) {
                const DrawnColumn &before = series.columns[i - 1];
                // Both ends count from this column's left edge, so the start is negative: at 4
                // pixels a column, the line from the neighbour's centre runs from -2 to 2. The
                // line belongs to its right-hand column.
                drawing.lines.push_back(
                    { { l.columnLeft(before.column) + centre - l.columnLeft(one.column),
                          before.mean },
                        { centre, one.mean }, series.colour, 2 });
            }
            // Spans the column's full width, so a column with no joined neighbour still shows its
            // mean.
            drawing.fills.push_back({ { 0, one.mean - 1, l.columnPixels, 2 }, series.colour });
        }
    }

    // Steps across its columns, dashed: Umax at the greatest it was in a column, Umin at the
    // least, on from one column to the next with a value unless a gap lies between.
    void setpoint(const plot::SeriesPicture &setpoint, const plot::Placement &place, bool greatest)
    {
        const Colour colour = pal.of(setpoint.colour);
        const int p = l.columnPixels;
        const std::vector<plot::ColumnShape> shapes
            = plot::columnShapes(setpoint, pic.voltageScale, place);
        // Goes over all shapes and not just the shown ones, so that a setpoint last seen left of
        // the plot is carried in from the edge.
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const int c = shapes[i].column;
            if (!shown(c))
                continue;
            const int y = rounded(greatest ? shapes[i].high : shapes[i].low);
            Drawing &drawing = column(c);
            if (i > 0 && shapes[i].joined) {
                const int before = shapes[i - 1].column;
                const int beforeY = rounded(greatest ? shapes[i - 1].high : shapes[i - 1].low);
                // Columns without a value between two joined ones continue at the earlier height.
                // Their dashes are stored in column c with negative offsets: from column 4 to 7 at
                // 3 pixels each, columns 5 and 6 stand at -6 and -3.
                for (int g = std::max(before + 1, 0); g < c; ++g) {
                    if (dashAt(s.firstColumn + g))
                        drawing.fills.push_back(
                            { { l.columnLeft(g) - l.columnLeft(c), beforeY - 1, p, 2 }, colour });
                }
                // The upright of a step is drawn whether or not the column has a dash, so a change
                // is not lost in a pause. From 50 to 40 it starts at 39 and is 12 high, which
                // covers both two-pixel lines.
                if (beforeY != y)
                    drawing.fills.push_back({ { 0, std::min(y, beforeY) - 1, std::min(p, 2),
                                                  std::abs(y - beforeY) + 2 },
                        colour });
            }
            // Adds firstColumn to count from 1970 and not from the plot's edge, which keeps the
            // dash pattern in place as the axis moves.
            if (dashAt(s.firstColumn + c))
                drawing.fills.push_back({ { 0, y - 1, p, 2 }, colour });
        }
    }

    // A dotted line down the voltage chart at each calibration write, with the constant before
    // it and the value written; a label that finds no room (another's, the chart's edge) is
    // left out, the latest first placed.
    void calibrations()
    {
        std::vector<Rect> placed;
        // Goes from the last mark to the first, because a label placed earlier keeps its room and
        // later ones have to give way.
        for (auto mark = pic.calibrations.rbegin(); mark != pic.calibrations.rend(); ++mark) {
            const int x = l.plotLeft + rounded(mark->at * l.columnPixels);
            if (x < l.plotLeft || x >= l.plotRight)
                continue;
            const int c = (x - l.plotLeft) / l.columnPixels;
            const int at = x - l.columnLeft(c);
            Drawing &drawing = column(c);
            // Three pixels drawn and three left out; the last dot is cut at the chart's bottom
            // edge.
            for (int y = l.voltage.y; y < l.voltage.bottom(); y += 6)
                drawing.fills.push_back(
                    { { at, y, 1, std::min(3, l.voltage.bottom() - y) }, pal.calibration });
            const std::string text
                = std::to_string(mark->from) + "\u2192" + std::to_string(mark->to);
            const int width = m.textWidth(text);
            // Tries the top row and then the one below it. If both are taken by other labels, the
            // dotted line stands without a text.
            for (int row = 0; row < 2; ++row) {
                const int y = l.voltage.y + inset + row * lh();
                Rect box { x + 3, y, width, lh() };
                // A label goes right of its line where it fits before the plot's edge, and left of
                // it otherwise, three pixels away in both cases.
                if (box.right() > l.plotRight)
                    box.x = x - 3 - width;
                // Ends the search instead of trying the next row, which has the same x and lies
                // lower, so it would not fit either.
                if (box.x < l.plotLeft || box.bottom() > l.voltage.bottom())
                    break;
                if (std::any_of(placed.begin(), placed.end(),
                        [&](const Rect &other) { return other.intersects(box); }))
                    continue;
                placed.push_back(box);
                drawing.labels.push_back(
                    label(box.x - l.columnLeft(c), box.y, text, pal.calibration));
                break;
            }
        }
    }

    // A key to a chart's series in the row above it, after its name: a swatch in the series'
    // colour and its name, as far as the width lets them stand whole.
    void key(int y, std::string title, const std::vector<std::pair<Colour, std::string>> &keys,
        bool dashed = false)
    {
        int x = l.pad;
        s.front.labels.push_back(label(x, y, title, pal.text));
        x += m.textWidth(title) + 3 * l.pad;
        for (const auto &[colour, name] : keys) {
            const int width = swatchWidth + l.pad + m.textWidth(name);
            // Stops at the first name that does not fit, so the ones after it are left out too,
            // even a shorter one.
            if (x + width > l.size.width - l.pad)
                break;
            // Recognised by the label's text: a setpoint under another label would get a plain
            // swatch.
            const bool dashes = dashed && (name == "Umax" || name == "Umin");
            // Dashes start at 0 and 10 and are 6 wide; an undashed swatch steps by its whole
            // width, so the loop runs once.
            for (int at = 0; at < swatchWidth; at += dashes ? 10 : swatchWidth)
                s.front.fills.push_back(
                    { { x + at, y + lh() / 2 - 2, dashes ? 6 : swatchWidth, 4 }, colour });
            s.front.labels.push_back(label(x + swatchWidth + l.pad, y, name, pal.text));
            x += width + 3 * l.pad;
        }
    }

    void titles()
    {
        // Without separate phases the list stays empty, so the current chart's row shows its title
        // alone and the voltage chart's just the two setpoints.
        const auto phasesOf = [&](const std::vector<plot::SeriesPicture> &series) {
            std::vector<std::pair<Colour, std::string>> keys;
            if (pic.perPhase) {
                for (const plot::SeriesPicture &one : series)
                    keys.push_back({ pal.of(one.colour),
                        std::string(w(ReportTexts::phase)) + ' ' + one.label });
            }
            return keys;
        };
        std::vector<std::pair<Colour, std::string>> voltageKeys = phasesOf(pic.voltage);
        voltageKeys.push_back({ pal.of(pic.umax.colour), pic.umax.label });
        voltageKeys.push_back({ pal.of(pic.umin.colour), pic.umin.label });
        key(l.voltageTitle, w(ReportTexts::voltageAxis), voltageKeys, true);
        key(l.currentTitle, w(ReportTexts::currentAxis), phasesOf(pic.current));
        std::string flags = w(ReportTexts::relayFlags);
        if (s.flagsShown.empty())
            flags += ": none set in this time";
        s.front.labels.push_back(label(l.pad, l.flagsTitle, flags, pal.text));
    }

    // The latest Umax and Umin right of the chart, at their height.
    void setpointLabels(const plot::Placement &place)
    {
        // Starts at the least top the clamp allows, so it does not move the first label. Umin then
        // goes below Umax where they would overlap: with Umax at 60 and a line height of 16, a
        // Umin meant for 68 moves to 76.
        int umaxBottom = l.voltage.y - l.pad;
        for (const plot::SeriesPicture *setpoint : { &pic.umax, &pic.umin }) {
            if (!setpoint->last)
                continue;
            const int y = rounded(place.y(pic.voltageScale, double(*setpoint->last)));
            int top = std::clamp(y - lh() / 2, l.voltage.y - l.pad, l.voltage.bottom() - lh());
            top = std::max(top, umaxBottom);
            s.front.labels.push_back(label(
                l.plotRight + l.pad, top, setpointText(*setpoint, w), pal.of(setpoint->colour)));
            umaxBottom = top + lh();
        }
    }

    Scene &s;
    const Layout &l;
    const plot::Picture &pic;
    const TextMeasure &m;
    const Palette &pal;
    const ReportTexts &w;
};

// Calls draw with each column whose parts may reach into area, and its left edge.
template<typename Draw>
void eachColumn(const Scene &scene, const Rect &area, Draw draw)
{
    const Layout &l = scene.layout;
    // At least 1, as it divides below; wide integers keep the differences from overflowing at
    // extreme areas.
    const long long p = std::max(1, l.columnPixels);
    // Column c reaches into area when its parts' span, columnLeft(c) + reachLeft to
    // columnLeft(c) + reachRight, meets area's; a column more on each side, to be safe.
    const long long first = floorDiv((long long)area.x - l.plotLeft - scene.reachRight, p);
    // reachLeft is zero or negative, so taking it away moves the end to the right: with plotLeft
    // 50, 3 pixels a column and a reach of -10, an area ending at 90 gives 16, and one more makes
    // 17. Columns right of the area whose lines or labels stretch back into it are thus drawn.
    const long long last = floorDiv((long long)area.right() - l.plotLeft - scene.reachLeft, p) + 1;
    const long long count = (long long)scene.columns.size();
    for (long long c = std::max(first, 0LL); c <= std::min(last, count - 1); ++c)
        draw(scene.columns[std::size_t(c)], l.columnLeft(int(c)));
}

// The span of the parts of every column, from their columns' left edges.
void measureReach(Scene &scene)
{
    // Starts from the column's own width, so the reach is at least the column itself even when
    // nothing stands out. It has to be measured again whenever the columns' parts change, or
    // eachColumn() passes over parts that reach into the area.
    int left = 0, right = scene.layout.columnPixels;
    const auto reach = [&](const Rect &bounds) {
        left = std::min(left, bounds.x);
        right = std::max(right, bounds.right());
    };
    for (const Drawing &column : scene.columns)
        column.eachNotIn(nullptr, 0, reach);
    scene.reachLeft = left;
    scene.reachRight = right;
}

void paintFills(const std::vector<Fill> &fills, int dx, Canvas &canvas, const Rect &dirty)
{
    for (const Fill &fill : fills) {
        // Fills are cut to the dirty area before they go to the canvas, unlike lines and labels,
        // which are drawn whole and rely on the clip that paintScene() sets.
        const Rect rect = fill.rect.moved(dx, 0).intersected(dirty);
        if (!rect.empty())
            canvas.fill(rect, fill.colour);
    }
}

void paintLines(const std::vector<Line> &lines, int dx, Canvas &canvas, const Rect &dirty)
{
    for (const Line &line : lines) {
        if (line.bounds().moved(dx, 0).intersects(dirty))
            canvas.line({ line.from.x + dx, line.from.y }, { line.to.x + dx, line.to.y },
                line.colour, line.width);
    }
}

void paintLabels(const std::vector<Label> &labels, int dx, Canvas &canvas, const Rect &dirty)
{
    for (const Label &label : labels) {
        if (label.bounds().moved(dx, 0).intersects(dirty))
            canvas.text(label.at.x + dx, label.at.y, label.text, label.colour);
    }
}

} // namespace

// Fills the scene anew from a picture and a layout, reusing its storage. The layout must be made
// for the same picture, since the rows and margins are taken from it unchecked. The builder adds
// the parts, those that move with the axis to their columns and the others to back or front, and
// the reach is measured last, from the finished columns.
void buildScene(Scene &scene, const Layout &layout, const plot::Picture &picture,
    const plot::TimeTicks &ticks, const TextMeasure &measure, const Palette &palette,
    const ReportTexts &words)
{
    // Copied first, because the builder reads the layout through the scene.
    scene.layout = layout;
    scene.columnMs = picture.axis.columnMs;
    // The number of the leftmost column counted from 1970: an origin of 10000 ms at 500 ms a
    // column gives 20. A column length of zero is taken as 1 to keep the division defined.
    scene.firstColumn = floorDiv(picture.axis.originMs, std::max(1LL, picture.axis.columnMs));
    scene.back.clear();
    scene.front.clear();
    scene.series.clear();
    // One drawing for each column before the builder indexes them; those kept from the last build
    // are then emptied, or their old parts would be painted again.
    scene.columns.resize(std::size_t(std::max(layout.columns, 0)));
    for (Drawing &column : scene.columns)
        column.clear();
    Builder(scene, picture, measure, palette, words).build(ticks);
    measureReach(scene);
}

// Paints from back to front: the fixed back, the columns, the fixed front, and the labels last, so
// that no line or fill covers a text. Only what meets dirty is drawn, and dirty has to be painted
// as a whole, as the back's fill wipes it.
void paintScene(const Scene &scene, Canvas &canvas, const Rect &dirty)
{
    // What the columns draw stays between the first column's left edge and the last one's
    // right, where it moves with them: a line's width never reaches into the margins.
    const Layout &l = scene.layout;
    const Rect columns
        = Rect { l.plotLeft, l.voltage.y, l.plotRight - l.plotLeft, l.time.bottom() - l.voltage.y }
              .intersected(dirty);
    canvas.clip(dirty);
    paintFills(scene.back.fills, 0, canvas, dirty);
    paintLines(scene.back.lines, 0, canvas, dirty);
    if (!columns.empty()) {
        canvas.clip(columns);
        // Fills of all columns come before the lines of any, in separate passes. In a single pass,
        // a column's shade would cover what reaches into it from the column before.
        eachColumn(scene, columns,
            [&](const Drawing &d, int x) { paintFills(d.fills, x, canvas, columns); });
        eachColumn(scene, columns,
            [&](const Drawing &d, int x) { paintLines(d.lines, x, canvas, columns); });
        // Opens the clip again to the whole dirty area, because the front's titles and axis labels
        // stand in the margins outside the columns.
        canvas.clip(dirty);
    }
    paintFills(scene.front.fills, 0, canvas, dirty);
    paintLines(scene.front.lines, 0, canvas, dirty);
    paintLabels(scene.back.labels, 0, canvas, dirty);
    if (!columns.empty()) {
        // Labels near the plot's edge are cut there as their columns move, and do not run into the
        // names and values beside it.
        canvas.clip(columns);
        eachColumn(scene, columns,
            [&](const Drawing &d, int x) { paintLabels(d.labels, x, canvas, columns); });
        canvas.clip(dirty);
    }
    paintLabels(scene.front.labels, 0, canvas, dirty);
}

} // namespace trend
