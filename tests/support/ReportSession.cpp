// SPDX-License-Identifier: MIT
#include "ReportSession.h"

#include "FrameRecord.h"
#include "LogReader.h"
#include "ReportSvg.h"
#include "StatusFrame.h"
#include "Timestamp.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace reportsession {

// Makes up a session of readings, passes it through the log format into a summary, and turns drawn
// charts back into numbers. session builds frames with frameBytes and decodes them through
// burstOf; reportOf writes them as CSV text and summarizes the rows read back. From the other end,
// svgColumns and svgUmaxLevels pull path data out of the SVG with attributes and pathCommands,
// then undo the scaling through svgPlacement. columnsOf gives a picture's ranges the same shape,
// so the two can be compared.
std::vector<std::uint8_t> frameBytes(
    int volts, int phase, int umax, int umin, std::uint16_t flags, int calibration)
{
    // The voltage goes in as steps of 0.549, low byte first: 226 becomes 412, stored as 156 and 1.
    const int raw = int(std::lround(volts / 0.549));
    return { std::uint8_t(raw), std::uint8_t(raw >> 8), 16, 0, std::uint8_t(phase), 0,
        std::uint8_t(umax), std::uint8_t(umax >> 8), std::uint8_t(umin), std::uint8_t(umin >> 8),
        50, 0, 0, 0, std::uint8_t(phase), std::uint8_t(flags), std::uint8_t(flags >> 8),
        std::uint8_t(calibration) };
}

BurstGate::Burst burstOf(const std::vector<std::uint8_t> &bytes)
{
    return { byteDump(bytes.data(), int(bytes.size())),
        decodeStatusFrame(bytes.data(), int(bytes.size())) };
}

std::vector<Shown> session(PhaseB phaseB)
{
    std::vector<Shown> shown;
    long long ms = sessionStart;
    for (int i = 0; i < 300; ++i, ms += 400) {
        // One gap halfway: readings 149 and 150 lie 20400 ms apart, the others 400 ms. The upper
        // setpoint changes from 250 to 260 at the same reading.
        if (i == 150)
            ms += 20000;
        const int phase = i % 3 + 1;
        // Ordinary readings stay within 226 to 234, between both setpoints.
        int volts = 226 + (i * 7) % 9;
        // Phase 3 falls on every third reading, here 62 to 98, with 255 to 259 volts: above the
        // setpoint of 250, so these readings alone get the flag below.
        if (phase == 3 && i > 60 && i < 100)
            volts = 255 + i % 5;
        // Readings 202 to 238 of phase 2 drop to 177 to 180, under the lower setpoint of 190.
        if (phaseB == PhaseB::sags && phase == 2 && i > 200 && i < 240)
            volts = 180 - i % 4;
        const std::uint16_t flags = phase == 3 && volts > 250 ? 0x0004 : 0;
        shown.push_back({ ms, burstOf(frameBytes(volts, phase, i < 150 ? 250 : 260, 190, flags)) });
    }
    return shown;
}

RecordSummary reportOf(const std::vector<Shown> &shown)
{
    std::string log = csvHeader(false) + "\n";
    for (const Shown &one : shown) {
        const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(one.ms));
        log += recordLine(Format::csv, utcTimestamp(when), one.burst, false) + "\n";
    }
    std::istringstream in(log);
    LogReader reader(in);
    RecordSummarizer summarizer;
    while (const LogRow *row = reader.next())
        summarizer.add(*row);
    return summarizer.finish(reader.skipped(), reader.runs());
}

Columns columnsOf(const plot::SeriesPicture &series)
{
    Columns columns;
    for (const plot::Range &range : series.ranges)
        columns[range.column] = { range.low, range.high };
    return columns;
}

std::set<int> spanColumns(const std::vector<plot::ColumnSpan> &spans)
{
    std::set<int> columns;
    for (const plot::ColumnSpan &span : spans)
        for (int c = span.first; c <= span.last; ++c)
            columns.insert(c);
    return columns;
}

std::vector<std::pair<char, std::vector<double>>> pathCommands(const std::string &d)
{
    std::vector<std::pair<char, std::vector<double>>> commands;
    std::istringstream in(d);
    char c;
    while (in >> c) {
        // A letter starts a command and the numbers after it are its arguments: "M 10 20 V 5"
        // gives M with 10 and 20, then V with 5. Numbers must be separated by blanks.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            commands.push_back({ c, {} });
            continue;
        }
        // The character just read is the start of a number, so it goes back before the whole
        // number is read.
        in.putback(c);
        double value;
        in >> value;
        if (!commands.empty())
            commands.back().second.push_back(value);
    }
    return commands;
}

std::vector<std::string> attributes(const std::string &svg, const std::string &after,
    const std::string &name, const std::string &end)
{
    std::vector<std::string> values;
    for (std::size_t at = svg.find(after); at != std::string::npos; at = svg.find(after, at + 1)) {
        const std::size_t stop = svg.find(end, at);
        // Only values between one occurrence of after and the next end count. Where no end
        // follows, stop is npos and the search runs to the end of the text.
        for (std::size_t v = svg.find(name + "=\"", at); v != std::string::npos && v < stop;
             v = svg.find(name + "=\"", v + 1)) {
            const std::size_t begin = v + name.size() + 2;
            values.push_back(svg.substr(begin, svg.find('"', begin) - begin));
        }
    }
    return values;
}

plot::Placement svgPlacement(const plot::Picture &picture)
{
    return { double(ReportCharts::plotLeft), double(ReportCharts::plotWidth) / picture.axis.columns,
        36, 220 };
}

std::map<std::string, Columns> svgColumns(const std::string &svg, const plot::Picture &picture)
{
    const plot::Placement place = svgPlacement(picture);
    std::map<std::string, Columns> phases;
    for (const plot::SeriesPicture &series : picture.voltage) {
        Columns &columns = phases[series.label];
        for (const std::string &d :
            attributes(svg, "data-phase=\"" + series.label + "\"", "d", "</g>")) {
            const auto commands = pathCommands(d);
            if (commands.empty() || commands.back().first != 'Z')
                continue; // the mean's line
            std::vector<std::pair<int, double>> points;
            for (const auto &[letter, numbers] : commands) {
                // Points sit in the middle of their column, hence the half taken off: with left 10
                // and a column width of 2, x = 17 gives column 3. Commands without exactly two
                // numbers, such as Z, add no point.
                if (numbers.size() == 2)
                    points.push_back(
                        { int(std::lround((numbers[0] - place.left) / place.columnWidth - 0.5)),
                            std::round(place.valueAt(picture.voltageScale, numbers[1])) });
            }
            // The path runs out along the highs and back along the lows, so point i pairs with the
            // i-th from the end: of six points, 0 with 5, 1 with 4, 2 with 3.
            const std::size_t half = points.size() / 2;
            for (std::size_t i = 0; i < half; ++i) {
                const auto &high = points[i];
                const auto &low = points[points.size() - 1 - i];
                if (high.first != low.first)
                    throw std::runtime_error("phase " + series.label
                        + ": a range path goes out at column " + std::to_string(high.first)
                        + " and back at column " + std::to_string(low.first));
                // All paths of a phase fill the same map, so a range drawn in several pieces comes
                // back whole.
                columns[high.first] = { std::int64_t(low.second), std::int64_t(high.second) };
            }
        }
    }
    return phases;
}

std::set<std::int64_t> svgUmaxLevels(const std::string &svg, const plot::Picture &picture)
{
    const plot::Placement place = svgPlacement(picture);
    std::set<std::int64_t> levels;
    for (const std::string &d : attributes(svg, "setpoint Umax", "d", "</g>")) {
        for (const auto &[letter, numbers] : pathCommands(d)) {
            // M and V end in a height: "M 10 50" and "V 70" give 50 and 70. A horizontal step has
            // none and is passed over.
            if (letter == 'M' || letter == 'V')
                levels.insert(std::lround(place.valueAt(picture.voltageScale, numbers.back())));
        }
    }
    return levels;
}

} // namespace reportsession
