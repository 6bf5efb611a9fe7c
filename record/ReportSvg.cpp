// SPDX-License-Identifier: MIT
#include "ReportSvg.h"

#include "HtmlText.h"
#include "PlotGeometry.h"

#include <algorithm>

using html::at;
using html::escaped;

namespace {

// Draws a record's picture as three separate SVG strings: voltage, current and relay flags. Each
// public method of ReportCharts sets up a local Chart with its own height, opens the svg element,
// appends the layers one after another and closes the element itself. The order of appending
// matters, because SVG paints later elements over earlier ones. Chart holds the geometry, so
// columns and values become coordinates in one place, and the charts share the same left edge and
// width, which keeps their time axes aligned.
constexpr int plotHeight = 220;
// Added to topRoom when there is a legend, so the plot then starts at 36 instead of 12; the keys
// and names that legend() puts at y 10 to 17 fit above it.
constexpr int legendRoom = 24; // above a plot whose series need naming
constexpr int topRoom = 12;
// timeAxis() sets its labels 20 and its caption 41 below the plot. Moving either further down
// needs more room here, since open() ends the viewBox this far under the plot.
constexpr int axisRoom = 48; // under a plot: tick labels and the axis caption
// The height of one flag's row. The flags chart is as high as its number of rows times this.
constexpr int bandHeight = 20;
// More calibration changes than this are drawn as lines without their values.
constexpr std::size_t mostLabelledMarks = 12;

// One chart: its frame, axes, gaps and legend; the series are drawn into it.
class Chart {
public:
    // The width of a column is the plot's width shared among the columns: 400 columns get 2 units
    // each. A picture with no columns counts as having one, which avoids a division by zero. The
    // legend argument just reserves the room; the caller still has to append legend() itself.
    Chart(const plot::Picture &picture, const plot::TimeTicks &ticks, const ReportTexts &texts,
        int height, bool legend)
        : m_picture(picture)
        , m_ticks(ticks)
        , m_texts(texts)
        , m_height(height)
        , m_top(topRoom + (legend ? legendRoom : 0))
        , m_place { double(ReportCharts::plotLeft),
            double(ReportCharts::plotWidth) / std::max(m_picture.axis.columns, 1), double(m_top),
            double(m_height) }
    {
    }

    // SVG's y grows downwards, so bottom() is the larger number and a greater value on a scale
    // gets a smaller y.
    double top() const { return m_top; }
    double bottom() const { return m_top + m_height; }
    double height() const { return m_height; }
    // The left edge of a column. Callers pass the last column plus one to get the right edge of a
    // span, as spans include their last column.
    double left(int column) const { return m_place.columnLeft(column); }
    // An instant given in columns from the axis's start.
    double x(double atColumns) const { return m_place.x(atColumns); }
    double y(const plot::Scale &scale, double value) const { return m_place.y(scale, value); }

    // Leaves the svg element open for the caller to close. The viewBox ends axisRoom below the
    // plot: a 220 high plot with a legend gives 36 + 220 + 48 = 304. The label is escaped but kind
    // goes into the class attribute as it is, so it has to be a plain class name.
    std::string open(const std::string &kind, const std::string &label) const
    {
        return "<svg class=\"chart " + kind
            + "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "
            + std::to_string(ReportCharts::width) + ' ' + std::to_string(int(bottom()) + axisRoom)
            + "\" role=\"img\" aria-label=\"" + escaped(label) + "\">";
    }

    // A key for each series across the top: a short line in its colour, then its name.
    std::string legend(const std::vector<plot::SeriesPicture> &series) const
    {
        std::string svg = "<g class=\"legend\">";
        double x = ReportCharts::plotLeft;
        for (const plot::SeriesPicture &one : series) {
            const std::string name = std::string(m_texts(ReportTexts::phase)) + ' ' + one.label;
            svg += "<rect x=\"" + at(x) + "\" y=\"10\" width=\"22\" height=\"5\" fill=\""
                + html::colour(one.colour) + "\"/><text x=\"" + at(x + 28) + "\" y=\"17\">"
                + escaped(name) + "</text>";
            // Counts characters, not bytes: in UTF-8 the continuation bytes have 10 as their top
            // two bits and are passed over. A Cyrillic letter takes two bytes, so byte length
            // would set Russian keys too far apart.
            const auto characters = std::count_if(
                name.begin(), name.end(), [](char c) { return (c & 0xC0) != 0x80; });
            // An estimate of the text's width, since nothing here can measure a font: 28 up to the
            // name, 9 for each character and 12 of space. A name of 7 characters moves the next
            // key by 103.
            x += 40 + 9.0 * double(characters);
        }
        return svg + "</g>";
    }

    std::string valueAxis(const plot::Scale &scale, const std::string &caption) const
    {
        std::string svg = "<g class=\"axis value-axis\">";
        // Each tick gives a grid line over the full width of the plot and a label that ends 6
        // units left of it. Labels are printed without decimals, so a tick at a fraction would
        // show a rounded value.
        for (double v : scale.ticks()) {
            const std::string yText = at(y(scale, v));
            svg += "<line class=\"grid\" x1=\"" + at(ReportCharts::plotLeft) + "\" x2=\""
                + at(ReportCharts::plotLeft + ReportCharts::plotWidth) + "\" y1=\"" + yText
                + "\" y2=\"" + yText + "\"/>";
            // Text is placed by its baseline; 5 units down brings the middle of the digits about
            // level with the grid line.
            svg += "<text x=\"" + at(ReportCharts::plotLeft - 6) + "\" y=\"" + at(y(scale, v) + 5)
                + "\" text-anchor=\"end\">" + m_texts.decimal(v, 0) + "</text>";
        }
        // The translation comes first, so the text turns about its own anchor, halfway up the
        // plot, and reads from bottom to top.
        svg += "<text class=\"caption\" transform=\"translate(18," + at(top() + m_height / 2.0)
            + ") rotate(-90)\" text-anchor=\"middle\">" + escaped(caption) + "</text></g>";
        return svg;
    }

    std::string timeAxis() const
    {
        const double right = ReportCharts::plotLeft + ReportCharts::plotWidth;
        std::string svg = "<g class=\"axis time-axis\">";
        svg += "<line class=\"frame\" x1=\"" + at(ReportCharts::plotLeft) + "\" x2=\"" + at(right)
            + "\" y1=\"" + at(bottom()) + "\" y2=\"" + at(bottom()) + "\"/>";
        for (const plot::TimeTick &tick : m_ticks.ticks) {
            const double tx = x(tick.at);
            // Ticks outside the plot are dropped. Half a unit of tolerance keeps one that rounding
            // has put just past an edge: with the plot from 90 to 890, a tick at 890.2 is still
            // drawn.
            if (tx < ReportCharts::plotLeft - 0.5 || tx > right + 0.5)
                continue;
            svg += "<line class=\"tick\" x1=\"" + at(tx) + "\" x2=\"" + at(tx) + "\" y1=\""
                + at(bottom()) + "\" y2=\"" + at(bottom() + 5) + "\"/>";
            svg += "<text x=\"" + at(tx) + "\" y=\"" + at(bottom() + 20)
                + "\" text-anchor=\"middle\">" + m_texts.tick(tick, m_ticks.label) + "</text>";
        }
        svg += "<text class=\"caption\" x=\""
            + at(ReportCharts::plotLeft + ReportCharts::plotWidth / 2.0) + "\" y=\""
            + at(bottom() + 41) + "\" text-anchor=\"middle\">"
            + escaped(m_texts(ReportTexts::timeAxis)) + "</text></g>";
        return svg;
    }

    // The columns without record, shaded across the plot; wide ones say so.
    std::string gaps() const
    {
        std::string svg = "<g class=\"gaps\">";
        for (const plot::ColumnSpan &gap : m_picture.gaps) {
            const double x1 = left(gap.first);
            // The gap includes its last column, so its right edge is the left edge of the next
            // one; a gap of a single column still has a width.
            const double x2 = left(gap.last + 1);
            svg += "<rect class=\"gap\" x=\"" + at(x1) + "\" y=\"" + at(top()) + "\" width=\""
                + at(x2 - x1) + "\" height=\"" + at(m_height) + "\"/>";
            // Measured in SVG units, not columns or time: in a narrower gap the words would run
            // over its edges.
            if (x2 - x1 >= 60)
                svg += "<text class=\"gap-label\" x=\"" + at((x1 + x2) / 2) + "\" y=\""
                    + at(top() + 14) + "\" text-anchor=\"middle\">"
                    + escaped(m_texts(ReportTexts::noRecord)) + "</text>";
        }
        return svg + "</g>";
    }

    // A series as, for each run of columns joined without a gap, a shape from the greatest
    // values of its columns to the least, and a line through their means: a column with many
    // frames shows their whole range and where most of them lay, one with a single frame a
    // point.
    std::string series(
        const plot::SeriesPicture &series, const plot::Scale &scale, const std::string &kind) const
    {
        std::string svg = "<g class=\"series " + kind + "\"";
        // A series without a label gets no data-phase attribute, rather than an empty one.
        if (!series.label.empty())
            svg += " data-phase=\"" + escaped(series.label) + "\"";
        svg += " fill=\"" + html::colour(series.colour) + "\" stroke=\""
            + html::colour(series.colour) + "\">";
        // The shapes are already in the chart's coordinates, so they go into the paths without
        // further scaling.
        const std::vector<plot::ColumnShape> shapes = plot::columnShapes(series, scale, m_place);
        // Splits the shapes into runs. A run takes its first shape whatever its joined says and
        // goes on while the following ones are joined: with joined being no, yes, yes, no, the
        // runs are shapes 0 to 2 and shape 3. The outer loop always advances, as end is at least
        // begin + 1.
        for (std::size_t begin = 0; begin < shapes.size();) {
            std::size_t end = begin + 1;
            while (end < shapes.size() && shapes[end].joined)
                ++end;
            std::string range, mean;
            for (std::size_t i = begin; i < end; ++i) {
                range += (i == begin ? "M" : "L") + at(shapes[i].centre) + ' ' + at(shapes[i].high);
                mean += (i == begin ? "M" : "L") + at(shapes[i].centre) + ' ' + at(shapes[i].mean);
            }
            // The outline went left to right along the greatest values; this returns right to left
            // along the least, and Z closes it. Testing before decrementing lets the unsigned
            // index reach begin, even 0, without wrapping round. For a run of one column the mean
            // path would be a bare move, which draws nothing, hence the tiny h0.1 added to it.
            for (std::size_t i = end; i-- > begin;)
                range += "L" + at(shapes[i].centre) + ' ' + at(shapes[i].low);
            // A run of one column is a dot.
            svg += "<path class=\"range\" d=\"" + range + "Z\"/><path class=\"mean\" d=\"" + mean
                + (end - begin == 1 ? "h0.1" : "") + "\"/>";
            begin = end;
        }
        return svg + "</g>";
    }

    // A setpoint over time, as steps across its columns: Umax at the greatest it was in a
    // column, Umin at the least, labelled at the right with its latest value.
    std::string setpoint(
        const plot::SeriesPicture &setpoint, const plot::Scale &scale, bool greatest) const
    {
        // The label serves as a class name here, unescaped, as well as the text at the right.
        std::string svg = "<g class=\"setpoint " + setpoint.label + "\" stroke=\""
            + html::colour(setpoint.colour) + "\">";
        std::string d;
        double lastY = 0;
        for (const plot::Range &range : setpoint.ranges) {
            const double ry = y(scale, double(greatest ? range.high : range.low));
            // A new subpath starts at the first range and after each break, so no line is drawn
            // across a gap. Within a run, a changed level goes across to the column's left edge
            // and then straight up or down. With columns 2 units wide, the same level in columns 0
            // and 1 and another in column 2 give M90 y, H92, H94, then H94 V y2 H96.
            if (!range.joined || d.empty())
                d += "M" + at(left(range.column)) + ' ' + at(ry);
            else if (ry != lastY)
                d += "H" + at(left(range.column)) + "V" + at(ry);
            d += "H" + at(left(range.column + 1));
            lastY = ry;
        }
        if (!d.empty())
            svg += "<path d=\"" + d + "\"/>";
        // The label stands 4 units right of the plot, in the margin up to the SVG's width, and is
        // left out if there is no latest value. It switches off the stroke inherited from the
        // group, which would outline the letters.
        if (setpoint.last)
            svg += "<text x=\"" + at(ReportCharts::plotLeft + ReportCharts::plotWidth + 4)
                + "\" y=\"" + at(y(scale, double(*setpoint.last)) + 5) + "\" fill=\""
                + html::colour(setpoint.colour) + "\" stroke=\"none\">" + escaped(setpoint.label)
                + ' ' + escaped(m_texts.volts(*setpoint.last)) + "</text>";
        return svg + "</g>";
    }

    // Each change of the calibration constant: a line across the plot, with the values.
    std::string calibrations() const
    {
        const std::vector<plot::CalibrationMark> &marks = m_picture.calibrations;
        std::string svg = "<g class=\"calibrations\" stroke=\""
            + html::colour(plot::colours::calibration) + "\">";
        // Labels are drawn for all the marks or for none: at 13 marks the values no longer appear
        // beside the lines but stay in each mark's title, which browsers show on hover.
        const bool labelled = marks.size() <= mostLabelledMarks;
        for (const plot::CalibrationMark &mark : marks) {
            const double mx = x(mark.at);
            const std::string change
                = std::to_string(mark.from) + "\u2192" + std::to_string(mark.to);
            svg += "<g class=\"calibration\"><title>"
                + escaped(m_texts(ReportTexts::calibrationConstant)) + ' ' + change
                + "</title><line x1=\"" + at(mx) + "\" x2=\"" + at(mx) + "\" y1=\"" + at(top())
                + "\" y2=\"" + at(bottom()) + "\"/>";
            if (labelled)
                svg += "<text x=\"" + at(mx + 3) + "\" y=\"" + at(top() + 12) + "\" fill=\""
                    + html::colour(plot::colours::calibration) + "\" stroke=\"none\">" + change
                    + "</text>";
            svg += "</g>";
        }
        return svg + "</g>";
    }

private:
    // References, not copies: a Chart may not outlive what it was built from. The methods below
    // use it as a local.
    const plot::Picture &m_picture;
    const plot::TimeTicks &m_ticks;
    const ReportTexts &m_texts;
    int m_height;
    int m_top;
    // Must stay declared after the members above: they are initialised in order of declaration,
    // and this one is computed from m_picture, m_top and m_height.
    plot::Placement m_place;
};

} // namespace

// Keeps references to the three arguments, so they have to live as long as this object and its
// drawing calls.
ReportCharts::ReportCharts(
    const plot::Picture &picture, const plot::TimeTicks &ticks, const ReportTexts &texts)
    : m_picture(picture)
    , m_ticks(ticks)
    , m_texts(texts)
{
}

std::string ReportCharts::voltage() const
{
    // The same perPhase decides both the room for the legend and, below, whether it is drawn; the
    // two must agree or the keys would land on the plot.
    const Chart chart(m_picture, m_ticks, m_texts, plotHeight, m_picture.perPhase);
    const plot::Scale &scale = m_picture.voltageScale;
    std::string svg = chart.open("voltage", m_texts(ReportTexts::voltage));
    if (m_picture.perPhase)
        svg += chart.legend(m_picture.voltage);
    // Grid, gap shading and time axis come first so that the series lie over them.
    svg += chart.valueAxis(scale, m_texts(ReportTexts::voltageAxis)) + chart.gaps()
        + chart.timeAxis();
    for (const plot::SeriesPicture &series : m_picture.voltage)
        svg += chart.series(series, scale, "voltage");
    // Drawn last, so setpoints and calibration lines stay visible over the series' filled ranges.
    svg += chart.setpoint(m_picture.umax, scale, true)
        + chart.setpoint(m_picture.umin, scale, false) + chart.calibrations();
    return svg + "</svg>\n";
}

std::string ReportCharts::current() const
{
    // Three quarters of the voltage plot's height: 165 units. Setpoints and calibration changes
    // are not repeated here.
    const Chart chart(m_picture, m_ticks, m_texts, plotHeight * 3 / 4, m_picture.perPhase);
    const plot::Scale &scale = m_picture.currentScale;
    std::string svg = chart.open("current", m_texts(ReportTexts::current));
    if (m_picture.perPhase)
        svg += chart.legend(m_picture.current);
    svg += chart.valueAxis(scale, m_texts(ReportTexts::currentAxis)) + chart.gaps()
        + chart.timeAxis();
    for (const plot::SeriesPicture &series : m_picture.current)
        svg += chart.series(series, scale, "current");
    return svg + "</svg>\n";
}

std::string ReportCharts::flags(int *shown) const
{
    std::vector<int> flags;
    // The index counts from 0, so the flags below 9 are the first nine, drawn even if they were
    // not set. The list keeps the flags' numbers, as a row's position stops matching its flag once
    // one is left out. The count is written through shown unconditionally, so the pointer must not
    // be null.
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        if (flag < 9 || m_picture.everSet[std::size_t(flag)])
            flags.push_back(flag);
    }
    *shown = int(flags.size());
    // The height follows the rows: nine flags make a plot of 180 units. There is no legend, as the
    // rows carry their names.
    const Chart chart(m_picture, m_ticks, m_texts, int(flags.size()) * bandHeight, false);
    std::string svg = chart.open("flags", m_texts(ReportTexts::relayFlags));
    // Rows are drawn in two passes with the gaps between them: backgrounds and names, then the gap
    // shading, then the spans where a flag was set. In one pass the shading would cover the spans
    // or be hidden under the backgrounds.
    for (std::size_t b = 0; b < flags.size(); ++b) {
        const double top = chart.top() + double(b) * bandHeight;
        svg += "<rect class=\"band-row\" x=\"" + at(plotLeft) + "\" y=\"" + at(top + 2)
            + "\" width=\"" + at(plotWidth) + "\" height=\"" + at(bandHeight - 4) + "\"/>";
        svg += "<text x=\"" + at(plotLeft - 6) + "\" y=\"" + at(top + bandHeight / 2.0 + 5)
            + "\" text-anchor=\"end\">" + escaped(relayFlagName(flags[b])) + "</text>";
    }
    svg += chart.gaps();
    for (std::size_t b = 0; b < flags.size(); ++b) {
        const std::string name = relayFlagName(flags[b]);
        // Looked up by the flag's number, whereas the vertical position below comes from the row
        // b.
        const std::vector<plot::ColumnSpan> &spans = m_picture.flags[std::size_t(flags[b])];
        const double top = chart.top() + double(b) * bandHeight;
        svg += "<g class=\"band\" data-flag=\"" + escaped(name) + "\" fill=\""
            + html::colour(plot::colours::flagSet) + "\">";
        if (!spans.empty())
            svg += "<title>" + escaped(name) + "</title>";
        // A span is drawn 14 high, one unit inside its 16 high background at top and bottom, and
        // reaches the right edge of its last column.
        for (const plot::ColumnSpan &span : spans)
            svg += "<rect x=\"" + at(chart.left(span.first)) + "\" y=\"" + at(top + 3)
                + "\" width=\"" + at(chart.left(span.last + 1) - chart.left(span.first))
                + "\" height=\"" + std::to_string(bandHeight - 6) + "\"/>";
        svg += "</g>";
    }
    return svg + chart.timeAxis() + "</svg>\n";
}
