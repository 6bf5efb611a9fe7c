// SPDX-License-Identifier: MIT
#include "Report.h"

#include "RelayEvents.h"
#include "Timestamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// Tables list at most this many entries each, so that a relay that chattered all day still
// gives a page of a reasonable size; the rest are counted (relaymon-cli events lists them all).
constexpr std::size_t longestTable = 500;

// The SVG's own units: the page scales them to its width (about 190 mm on A4).
constexpr int svgWidth = 980;
constexpr int plotLeft = 90; // room for the flags' names
constexpr int plotWidth = reportPlotColumns;
constexpr int plotHeight = 220;
constexpr int plotTop = 12;
constexpr int axisRoom = 48; // under a plot: tick labels and the axis caption
constexpr int bandHeight = 20;

std::string escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string format(const char *pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A coordinate, to a tenth of a unit.
std::string at(double value)
{
    return format("%.1f", value);
}

long long msOf(const RecordTime &time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.instant.time_since_epoch())
        .count();
}

// "UTC+03:00", "UTC".
std::string offsetName(int offsetMinutes)
{
    if (offsetMinutes == 0)
        return "UTC";
    char text[32];
    const int magnitude = std::abs(offsetMinutes);
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
        magnitude / 60, magnitude % 60);
    return text;
}

// "2026-12-15 13:00:15.707 (UTC+03:00)": a record's time as the technician reads it.
std::string readableTime(const RecordTime &time)
{
    const CivilTime c = civilTimeOf(msOf(time) + time.offsetMinutes * 60000LL);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", c.year,
        c.month, c.day, c.hour, c.minute, c.second, c.ms);
    return std::string(text) + " (" + offsetName(time.offsetMinutes) + ")";
}

// "2 h 05 min 07 s", "3.4 s".
std::string lengthText(long long ms)
{
    if (ms < 60000)
        return format("%.1f s", ms / 1000.0);
    const long long s = ms / 1000;
    char text[64];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    else if (s < 86400)
        std::snprintf(
            text, sizeof text, "%lld h %02lld min %02lld s", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(
            text, sizeof text, "%lld d %lld h %02lld min", s / 86400, s / 3600 % 24, s / 60 % 60);
    return text;
}

// The times of a log: milliseconds from its first row, and the offset it was written in at
// any moment (a change to summer time takes effect from the row that shows it).
class Timeline {
public:
    explicit Timeline(const std::vector<LogRow> &rows)
    {
        for (const LogRow &row : rows) {
            const long long ms = msOf(row.time);
            if (m_offsets.empty() || m_offsets.back().second != row.time.offsetMinutes)
                m_offsets.emplace_back(ms, row.time.offsetMinutes);
        }
        if (!rows.empty()) {
            m_first = msOf(rows.front().time);
            m_last = msOf(rows.back().time);
            for (const LogRow &row : rows) { // a clock set back leaves them out of order
                m_first = std::min(m_first, msOf(row.time));
                m_last = std::max(m_last, msOf(row.time));
            }
        }
    }

    long long first() const { return m_first; }
    long long last() const { return m_last; }
    // The plot spans at least a second.
    long long span() const { return std::max(m_last - m_first, 1000LL); }

    double x(long long ms) const
    {
        return plotLeft + double(ms - m_first) * plotWidth / double(span());
    }
    int column(long long ms) const
    {
        const long long c = (ms - m_first) * plotWidth / span();
        return int(std::clamp(c, 0LL, (long long)plotWidth - 1));
    }

    int offsetAt(long long ms) const
    {
        int offset = m_offsets.empty() ? 0 : m_offsets.front().second;
        for (const auto &change : m_offsets) {
            if (change.first > ms)
                break;
            offset = change.second;
        }
        return offset;
    }
    bool oneOffset() const { return m_offsets.size() <= 1; }
    std::string offsetsText() const
    {
        std::string text;
        for (const auto &change : m_offsets) {
            const std::string name = offsetName(change.second);
            if (text.find(name) == std::string::npos)
                text += (text.empty() ? "" : ", then ") + name;
        }
        return text.empty() ? "UTC" : text;
    }

private:
    std::vector<std::pair<long long, int>> m_offsets; // from when, which
    long long m_first = 0;
    long long m_last = 0;
};

// Runs of rows with no gap between them: [begin, end) of the rows.
struct Segment {
    std::size_t begin, end;
};

struct Gap {
    std::size_t before, after; // the rows on either side
};

// A gap is a time between rows much longer than the usual one, or a clock that went back.
std::vector<Gap> gapsOf(const std::vector<LogRow> &rows, long long *usualMs)
{
    std::vector<long long> steps;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const long long step = msOf(rows[i].time) - msOf(rows[i - 1].time);
        if (step > 0)
            steps.push_back(step);
    }
    long long usual = 0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
        usual = steps[steps.size() / 2];
    }
    *usualMs = usual;
    const long long longest = std::max(reportShortestGapMs, 5 * usual);
    std::vector<Gap> gaps;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const long long step = msOf(rows[i].time) - msOf(rows[i - 1].time);
        if (step > longest || step < 0)
            gaps.push_back({ i - 1, i });
    }
    return gaps;
}

std::vector<Segment> segmentsOf(std::size_t rowCount, const std::vector<Gap> &gaps)
{
    std::vector<Segment> segments;
    std::size_t begin = 0;
    for (const Gap &gap : gaps) {
        segments.push_back({ begin, gap.after });
        begin = gap.after;
    }
    if (begin < rowCount)
        segments.push_back({ begin, rowCount });
    return segments;
}

// Round numbers for an axis: ticks at multiples of 1, 2 or 5 times a power of ten.
struct Scale {
    double low = 0, high = 1, step = 1;
};

Scale scaleFor(double low, double high)
{
    if (!(high > low)) {
        low -= 5;
        high += 5;
    }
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

// A chart's frame: value axis with its ticks, time axis with its ticks, captions with units.
class Chart {
public:
    Chart(const Timeline &timeline, int height)
        : m_timeline(timeline)
        , m_height(height)
    {
    }

    int height() const { return m_height; }
    int bottom() const { return plotTop + m_height; }

    std::string valueAxis(const Scale &scale, const std::string &caption) const
    {
        std::string svg = "<g class=\"axis value-axis\">";
        for (double v = scale.low; v <= scale.high + scale.step / 2; v += scale.step) {
            const double y = yOf(scale, v);
            svg += "<line class=\"grid\" x1=\"" + at(plotLeft) + "\" x2=\""
                + at(plotLeft + plotWidth) + "\" y1=\"" + at(y) + "\" y2=\"" + at(y) + "\"/>";
            svg += "<text x=\"" + at(plotLeft - 6) + "\" y=\"" + at(y + 5)
                + "\" text-anchor=\"end\">" + format("%.0f", v) + "</text>";
        }
        svg += "<text class=\"caption\" transform=\"translate(18," + at(plotTop + m_height / 2.0)
            + ") rotate(-90)\" text-anchor=\"middle\">" + escaped(caption) + "</text></g>";
        return svg;
    }

    double yOf(const Scale &scale, double value) const
    {
        return plotTop + m_height - (value - scale.low) * m_height / (scale.high - scale.low);
    }

    std::string timeAxis() const
    {
        static const long long steps[] = { 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000,
            300000, 600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000,
            86400000, 172800000, 604800000 };
        const long long span = m_timeline.span();
        long long step = steps[std::size(steps) - 1];
        for (long long candidate : steps) {
            if (span / candidate <= 8) {
                step = candidate;
                break;
            }
        }
        const auto localDay = [this](long long ms) {
            return civilTimeOf(ms + m_timeline.offsetAt(ms) * 60000LL).day;
        };
        const bool days
            = localDay(m_timeline.first()) != localDay(m_timeline.last()) || step >= 86400000;
        std::string svg = "<g class=\"axis time-axis\">";
        svg += "<line class=\"frame\" x1=\"" + at(plotLeft) + "\" x2=\"" + at(plotLeft + plotWidth)
            + "\" y1=\"" + at(bottom()) + "\" y2=\"" + at(bottom()) + "\"/>";
        // Ticks on round times of the clock the log was written by.
        const int offsetMs = m_timeline.offsetAt(m_timeline.first()) * 60000;
        const long long localFirst = m_timeline.first() + offsetMs;
        long long tick = (localFirst / step + (localFirst % step != 0 ? 1 : 0)) * step - offsetMs;
        for (; tick <= m_timeline.last(); tick += step) {
            const int offset = m_timeline.offsetAt(tick) * 60000;
            const CivilTime c = civilTimeOf(tick + offset);
            char text[64];
            if (days)
                std::snprintf(text, sizeof text, "%02lld-%02lld %02lld:%02lld", c.month, c.day,
                    c.hour, c.minute);
            else if (step >= 60000)
                std::snprintf(text, sizeof text, "%02lld:%02lld", c.hour, c.minute);
            else
                std::snprintf(
                    text, sizeof text, "%02lld:%02lld:%02lld", c.hour, c.minute, c.second);
            const double x = m_timeline.x(tick);
            svg += "<line class=\"tick\" x1=\"" + at(x) + "\" x2=\"" + at(x) + "\" y1=\""
                + at(bottom()) + "\" y2=\"" + at(bottom() + 5) + "\"/>";
            svg += "<text x=\"" + at(x) + "\" y=\"" + at(bottom() + 20)
                + "\" text-anchor=\"middle\">" + text + "</text>";
        }
        svg += "<text class=\"caption\" x=\"" + at(plotLeft + plotWidth / 2.0) + "\" y=\""
            + at(bottom() + 41) + "\" text-anchor=\"middle\">time ("
            + escaped(m_timeline.offsetsText()) + ")</text></g>";
        return svg;
    }

    std::string open(const std::string &kind, const std::string &label) const
    {
        const int total = plotTop + m_height + axisRoom;
        return "<svg class=\"chart " + kind
            + "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(svgWidth)
            + ' ' + std::to_string(total) + "\" role=\"img\" aria-label=\"" + escaped(label)
            + "\">";
    }

private:
    const Timeline &m_timeline;
    int m_height;
};

// The least and greatest value of the frames in each column of one segment.
struct ColumnRange {
    int column;
    double low, high;
};

std::vector<ColumnRange> columnRanges(const std::vector<LogRow> &rows, const Segment &segment,
    const Timeline &timeline, const std::function<double(const LogFrame &)> &value)
{
    std::vector<ColumnRange> ranges;
    for (std::size_t i = segment.begin; i < segment.end; ++i) {
        if (!rows[i].frame)
            continue;
        const int column = timeline.column(msOf(rows[i].time));
        const double v = value(*rows[i].frame);
        if (!ranges.empty() && ranges.back().column == column) {
            ranges.back().low = std::min(ranges.back().low, v);
            ranges.back().high = std::max(ranges.back().high, v);
        } else {
            ranges.push_back({ column, v, v });
        }
    }
    return ranges;
}

// The gaps as shaded spans across a plot, each with its length.
std::string gapSpans(const std::vector<LogRow> &rows, const std::vector<Gap> &gaps,
    const Timeline &timeline, double top, double height)
{
    std::string svg = "<g class=\"gaps\">";
    for (const Gap &gap : gaps) {
        const long long from = msOf(rows[gap.before].time);
        const long long to = msOf(rows[gap.after].time);
        const double x1 = timeline.x(std::min(from, to));
        const double x2 = timeline.x(std::max(from, to));
        svg += "<rect class=\"gap\" x=\"" + at(x1) + "\" y=\"" + at(top) + "\" width=\""
            + at(std::max(x2 - x1, 1.0)) + "\" height=\"" + at(height) + "\"><title>no record for "
            + lengthText(std::abs(to - from)) + "</title></rect>";
        if (x2 - x1 >= 60)
            svg += "<text class=\"gap-label\" x=\"" + at((x1 + x2) / 2) + "\" y=\"" + at(top + 14)
                + "\" text-anchor=\"middle\">no record</text>";
    }
    return svg + "</g>";
}

// One plot of a value over time: for each segment a shape from the greatest values of its
// columns to the least, so that a column with many frames shows their whole range and one with
// a single frame a point.
std::string valuePlot(const std::vector<LogRow> &rows, const std::vector<Segment> &segments,
    const Timeline &timeline, const Chart &chart, const Scale &scale,
    const std::function<double(const LogFrame &)> &value, const std::string &kind)
{
    std::string svg = "<g class=\"series " + kind + "\">";
    for (const Segment &segment : segments) {
        const std::vector<ColumnRange> ranges = columnRanges(rows, segment, timeline, value);
        if (ranges.empty())
            continue;
        std::string d;
        for (const ColumnRange &range : ranges)
            d += (d.empty() ? "M" : "L") + at(plotLeft + range.column + 0.5) + ' '
                + at(chart.yOf(scale, range.high));
        for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
            d += "L" + at(plotLeft + range->column + 0.5) + ' ' + at(chart.yOf(scale, range->low));
        svg += "<path d=\"" + d + "Z\"/>";
    }
    return svg + "</g>";
}

// A setpoint over time, as steps: the value each column ends with.
std::string setpointLine(const std::vector<LogRow> &rows, const std::vector<Segment> &segments,
    const Timeline &timeline, const Chart &chart, const Scale &scale, std::int64_t LogFrame::*field,
    const std::string &name)
{
    std::string svg = "<g class=\"setpoint " + name + "\">";
    double lastY = 0;
    std::int64_t lastValue = 0;
    bool any = false;
    for (const Segment &segment : segments) {
        std::string d;
        int lastColumn = -1;
        for (std::size_t i = segment.begin; i < segment.end; ++i) {
            if (!rows[i].frame)
                continue;
            const int column = timeline.column(msOf(rows[i].time));
            const std::int64_t v = (*rows[i].frame).*field;
            const double y = chart.yOf(scale, double(v));
            if (d.empty()) {
                d = "M" + at(plotLeft + column) + ' ' + at(y);
            } else if (column != lastColumn || y != lastY) {
                d += "H" + at(plotLeft + column);
                if (y != lastY)
                    d += "V" + at(y);
            }
            lastColumn = column;
            lastY = y;
            lastValue = v;
            any = true;
        }
        if (!d.empty())
            svg += "<path d=\"" + d + "H" + at(plotLeft + lastColumn + 1) + "\"/>";
    }
    if (any)
        svg += "<text x=\"" + at(plotLeft + plotWidth + 4) + "\" y=\"" + at(lastY + 5) + "\">"
            + escaped(name) + ' ' + std::to_string(lastValue) + " V</text>";
    return svg + "</g>";
}

struct Statistics {
    std::size_t frames = 0;
    double sum = 0;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    std::size_t lowRow = 0, highRow = 0;

    void add(std::int64_t value, std::size_t row)
    {
        ++frames;
        sum += double(value);
        if (value < low) {
            low = value;
            lowRow = row;
        }
        if (value > high) {
            high = value;
            highRow = row;
        }
    }
};

const char style[] = R"(
body { font-family: "Liberation Sans", Arial, sans-serif; font-size: 10.5pt; color: #111;
       max-width: 60em; margin: 1.5em auto; padding: 0 1em; }
h1 { font-size: 16pt; margin: 0 0 0.4em; }
h2 { font-size: 12.5pt; margin: 1.2em 0 0.3em; }
table { border-collapse: collapse; margin: 0.3em 0; }
th, td { text-align: left; padding: 0.15em 0.8em 0.15em 0; vertical-align: top; }
table.list th, table.list td { border-bottom: 1px solid #ccc; }
td.number, th.number { text-align: right; }
p.note { color: #444; margin: 0.2em 0; }
svg.chart { display: block; width: 100%; height: auto; }
svg text { font-size: 15px; fill: #111; }
svg text.caption { font-size: 15px; font-style: italic; }
svg .grid { stroke: #ddd; stroke-width: 1; }
svg .frame, svg .tick { stroke: #444; stroke-width: 1; }
svg .series path { stroke-width: 1.5; stroke-linejoin: round; stroke-linecap: round; }
svg .series.voltage path { fill: #1f5fa8; stroke: #1f5fa8; }
svg .series.current path { fill: #2e7d32; stroke: #2e7d32; }
svg .setpoint path { fill: none; stroke-width: 1.5; stroke-dasharray: 6 4; }
svg .setpoint.Umax path { stroke: #ad1457; }
svg .setpoint.Umin path { stroke: #ef6c00; }
svg .gap { fill: #e4e4e4; }
svg text.gap-label { fill: #555; font-size: 13px; }
svg .band-row { fill: #f4f4f4; }
svg .band rect { fill: #c62828; }
@media print {
  @page { size: A4; margin: 12mm; }
  body { max-width: none; margin: 0; padding: 0; font-size: 9.5pt; }
  h2 { break-after: avoid; }
  thead { display: table-header-group; }
  svg.chart, tr { break-inside: avoid; }
}
)";

class Page {
public:
    void add(const std::string &text) { m_html += text; }
    std::string take() { return std::move(m_html); }

private:
    std::string m_html;
};

std::string row(const std::string &heading, const std::string &value)
{
    return "<tr><th>" + escaped(heading) + "</th><td>" + value + "</td></tr>";
}

std::string more(std::size_t count, const std::string &what)
{
    return count > longestTable ? "<p class=\"note\">and " + std::to_string(count - longestTable)
            + " more " + what + ", not listed here</p>"
                                : "";
}

} // namespace

std::string htmlReport(const std::vector<LogRow> &rows, const std::string &name)
{
    Page page;
    page.add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             // Nothing runs and nothing is fetched: the page is all there is.
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
             "style-src 'unsafe-inline'\">\n<title>Relay record: "
        + escaped(name) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n");
    page.add("<h1>Relay record: " + escaped(name) + "</h1>\n");

    std::size_t frames = 0;
    for (const LogRow &logRow : rows)
        frames += logRow.frame ? 1 : 0;
    if (frames == 0) {
        page.add("<p>The record holds no frame"
            + std::string(rows.empty()
                    ? "."
                    : "s, only " + std::to_string(rows.size()) + " bursts too short for one.")
            + "</p>\n</body>\n</html>\n");
        return page.take();
    }

    const Timeline timeline(rows);
    long long usualMs = 0;
    const std::vector<Gap> gaps = gapsOf(rows, &usualMs);
    const std::vector<Segment> segments = segmentsOf(rows.size(), gaps);
    const std::vector<RelayEvent> events = relayEvents(rows);

    Statistics voltage, current;
    std::int64_t umaxLow = std::numeric_limits<std::int64_t>::max(), umaxHigh = 0;
    std::int64_t uminLow = std::numeric_limits<std::int64_t>::max(), uminHigh = 0;
    struct CalibrationChange {
        std::size_t row;
        std::int64_t from, to;
    };
    std::vector<CalibrationChange> calibrations;
    std::optional<std::int64_t> firstCalibration, lastCalibration;
    std::array<bool, relayFlagCount> everSet {};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].frame)
            continue;
        const LogFrame &frame = *rows[i].frame;
        voltage.add(frame.voltage, i);
        current.add(frame.current, i);
        umaxLow = std::min(umaxLow, frame.umax);
        umaxHigh = std::max(umaxHigh, frame.umax);
        uminLow = std::min(uminLow, frame.umin);
        uminHigh = std::max(uminHigh, frame.umin);
        if (!firstCalibration)
            firstCalibration = frame.calibration;
        else if (frame.calibration != *lastCalibration)
            calibrations.push_back({ i, *lastCalibration, frame.calibration });
        lastCalibration = frame.calibration;
        for (int flag = 0; flag < relayFlagCount; ++flag)
            everSet[std::size_t(flag)]
                = everSet[std::size_t(flag)] || frame.flags[std::size_t(flag)];
    }
    const auto range = [](std::int64_t low, std::int64_t high, const char *unit) {
        return low == high ? std::to_string(low) + unit
                           : std::to_string(low) + " to " + std::to_string(high) + unit;
    };
    const RecordTime *first = &rows.front().time;
    const RecordTime *last = &rows.back().time;
    for (const LogRow &logRow : rows) {
        if (msOf(logRow.time) < msOf(*first))
            first = &logRow.time;
        if (msOf(logRow.time) > msOf(*last))
            last = &logRow.time;
    }
    long long gapMs = 0;
    for (const Gap &gap : gaps)
        gapMs += std::abs(msOf(rows[gap.after].time) - msOf(rows[gap.before].time));

    page.add("<table class=\"summary\">");
    page.add(row("From", escaped(readableTime(*first))));
    page.add(row("To", escaped(readableTime(*last))));
    page.add(row("Length", lengthText(timeline.last() - timeline.first())));
    page.add(row("Frames",
        std::to_string(frames)
            + (rows.size() > frames ? " (and " + std::to_string(rows.size() - frames)
                        + " bursts too short for a frame)"
                                    : std::string())
            + (usualMs > 0 ? ", usually " + format("%.3g", usualMs / 1000.0) + " s apart" : "")));
    page.add(row("Gaps in the record",
        gaps.empty() ? "none"
                     : std::to_string(gaps.size()) + ", " + lengthText(gapMs) + " in all"));
    page.add(row("Relay flag changes", std::to_string(events.size())));
    page.add(row("Setpoints",
        "Umin " + range(uminLow, uminHigh, " V") + ", Umax " + range(umaxLow, umaxHigh, " V")));
    page.add(row("Calibration constant",
        std::to_string(*firstCalibration)
            + (calibrations.empty() ? ", unchanged"
                                    : ", changed " + std::to_string(calibrations.size())
                        + (calibrations.size() == 1 ? " time" : " times"))));
    page.add("</table>\n");

    // Voltage, with the setpoints.
    {
        const Chart chart(timeline, plotHeight);
        const Scale scale = scaleFor(
            double(std::min(voltage.low, uminLow)), double(std::max(voltage.high, umaxHigh)));
        page.add("<h2>Voltage</h2>\n" + chart.open("voltage", "voltage over time")
            + chart.valueAxis(scale, "voltage (V)")
            + gapSpans(rows, gaps, timeline, plotTop, plotHeight) + chart.timeAxis()
            + valuePlot(
                rows, segments, timeline, chart, scale,
                [](const LogFrame &f) { return double(f.voltage); }, "voltage")
            + setpointLine(rows, segments, timeline, chart, scale, &LogFrame::umax, "Umax")
            + setpointLine(rows, segments, timeline, chart, scale, &LogFrame::umin, "Umin")
            + "</svg>\n");
    }
    // Current.
    {
        const Chart chart(timeline, plotHeight * 3 / 4);
        const Scale scale = scaleFor(double(current.low), double(current.high));
        page.add("<h2>Current</h2>\n" + chart.open("current", "current over time")
            + chart.valueAxis(scale, "current (mA)")
            + gapSpans(rows, gaps, timeline, plotTop, chart.height()) + chart.timeAxis()
            + valuePlot(
                rows, segments, timeline, chart, scale,
                [](const LogFrame &f) { return double(f.current); }, "current")
            + "</svg>\n");
    }
    // A band for each relay flag: the columns in which a frame had it set. The nine flags with
    // a name of their own always; the seven unnamed ones where they were ever set.
    {
        std::vector<int> shown;
        for (int flag = 0; flag < relayFlagCount; ++flag) {
            if (flag < 9 || everSet[std::size_t(flag)])
                shown.push_back(flag);
        }
        const Chart chart(timeline, int(shown.size()) * bandHeight);
        std::string svg = "<h2>Relay flags</h2>\n" + chart.open("flags", "relay flags over time");
        for (std::size_t b = 0; b < shown.size(); ++b) {
            const int flag = shown[b];
            const double top = plotTop + double(b) * bandHeight;
            const std::string flagName = relayFlagName(flag);
            svg += "<rect class=\"band-row\" x=\"" + at(plotLeft) + "\" y=\"" + at(top + 2)
                + "\" width=\"" + at(plotWidth) + "\" height=\"" + at(bandHeight - 4) + "\"/>";
            svg += "<text x=\"" + at(plotLeft - 6) + "\" y=\"" + at(top + bandHeight / 2.0 + 5)
                + "\" text-anchor=\"end\">" + escaped(flagName) + "</text>";
        }
        svg += gapSpans(rows, gaps, timeline, plotTop, chart.height());
        for (std::size_t b = 0; b < shown.size(); ++b) {
            const int flag = shown[b];
            const double top = plotTop + double(b) * bandHeight;
            const std::string flagName = relayFlagName(flag);
            std::string band = "<g class=\"band\" data-flag=\"" + escaped(flagName) + "\">";
            // The flag holds from the frame that shows it set to the one that shows it clear
            // again, or to the last frame before a gap. Spans that meet in a column (a flag
            // that chatters faster than a column) are drawn as one.
            struct Span {
                int first = -1, last = -1;
                long long from = 0, to = 0;
                int times = 0;
            } span;
            std::vector<Span> spans;
            const auto draw = [&] {
                if (span.first >= 0)
                    spans.push_back(span);
                span = Span {};
            };
            for (const Segment &segment : segments) {
                bool set = false;
                int lastColumn = 0;
                for (std::size_t i = segment.begin; i < segment.end; ++i) {
                    if (!rows[i].frame)
                        continue;
                    const int column = timeline.column(msOf(rows[i].time));
                    const long long ms = msOf(rows[i].time);
                    const bool now = rows[i].frame->flags[std::size_t(flag)];
                    if (set) {
                        span.last = std::max(span.first, column - (now ? 0 : 1));
                        span.to = ms;
                    }
                    if (now && !set) {
                        if (span.first >= 0 && column > span.last + 1)
                            draw();
                        if (span.first < 0) {
                            span.first = column;
                            span.from = ms;
                        }
                        span.last = std::max(span.last, column);
                        span.to = ms;
                        ++span.times;
                    }
                    set = now;
                    lastColumn = column;
                }
                if (set)
                    span.last = std::max(span.last, lastColumn);
                draw();
            }
            // Each span says what it stands for; a flag that chattered all day says it once,
            // for the band, which keeps the page small.
            const bool titled = spans.size() <= 100;
            if (!titled)
                band += "<title>" + escaped(flagName) + ": " + std::to_string(spans.size())
                    + " spans</title>";
            const std::string y = std::to_string(int(top) + 3);
            const std::string height = std::to_string(bandHeight - 6);
            for (const Span &s : spans) {
                band += "<rect x=\"" + std::to_string(plotLeft + s.first) + "\" y=\"" + y
                    + "\" width=\"" + std::to_string(s.last - s.first + 1) + "\" height=\"" + height
                    + (titled ? "\">" : "\"/>");
                if (titled)
                    band += "<title>" + escaped(flagName)
                        + (s.times > 1 ? " set " + std::to_string(s.times) + " times" : " set")
                        + " for " + lengthText(s.to - s.from) + "</title></rect>";
            }
            svg += band + "</g>";
        }
        page.add(svg + chart.timeAxis() + "</svg>\n");
        if (shown.size() < std::size_t(relayFlagCount))
            page.add("<p class=\"note\">The flags not shown ("
                + std::to_string(relayFlagCount - shown.size())
                + " of flag10 to flag16) were never set.</p>\n");
    }

    // Readings.
    page.add("<h2>Readings</h2>\n<table class=\"list\"><thead><tr><th></th><th "
             "class=\"number\">least</th>"
             "<th>at</th><th class=\"number\">greatest</th><th>at</th><th "
             "class=\"number\">mean</th></tr></thead>");
    const auto statisticsRow = [&](const char *what, const Statistics &s, const char *unit) {
        return "<tr><th>" + std::string(what) + "</th><td class=\"number\">" + std::to_string(s.low)
            + unit + "</td><td>" + escaped(readableTime(rows[s.lowRow].time))
            + "</td><td class=\"number\">" + std::to_string(s.high) + unit + "</td><td>"
            + escaped(readableTime(rows[s.highRow].time)) + "</td><td class=\"number\">"
            + format("%.1f", s.sum / double(s.frames)) + unit + "</td></tr>";
    };
    page.add(statisticsRow("Voltage", voltage, " V") + statisticsRow("Current", current, " mA")
        + "</table>\n");

    // Trips.
    page.add("<h2>Relay trips</h2>\n");
    if (events.empty()) {
        page.add("<p>No relay flag was set at any time.</p>\n");
    } else {
        page.add("<table class=\"list trips\"><thead><tr><th>time</th><th>flag</th><th>change</th>"
                 "<th class=\"number\">voltage</th><th class=\"number\">current</th>"
                 "<th class=\"number\">phase</th></tr></thead>");
        for (std::size_t e = 0; e < std::min(events.size(), longestTable); ++e) {
            const RelayEvent &event = events[e];
            const LogRow &logRow = rows[event.row];
            page.add("<tr><td>" + escaped(readableTime(logRow.time)) + "</td><td>"
                + escaped(relayFlagName(event.change.flag)) + "</td><td>"
                + flagChangeName(event.change.kind) + "</td><td class=\"number\">"
                + std::to_string(logRow.frame->voltage) + " V</td><td class=\"number\">"
                + std::to_string(logRow.frame->current) + " mA</td><td class=\"number\">"
                + std::to_string(logRow.frame->phase) + "</td></tr>");
        }
        page.add("</table>\n" + more(events.size(), "changes"));
        if (events.front().change.kind == FlagChange::alreadySet)
            page.add("<p class=\"note\">\"already set\": the flag was set in the first frame; the "
                     "relay had tripped before the record began.</p>\n");
    }

    // Calibration.
    page.add("<h2>Calibration constant</h2>\n");
    if (calibrations.empty()) {
        page.add("<p>" + std::to_string(*firstCalibration) + " throughout.</p>\n");
    } else {
        page.add("<table class=\"list calibration\"><thead><tr><th>time</th><th "
                 "class=\"number\">from</th>"
                 "<th class=\"number\">to</th></tr></thead>");
        for (std::size_t c = 0; c < std::min(calibrations.size(), longestTable); ++c)
            page.add("<tr><td>" + escaped(readableTime(rows[calibrations[c].row].time))
                + "</td><td class=\"number\">" + std::to_string(calibrations[c].from)
                + "</td><td class=\"number\">" + std::to_string(calibrations[c].to) + "</td></tr>");
        page.add("</table>\n" + more(calibrations.size(), "changes"));
    }

    // Gaps.
    page.add("<h2>Gaps in the record</h2>\n");
    if (gaps.empty()) {
        page.add("<p>None: no two rows more than "
            + lengthText(std::max(reportShortestGapMs, 5 * usualMs)) + " apart.</p>\n");
    } else {
        page.add(
            "<table class=\"list gaps\"><thead><tr><th>last row before</th><th>first row after</th>"
            "<th class=\"number\">no record for</th></tr></thead>");
        for (std::size_t g = 0; g < std::min(gaps.size(), longestTable); ++g) {
            const long long length
                = msOf(rows[gaps[g].after].time) - msOf(rows[gaps[g].before].time);
            page.add("<tr><td>" + escaped(readableTime(rows[gaps[g].before].time)) + "</td><td>"
                + escaped(readableTime(rows[gaps[g].after].time)) + "</td><td class=\"number\">"
                + (length < 0 ? "the clock went back " + lengthText(-length) : lengthText(length))
                + "</td></tr>");
        }
        page.add("</table>\n" + more(gaps.size(), "gaps"));
    }
    page.add("</body>\n</html>\n");
    return page.take();
}
