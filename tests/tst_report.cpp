// SPDX-License-Identifier: MIT
// The report's page from made-up records: gaps drawn as gaps, not bridged by a line; the trips
// in its table and its bands; times in the record's own offsets; a day of frames within a
// page of reasonable size. (How it renders is the browser suite's part.)
#include "doctest.h"

#include "Report.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

constexpr long long start = 1797328815000; // 2026-12-15T10:00:15Z

LogRow rowAt(long long ms, int offsetMinutes, std::int64_t voltage, bool umaxA = false)
{
    LogRow row;
    row.time.instant = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(ms)));
    row.time.offsetMinutes = offsetMinutes;
    row.timestamp = "as written";
    LogFrame frame;
    frame.voltage = voltage;
    frame.current = 309;
    frame.phase = 1;
    frame.umax = 250;
    frame.umin = 190;
    frame.calibration = 151;
    frame.flags[0] = umaxA;
    row.frame = frame;
    return row;
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The part of html between the first from after the first after, and the next to.
std::string between(const std::string &html, const std::string &after, const std::string &from,
    const std::string &to)
{
    const std::size_t a = html.find(after);
    const std::size_t b = a == std::string::npos ? a : html.find(from, a);
    const std::size_t c = b == std::string::npos ? b : html.find(to, b);
    return c == std::string::npos ? std::string() : html.substr(b, c - b);
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size()
        && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST_CASE("a gap in the record is a gap in every plot")
{
    // Two runs of frames half a second apart with a minute between them; Umax-A is set across
    // the gap.
    std::vector<LogRow> rows;
    for (int i = 0; i < 20; ++i)
        rows.push_back(rowAt(start + i * 500, 180, 230 + (i >= 15 ? 21 : 0), i >= 15));
    for (int i = 0; i < 20; ++i)
        rows.push_back(rowAt(start + 70000 + i * 500, 180, 230 + (i < 5 ? 21 : 0), i < 5));
    const std::string html = htmlReport(rows, "relay.csv");

    const std::string voltage
        = between(html, "<h2>Voltage</h2>", "<g class=\"series voltage\">", "</g>");
    CHECK_EQ(count(voltage, "<path "), 2u);
    const std::string current
        = between(html, "<h2>Current</h2>", "<g class=\"series current\">", "</g>");
    CHECK_EQ(count(current, "<path "), 2u);
    // One span on either side of the gap, none over it.
    const std::string band = between(html, "data-flag=\"Umax-A\"", "<rect", "</g>");
    CHECK_EQ(count(band, "<rect "), 2u);
    // The gap shaded in the three plots, and listed with its length.
    CHECK_EQ(count(html, "<rect class=\"gap\""), 3u);
    CHECK_NE(html.find("<td class=\"number\">1 min 00 s</td>"), std::string::npos);
    CHECK_NE(html.find("<tr><th>Gaps in the record</th><td>1, 1 min 00 s in all</td></tr>"),
        std::string::npos);
    // Set before the gap and cleared after it: two changes, not four.
    const std::string trips = between(html, "<h2>Relay trips</h2>", "<table", "</table>");
    CHECK_EQ(count(trips, "<tr><td>"), 2u);
    CHECK_NE(
        trips.find("<tr><td>2026-12-15 13:00:22.500 (UTC+03:00)</td><td>Umax-A</td><td>set</td>"
                   "<td class=\"number\">251 V</td>"),
        std::string::npos);
    CHECK_NE(trips.find("<td>Umax-A</td><td>cleared</td><td class=\"number\">230 V</td>"),
        std::string::npos);
}

TEST_CASE("the page around the plots")
{
    SUBCASE("times in the offsets the record was written in, a change of offset included")
    {
        std::vector<LogRow> rows;
        for (int i = 0; i < 10; ++i)
            rows.push_back(rowAt(start + i * 500, i < 5 ? 180 : 120, 230));
        const std::string html = htmlReport(rows, "relay.csv");
        CHECK_NE(html.find("<tr><th>From</th><td>2026-12-15 13:00:15.000 (UTC+03:00)</td></tr>"),
            std::string::npos);
        CHECK_NE(html.find("<tr><th>To</th><td>2026-12-15 12:00:19.500 (UTC+02:00)</td></tr>"),
            std::string::npos);
        CHECK_NE(html.find(">time (UTC+03:00, then UTC+02:00)</text>"), std::string::npos);
    }
    SUBCASE("a name that is not markup, the flag already set at the start")
    {
        std::vector<LogRow> rows { rowAt(start, 0, 252, true), rowAt(start + 500, 0, 230) };
        const std::string html = htmlReport(rows, "<b>&amp;\".csv");
        CHECK_NE(html.find("<title>Relay record: &lt;b&gt;&amp;amp;&quot;.csv</title>"),
            std::string::npos);
        CHECK_EQ(html.find("<b>"), std::string::npos);
        CHECK_NE(html.find("<td>Umax-A</td><td>already set</td>"), std::string::npos);
        CHECK_NE(html.find("2026-12-15 10:00:15.000 (UTC)"), std::string::npos);
    }
    SUBCASE("nothing is fetched and nothing runs")
    {
        const std::string html = htmlReport({ rowAt(start, 0, 230) }, "relay.csv");
        CHECK_NE(html.find("default-src 'none'"), std::string::npos);
        CHECK_EQ(html.find("<script"), std::string::npos);
        CHECK_EQ(html.find(" src="), std::string::npos);
        CHECK_EQ(html.find("href="), std::string::npos);
    }
    SUBCASE("a record without frames")
    {
        LogRow shortBurst = rowAt(start, 0, 0);
        shortBurst.frame.reset();
        CHECK_NE(htmlReport({ shortBurst }, "relay.csv")
                     .find("<p>The record holds no frames, only 1 bursts too short for one.</p>"),
            std::string::npos);
        CHECK_NE(htmlReport({}, "relay.csv").find("<p>The record holds no frame.</p>"),
            std::string::npos);
    }
}

TEST_CASE("the readings are those of the frames, whatever short bursts came between them")
{
    // A record written with --raw: bursts too short for a frame are rows without one, the first
    // and the last among them.
    std::vector<LogRow> rows;
    const std::int64_t voltages[] = { 0, 226, 0, 234, 0, 0, 230, 0 }; // 0: no frame
    for (std::size_t i = 0; i < std::size(voltages); ++i) {
        LogRow row = rowAt(start + 500 * static_cast<long long>(i), 0, voltages[i]);
        if (voltages[i] == 0)
            row.frame.reset();
        rows.push_back(row);
    }
    const std::string html = htmlReport(rows, "relay.csv");
    const std::string readings = between(html, "<h2>Readings</h2>", "<table", "</table>");
    const std::string voltage = between(readings, "", "<tr><th>Voltage</th>", "</tr>");
    const std::string current = between(readings, "", "<tr><th>Current</th>", "</tr>");
    INFO(readings);
    // Least and greatest, then the mean: of the three frames alone.
    CHECK_NE(voltage.find("<td class=\"number\">226 V</td>"), std::string::npos);
    CHECK_NE(voltage.find("<td class=\"number\">234 V</td>"), std::string::npos);
    CHECK(endsWith(voltage, "<td class=\"number\">230.0 V</td>"));
    CHECK(endsWith(current, "<td class=\"number\">309.0 mA</td>"));
    CHECK_NE(html.find("<tr><th>Frames</th><td>3 (and 5 bursts too short for a frame)"),
        std::string::npos);
}

TEST_CASE("a day of frames gives a page under a megabyte")
{
    // Two frames a second for a day; the voltage swings across Umax for half a minute in every
    // ten, and for one hour a flag chatters on and off with every other frame.
    std::vector<LogRow> rows;
    rows.reserve(172800);
    for (long long i = 0; i < 172800; ++i) {
        const long long second = i / 2;
        const bool swell = second % 600 < 30;
        LogRow row = rowAt(start + i * 500, 180, swell ? 252 : 228 + i % 5, swell);
        if (second >= 7200 && second < 10800)
            row.frame->flags[3] = i % 2 == 0;
        rows.push_back(std::move(row));
    }
    const std::string html = htmlReport(rows, "relay.csv");
    CHECK_LT(html.size(), 1000000u);
    // Every change is counted, though the table lists only the first of them.
    CHECK_NE(html.find("<tr><th>Relay flag changes</th><td>7488</td></tr>"), std::string::npos);
    CHECK_NE(html.find("<tr><th>Frames</th><td>172800, usually 0.5 s apart</td></tr>"),
        std::string::npos);
}
