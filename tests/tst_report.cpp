// SPDX-License-Identifier: MIT
// The report's page from made-up records fed row by row as a log is read: three phases drawn as
// three labelled traces; trips as one row each (flags that changed together, how long, the
// worst reading per phase, a chattering flag counted); gaps drawn as gaps; times in the
// record's own offsets, the zone named once; the title, the notes and both languages; what the
// reader left out, said on the page; a day of frames within a page of reasonable size. (How it
// renders is the browser suite's part.)
#include "doctest.h"

#include "FrameRecord.h"
#include "Report.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr long long start = 1797328815000; // 2026-12-15T10:00:15Z

// Umax-A .. Umin-C, then Перекос- А, B, C.
enum Flag { umaxA, umaxB, umaxC, uminA, uminB, uminC, imbalanceA, imbalanceB, imbalanceC };

LogRow rowAt(long long ms, int offsetMinutes, std::int64_t voltage, std::int64_t phase = 1,
    std::initializer_list<int> flags = {})
{
    LogRow row;
    row.time.instant = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(ms)));
    row.time.offsetMinutes = offsetMinutes;
    row.timestamp = "as written";
    LogFrame frame;
    frame.voltage = voltage;
    frame.current = 300 + phase;
    frame.phase = phase;
    frame.umax = 250;
    frame.umin = 190;
    frame.calibration = 151;
    for (int flag : flags)
        frame.flags[std::size_t(flag)] = true;
    row.frame = frame;
    return row;
}

std::string page(
    const std::vector<LogRow> &rows, ReportOptions options = {}, const LogSkipped &skipped = {})
{
    if (options.logName.empty())
        options.logName = "relay.csv";
    RecordSummarizer summarizer;
    for (const LogRow &row : rows)
        summarizer.add(row);
    return htmlReport(summarizer.finish(skipped, 1), options);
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

// Text with its markup taken out, each tag a space.
std::string withoutMarkup(const std::string &html)
{
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<' || c == '>') {
            if (c == '<')
                text += ' ';
            inTag = c == '<';
        } else if (!inTag) {
            text += c;
        }
    }
    return text;
}

// The rows of the trip table, each as its cells' text (markup taken out).
std::vector<std::vector<std::string>> tripRows(const std::string &html)
{
    std::vector<std::vector<std::string>> rows;
    const std::string table = between(html, "<table class=\"list trips\">", "<tr", "</table>");
    const std::string rowStart = "<tr class=\"trip\">";
    for (std::size_t row = table.find(rowStart); row != std::string::npos;
         row = table.find(rowStart, row + 1)) {
        const std::size_t rowEnd = table.find("</tr>", row);
        std::vector<std::string> cells;
        for (std::size_t cell = table.find("<td", row); cell < rowEnd;
             cell = table.find("<td", cell + 1)) {
            const std::size_t open = table.find('>', cell) + 1;
            cells.push_back(withoutMarkup(table.substr(open, table.find("</td>", open) - open)));
        }
        rows.push_back(cells);
    }
    return rows;
}

// Three phases in turn, a frame every 500 ms, each phase at its own steady voltage.
std::vector<LogRow> threePhases(int frames, long long from = start)
{
    std::vector<LogRow> rows;
    for (int i = 0; i < frames; ++i)
        rows.push_back(rowAt(from + i * 500, 180, 229 + i % 3, i % 3 + 1));
    return rows;
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size()
        && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST_CASE("three phases in turn are three labelled traces; a swell's trip names its phase's peak")
{
    // Phase 3 swells to 262 V for 30 frames (ten of its own); every frame of the swell carries
    // Umax-C and the three Перекос, as the relay flags all phases in each frame.
    std::vector<LogRow> rows = threePhases(300);
    for (int i = 120; i < 150; ++i) {
        LogFrame &frame = *rows[std::size_t(i)].frame;
        if (frame.phase == 3)
            frame.voltage = 262;
        for (int flag : { umaxC, imbalanceA, imbalanceB, imbalanceC })
            frame.flags[std::size_t(flag)] = true;
    }
    const std::string html = page(rows);

    // One trace per phase, each in its own colour and named in the legend.
    const std::string voltage = between(html, "<svg class=\"chart voltage\"", "<svg", "</svg>");
    for (const char *phase : { "A", "B", "C" }) {
        INFO(phase);
        CHECK_EQ(
            count(voltage, std::string("<g class=\"series voltage\" data-phase=\"") + phase), 1u);
        CHECK_EQ(count(html, std::string("<g class=\"series current\" data-phase=\"") + phase), 1u);
        CHECK_NE(voltage.find(std::string(">phase ") + phase + "</text>"), std::string::npos);
    }
    CHECK_NE(voltage.find("data-phase=\"A\" fill=\"#b58900\""), std::string::npos);
    CHECK_NE(voltage.find("data-phase=\"B\" fill=\"#2e7d32\""), std::string::npos);
    CHECK_NE(voltage.find("data-phase=\"C\" fill=\"#c62828\""), std::string::npos);
    // No line through all three: each trace stays at its phase's voltage but C's swell.
    const std::string traceA = between(voltage, "data-phase=\"A\"", "<path", "</g>");
    const std::string traceC = between(voltage, "data-phase=\"C\"", "<path", "</g>");
    CHECK_EQ(traceA.find("262"), std::string::npos);
    CHECK_NE(html.find("<tr><th>Phases</th><td>A, B, C (phase words 1, 2, 3)</td></tr>"),
        std::string::npos);

    // One trip: the four flags together, 15 s, the worst per phase, C's 262 V in bold.
    const auto trips = tripRows(html);
    REQUIRE_EQ(trips.size(), 1u);
    CHECK_EQ(trips[0][0], "2026-12-15 13:01:15.000");
    CHECK_EQ(trips[0][1], "2026-12-15 13:01:30.000");
    CHECK_EQ(trips[0][2], "15.0\u00a0s");
    CHECK_EQ(trips[0][3], "Umax-C, Перекос- А, Перекос- B, Перекос- C");
    CHECK_EQ(trips[0][4], "1");
    CHECK_EQ(trips[0][5], "\u2191229\u00a0V");
    CHECK_EQ(trips[0][6], "\u2191230\u00a0V");
    CHECK_EQ(trips[0][7], " \u2191262\u00a0V ");
    CHECK_NE(
        html.find("<td class=\"number named\"><b>\u2191262\u00a0V</b></td>"), std::string::npos);

    // Least, greatest and mean of each phase on its own.
    const std::string readings = between(html, "<h2>Readings</h2>", "<table", "</table>");
    CHECK_NE(readings.find("<tr><th>Voltage, phase A</th><td class=\"number\">229\u00a0V</td>"),
        std::string::npos);
    CHECK_NE(readings.find("<tr><th>Voltage, phase B</th><td class=\"number\">230\u00a0V</td>"),
        std::string::npos);
    CHECK_NE(readings.find("<td class=\"number\">262\u00a0V</td><td class=\"time\">2026-12-15 "
                           "13:01:16.000</td><td class=\"number\">234.1\u00a0V</td></tr>"),
        std::string::npos);
    CHECK_NE(readings.find("<tr><th>Current, phase B</th><td class=\"number\">302\u00a0mA</td>"),
        std::string::npos);
    CHECK_NE(readings.find("<td class=\"number\">302.0\u00a0mA</td></tr>"), std::string::npos);
}

TEST_CASE("trips: flags that change together, a chattering flag, set at the edges of the record")
{
    SUBCASE("a sag changes four flags in one frame: one trip with its length")
    {
        std::vector<LogRow> rows = threePhases(200);
        for (int i = 60; i < 80; ++i) {
            LogFrame &frame = *rows[std::size_t(i)].frame;
            if (frame.phase == 2)
                frame.voltage = 171;
            for (int flag : { uminB, imbalanceA, imbalanceB, imbalanceC })
                frame.flags[std::size_t(flag)] = true;
        }
        const std::string html = page(rows);
        const auto trips = tripRows(html);
        REQUIRE_EQ(trips.size(), 1u);
        CHECK_EQ(trips[0][2], "10.0\u00a0s");
        CHECK_EQ(trips[0][3], "Umin-B, Перекос- А, Перекос- B, Перекос- C");
        CHECK_EQ(trips[0][6], " \u2193171\u00a0V ");
        CHECK_NE(html.find("<tr><th>Relay trips</th><td>1 (8 flag changes)</td></tr>"),
            std::string::npos);
    }
    SUBCASE("a chattering flag is one row with a count")
    {
        // Umax-A on and off with every other frame for ten seconds; then, a minute later, set
        // once more: a trip of its own.
        std::vector<LogRow> rows = threePhases(300);
        for (int i = 20; i < 40; i += 2)
            rows[std::size_t(i)].frame->flags[umaxA] = true;
        for (int i = 200; i < 210; ++i)
            rows[std::size_t(i)].frame->flags[umaxA] = true;
        const auto trips = tripRows(page(rows));
        REQUIRE_EQ(trips.size(), 2u);
        CHECK_EQ(trips[0][3], "Umax-A");
        CHECK_EQ(trips[0][4], "10");
        CHECK_EQ(trips[0][2], "9.5\u00a0s");
        CHECK_EQ(trips[1][4], "1");
        CHECK_EQ(trips[1][2], "5.0\u00a0s");
    }
    SUBCASE("already set when the record began, still set at its end")
    {
        std::vector<LogRow> rows = threePhases(40);
        for (int i : { 0, 1, 2, 38, 39 })
            rows[std::size_t(i)].frame->flags[uminA] = true;
        const std::string html = page(rows);
        const auto trips = tripRows(html);
        REQUIRE_EQ(trips.size(), 2u);
        CHECK_EQ(trips[0][0], "already set when the record began 2026-12-15 13:00:15.000");
        CHECK_EQ(trips[0][2], "at least 1.5\u00a0s");
        CHECK_EQ(trips[1][1], "still set at the end of the record");
        CHECK_EQ(trips[1][2], "at least 0.5\u00a0s");
        CHECK_NE(html.find("the relay had tripped before the record began"), std::string::npos);
    }
}

TEST_CASE("a gap in the record is a gap in every plot")
{
    // Two runs of frames half a second apart with a minute between them; Umax-A is set across
    // the gap.
    std::vector<LogRow> rows;
    for (int i = 0; i < 20; ++i)
        rows.push_back(rowAt(start + i * 500, 180, 230 + (i >= 15 ? 21 : 0), 1,
            i >= 15 ? std::initializer_list<int> { umaxA } : std::initializer_list<int> {}));
    for (int i = 0; i < 20; ++i)
        rows.push_back(rowAt(start + 70000 + i * 500, 180, 230 + (i < 5 ? 21 : 0), 1,
            i < 5 ? std::initializer_list<int> { umaxA } : std::initializer_list<int> {}));
    const std::string html = page(rows);

    const std::string voltage
        = between(html, "<svg class=\"chart voltage\"", "<g class=\"series voltage\"", "</g>");
    CHECK_EQ(count(voltage, "<path class=\"range\""), 2u);
    CHECK_EQ(count(voltage, "<path class=\"mean\""), 2u);
    const std::string current
        = between(html, "<svg class=\"chart current\"", "<g class=\"series current\"", "</g>");
    CHECK_EQ(count(current, "<path class=\"range\""), 2u);
    // One span on either side of the gap, none over it.
    const std::string band = between(html, "data-flag=\"Umax-A\"", "<rect", "</g>");
    CHECK_EQ(count(band, "<rect "), 2u);
    // The gap shaded in the three plots, and listed with its length.
    CHECK_EQ(count(html, "<rect class=\"gap\""), 3u);
    CHECK_NE(html.find("<td class=\"number\">1\u00a0min 00\u00a0s</td>"), std::string::npos);
    CHECK_NE(html.find("<tr><th>Gaps in the record</th><td>1, 1\u00a0min 00\u00a0s</td></tr>"),
        std::string::npos);
    // Set before the gap and cleared after it: one trip, across the gap.
    const auto trips = tripRows(html);
    REQUIRE_EQ(trips.size(), 1u);
    CHECK_EQ(trips[0][0], "2026-12-15 13:00:22.500");
    CHECK_EQ(trips[0][2], "1\u00a0min 05\u00a0s (a gap in the record during it)");
}

TEST_CASE("the page around the plots")
{
    SUBCASE("the time zone named once; times in the offsets the record was written in")
    {
        const std::string one = page(threePhases(10));
        CHECK_EQ(count(one, "UTC+03:00"), 1u);
        CHECK_NE(one.find("<p class=\"meta\">Log: relay.csv. Times are UTC+03:00.</p>"),
            std::string::npos);
        CHECK_NE(
            one.find("<tr><th>From</th><td>2026-12-15 13:00:15.000</td></tr>"), std::string::npos);

        std::vector<LogRow> rows;
        for (int i = 0; i < 10; ++i)
            rows.push_back(rowAt(start + i * 500, i < 5 ? 180 : 120, 230));
        const std::string two = page(rows);
        CHECK_NE(two.find("Times are UTC+03:00, then UTC+02:00 (from 2026-12-15 12:00:17.500 "
                          "UTC+02:00); each time on this page carries its offset."),
            std::string::npos);
        CHECK_NE(two.find("<tr><th>From</th><td>2026-12-15 13:00:15.000 UTC+03:00</td></tr>"),
            std::string::npos);
        CHECK_NE(two.find("<tr><th>To</th><td>2026-12-15 12:00:19.500 UTC+02:00</td></tr>"),
            std::string::npos);
    }
    SUBCASE("a title and notes to hand over, none of them markup")
    {
        ReportOptions options;
        options.title = "Реле РНПП-311 <ТП-12>";
        options.notes = { "Site: substation 12 & feeder 3", "Technician: A. Ivanov\x1b[2J" };
        const std::string html = page(threePhases(10), options);
        CHECK_NE(html.find("<title>Реле РНПП-311 &lt;ТП-12&gt;</title>"), std::string::npos);
        CHECK_NE(html.find("<h1>Реле РНПП-311 &lt;ТП-12&gt;</h1>\n<p class=\"notes\">Site: "
                           "substation 12 &amp; feeder 3<br>Technician: A. Ivanov\uFFFD[2J</p>"),
            std::string::npos);
        // Without a title: the log's name, as text.
        ReportOptions named;
        named.logName = "<b>&amp;\".csv";
        const std::string plain = page(threePhases(10), named);
        CHECK_NE(plain.find("<title>Relay record: &lt;b&gt;&amp;amp;&quot;.csv</title>"),
            std::string::npos);
        CHECK_EQ(plain.find("<b>&"), std::string::npos);
    }
    SUBCASE("in Russian, the flags under the device's own captions")
    {
        std::vector<LogRow> rows = threePhases(40);
        for (int i = 10; i < 20; ++i)
            rows[std::size_t(i)].frame->flags[imbalanceA] = true;
        ReportOptions options;
        options.language = Language::ru;
        const std::string html = page(rows, options);
        CHECK_NE(html.find("<html lang=\"ru\">"), std::string::npos);
        CHECK_NE(html.find("<title>Журнал реле: relay.csv</title>"), std::string::npos);
        CHECK_NE(html.find("<p class=\"meta\">Файл журнала: relay.csv. Время указано в "
                           "UTC+03:00.</p>"),
            std::string::npos);
        CHECK_NE(html.find("<tr><th>Начало</th><td>15.12.2026 13:00:15,000</td></tr>"),
            std::string::npos);
        CHECK_NE(html.find("<tr><th>Кадров</th><td>40, обычно через 0,5\u00a0с</td></tr>"),
            std::string::npos);
        CHECK_NE(html.find("<h2>Напряжение</h2>"), std::string::npos);
        CHECK_NE(html.find(">фаза A</text>"), std::string::npos);
        CHECK_NE(html.find("<tr><th>Напряжение, фаза B</th><td class=\"number\">230\u00a0В</td>"),
            std::string::npos);
        const auto trips = tripRows(html);
        REQUIRE_EQ(trips.size(), 1u);
        CHECK_EQ(trips[0][2], "5,0\u00a0с");
        CHECK_EQ(trips[0][3], "Перекос- А");
        CHECK_NE(html.find("data-flag=\"Перекос- А\""), std::string::npos);
        CHECK_NE(html.find("<tr><th>Срабатываний реле</th><td>1 (2 изменения флагов)</td></tr>"),
            std::string::npos);
        CHECK_EQ(html.find("Voltage"), std::string::npos);
        CHECK_EQ(html.find(" phase "), std::string::npos);
    }
    SUBCASE("calibration changes marked on the voltage plot")
    {
        std::vector<LogRow> rows = threePhases(60);
        for (int i = 30; i < 60; ++i)
            rows[std::size_t(i)].frame->calibration = 150;
        const std::string html = page(rows);
        const std::string voltage = between(html, "<svg class=\"chart voltage\"", "<g", "</svg>");
        CHECK_EQ(count(voltage, "<g class=\"calibration\">"), 1u);
        CHECK_NE(voltage.find(">151\u2192150</text>"), std::string::npos);
        CHECK_NE(html.find("<tr><th>Calibration constant</th><td>151, changed 1 time</td></tr>"),
            std::string::npos);
    }
    SUBCASE("a phase word of more than three values: one trace")
    {
        std::vector<LogRow> rows;
        for (int i = 0; i < 40; ++i)
            rows.push_back(rowAt(start + i * 500, 0, 230, i % 5));
        const std::string html = page(rows);
        CHECK_EQ(count(html, "<g class=\"series voltage\" fill=\"#1f5fa8\""), 1u);
        CHECK_EQ(html.find("data-phase="), std::string::npos);
        CHECK_NE(html.find("<tr><th>Voltage</th>"), std::string::npos);
        CHECK_NE(
            html.find("one trace: the phase word takes more than three values"), std::string::npos);
    }
    SUBCASE("what the reader left out, said at the top")
    {
        LogSkipped skipped;
        skipped.badLines = 3;
        skipped.firstBadLine = 1234;
        skipped.firstProblem.kind = LogProblem::fieldCount;
        skipped.firstProblem.count = 3;
        skipped.firstProblem.expected = 27;
        skipped.cutOffLine = 5001;
        skipped.cutOffProblem.kind = LogProblem::badTime;
        skipped.cutOffProblem.text = "2026-12-1";
        const std::string en = page(threePhases(10), {}, skipped);
        CHECK_NE(en.find("<div class=\"warning\"><p>3 lines could not be read and are left out; "
                         "the first, line 1234: 3 fields where the header has 27.</p><p>The last "
                         "line, line 5001, is cut off"),
            std::string::npos);
        ReportOptions ru;
        ru.language = Language::ru;
        const std::string html = page(threePhases(10), ru, skipped);
        CHECK_NE(html.find("<p>3 строки не удалось прочитать, они пропущены; первая \u2014 "
                           "строка 1234: 3 поля, а в заголовке 27.</p>"),
            std::string::npos);
        CHECK_NE(
            html.find("(метка времени \u00ab2026-12-1\u00bb \u2014 не время)"), std::string::npos);
    }
    SUBCASE("nothing is fetched and nothing runs")
    {
        const std::string html = page({ rowAt(start, 0, 230) });
        CHECK_NE(html.find("default-src 'none'"), std::string::npos);
        CHECK_EQ(html.find("<script"), std::string::npos);
        CHECK_EQ(html.find(" src="), std::string::npos);
        CHECK_EQ(html.find("href="), std::string::npos);
    }
    SUBCASE("a record without frames")
    {
        LogRow shortBurst = rowAt(start, 0, 0);
        shortBurst.frame.reset();
        CHECK_NE(page({ shortBurst })
                     .find("<p>The record holds no frames, only 1 burst too short for one.</p>"),
            std::string::npos);
        CHECK_NE(page({}).find("<p>The record holds no frame.</p>"), std::string::npos);
    }
}

TEST_CASE("the readings are those of the frames, whatever short bursts came between them")
{
    // A record written with --raw: bursts too short for a frame are rows without one, the first
    // and the last among them. The frames of one phase; and of four phase words, which are one
    // trace and one row of readings.
    for (const bool onePhase : { true, false }) {
        INFO(std::string(onePhase ? "one phase" : "four phase words"));
        std::vector<LogRow> rows;
        const std::int64_t voltages[] = { 0, 226, 0, 234, 0, 0, 230, 230, 0 }; // 0: no frame
        std::int64_t phase = 0;
        for (std::size_t i = 0; i < std::size(voltages); ++i) {
            const long long ms = start + 500 * static_cast<long long>(i);
            LogRow row = rowAt(ms, 0, voltages[i], onePhase ? 1 : phase % 4 + 1);
            if (voltages[i] == 0)
                row.frame.reset();
            else
                ++phase;
            rows.push_back(row);
        }
        const std::string html = page(rows);
        const std::string readings = between(html, "<h2>Readings</h2>", "<table", "</table>");
        const std::string voltage = between(readings, "", "<tr><th>Voltage", "</tr>");
        const std::string current = between(readings, "", "<tr><th>Current", "</tr>");
        INFO(readings);
        // Least and greatest, then the mean: of the four frames alone.
        CHECK_NE(voltage.find("<td class=\"number\">226\u00a0V</td>"), std::string::npos);
        CHECK_NE(voltage.find("<td class=\"number\">234\u00a0V</td>"), std::string::npos);
        CHECK(endsWith(voltage, "<td class=\"number\">230.0\u00a0V</td>"));
        CHECK(endsWith(current,
            std::string("<td class=\"number\">") + (onePhase ? "301.0" : "302.5")
                + "\u00a0mA</td>"));
    }
}

TEST_CASE("a day of frames gives a page under a megabyte")
{
    // Two frames a second for a day, phases in turn; the voltage swings across Umax for half a
    // minute in every ten, and for one hour a flag chatters on and off with every other frame.
    RecordSummarizer summarizer;
    for (long long i = 0; i < 172800; ++i) {
        const long long second = i / 2;
        const bool swell = second % 600 < 30;
        LogRow row = rowAt(start + i * 500, 180, swell ? 252 : 228 + i % 5, i % 3 + 1,
            swell ? std::initializer_list<int> { umaxA } : std::initializer_list<int> {});
        if (second >= 7200 && second < 10800)
            row.frame->flags[3] = i % 2 == 0;
        summarizer.add(row);
    }
    ReportOptions options;
    options.logName = "relay.csv";
    const std::string html = htmlReport(summarizer.finish({}, 1), options);
    CHECK_LT(html.size(), 1000000u);
    // Every change is counted. A swell a trip each; the chattering flag, folded, one trip from
    // each swell of its hour to the next (a swell sets other flags: a trip of its own).
    CHECK_NE(html.find("<tr><th>Relay trips</th><td>150 (7,488 flag changes)</td></tr>"),
        std::string::npos);
    CHECK_NE(html.find("<tr><th>Frames</th><td>172,800, usually 0.5\u00a0s apart</td></tr>"),
        std::string::npos);
}
