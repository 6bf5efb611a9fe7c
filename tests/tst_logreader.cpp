// SPDX-License-Identifier: MIT
// Records read back, row by row: what the record's own writer wrote comes back as the same
// values, in both formats and with the dump; times with Z or an offset; logs as they really
// come (runs appended, a last line cut off, a bad line in the middle) read with nothing left
// out silently; a log with nothing readable refused, naming its line; messages that never carry
// a log's control characters; the reader holding one line at a time.
#include "doctest.h"

#include "FrameRecord.h"
#include "LogReader.h"
#include "RelayEvents.h"

#include <sstream>
#include <streambuf>

namespace {

// A frame of 18 bytes: voltage raw 457 (251 V), current raw 13 (309 mA), phase 2, Umax 250,
// Umin 190, Time 50, phase byte 2, the given flag bytes, calibration 151.
BurstGate::Burst burstWith(std::uint8_t flags15, std::uint8_t flags16, int length = 18)
{
    const std::uint8_t bytes[18] = { 0xC9, 0x01, 0x0D, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE, 0x00,
        0x32, 0x00, 0x00, 0x00, 0x02, flags15, flags16, 0x97 };
    return { byteDump(bytes, length), decodeStatusFrame(bytes, length) };
}

struct Read {
    std::vector<LogRow> rows;
    LogSkipped skipped;
    int runs = 0;
};

Read read(const std::string &text)
{
    std::istringstream in(text);
    LogReader reader(in);
    Read result;
    while (const LogRow *row = reader.next())
        result.rows.push_back(*row);
    result.skipped = reader.skipped();
    result.runs = reader.runs();
    return result;
}

long long msOf(const RecordTime &time)
{
    return time.ms();
}

const std::string header = csvHeader(false);

std::string csvRow(const std::string &timestamp, std::uint8_t flags = 0)
{
    return recordLine(Format::csv, timestamp, burstWith(flags, 0), false);
}

std::string jsonRow(const std::string &timestamp)
{
    return recordLine(Format::jsonl, timestamp, burstWith(0, 0), false);
}

std::string replaced(std::string line, const std::string &from, const std::string &to)
{
    return line.replace(line.find(from), from.size(), to);
}

// An endless log: its header, then rows a second apart for ever. Counts what is taken of it.
class EndlessLog : public std::streambuf {
public:
    std::size_t taken = 0;

protected:
    int_type underflow() override
    {
        m_text = m_rows == 0 ? header + "\n" : "";
        // A row made once; each has a time of its own.
        static const std::string row = csvRow("2026-12-15T00:00:00Z") + "\n";
        for (int i = 0; i < 100; ++i, ++m_rows) {
            char timestamp[40];
            std::snprintf(timestamp, sizeof timestamp, "2026-12-15T%02lld:%02lld:%02lldZ",
                m_rows / 3600 % 24, m_rows / 60 % 60, m_rows % 60);
            m_text += timestamp + row.substr(20);
        }
        taken += m_text.size();
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        return traits_type::to_int_type(m_text[0]);
    }

private:
    std::string m_text;
    long long m_rows = 0;
};

} // namespace

TEST_CASE("a record reads back as it was written")
{
    const struct {
        const char *name;
        Format format;
        bool raw;
    } rows[] = {
        { "CSV", Format::csv, false },
        { "CSV with the dump", Format::csv, true },
        { "JSON lines", Format::jsonl, false },
        { "JSON lines with the dump", Format::jsonl, true },
    };
    for (const auto &row : rows) {
        INFO(std::string(row.name));
        std::string log = row.format == Format::csv ? csvHeader(row.raw) + "\r\n" : "";
        log += recordLine(row.format, "2026-12-15T10:00:15.707Z", burstWith(0x41, 0x80), row.raw)
            + "\n";
        if (row.raw)
            log += recordLine(
                       row.format, "2026-12-15T13:00:15.807+03:00", burstWith(0, 0, 5), row.raw)
                + "\n";
        const Read result = read(log);
        const std::vector<LogRow> &logRows = result.rows;
        REQUIRE_EQ(logRows.size(), row.raw ? 2u : 1u);
        CHECK_FALSE(result.skipped.any());
        CHECK_EQ(result.runs, 1);
        const LogRow &first = logRows[0];
        CHECK_EQ(first.line, row.format == Format::csv ? 2 : 1);
        CHECK_EQ(first.run, 0);
        CHECK_EQ(first.timestamp, "2026-12-15T10:00:15.707Z");
        REQUIRE(first.frame);
        const LogFrame &frame = *first.frame;
        CHECK_EQ(frame.voltage, 251);
        CHECK_EQ(frame.current, 309);
        CHECK_EQ(frame.phase, 2);
        CHECK_EQ(frame.umax, 250);
        CHECK_EQ(frame.umin, 190);
        CHECK_EQ(frame.time, 50);
        CHECK_EQ(frame.calibration, 151);
        CHECK_EQ(frame.voltageRaw, 457);
        CHECK_EQ(frame.currentRaw, 13);
        CHECK_EQ(frame.phaseByte, 2);
        for (int flag = 0; flag < relayFlagCount; ++flag) {
            INFO(relayFlagName(flag));
            CHECK_EQ(frame.flags[std::size_t(flag)], flag == 0 || flag == 6 || flag == 15);
        }
        if (row.raw) {
            // A burst too short for a frame stays a row, without one; the same instant as
            // 100 ms after the first, written in another offset.
            CHECK_FALSE(logRows[1].frame);
            CHECK_EQ(msOf(logRows[1].time) - msOf(first.time), 100);
            CHECK_EQ(logRows[1].time.offsetMinutes, 180);
        }
    }
}

TEST_CASE("record times")
{
    const struct {
        const char *text;
        long long ms; // since the epoch
        int offsetMinutes;
    } rows[] = {
        { "2026-12-15T10:00:15.707Z", 1797328815707, 0 },
        { "2026-12-15T13:00:15.707+03:00", 1797328815707, 180 },
        { "2026-12-15T05:30:15.707-04:30", 1797328815707, -270 },
        { "2026-12-15T10:00:15Z", 1797328815000, 0 },
        { "2026-12-15T10:00:15.7Z", 1797328815700, 0 },
        { "2026-12-15T10:00:15.707999999Z", 1797328815707, 0 },
        { "2024-02-29T00:00:00.000Z", 1709164800000, 0 },
        { "1970-01-01T00:59:59.999+01:00", -1, 60 },
    };
    for (const auto &row : rows) {
        INFO(row.text);
        const std::optional<RecordTime> time = parseRecordTime(row.text);
        REQUIRE(time);
        CHECK_EQ(msOf(*time), row.ms);
        CHECK_EQ(time->offsetMinutes, row.offsetMinutes);
    }

    for (const char *text : { "", "2026-12-15", "2026-12-15 10:00:15Z", "2026-12-15T10:00:15",
             "2026-12-15T10:00:15.Z", "2026-13-15T10:00:15Z", "2026-02-29T10:00:15Z",
             "2026-12-15T24:00:00Z", "2026-12-15T10:00:15+3:00", "2026-12-15T10:00:15+03:00x",
             "2026-12-15T10:00:15.707ZZ", "4052-12-15T10:00:15Z", "1899-12-31T23:59:59Z",
             "2026-12-15T10:00:15.1234567890Z", "２026-12-15T10:00:15Z" }) {
        INFO(text);
        CHECK_FALSE(parseRecordTime(text));
    }
}

TEST_CASE("a log with nothing readable is refused, naming its line")
{
    const std::string good = csvRow("2026-12-15T10:00:15.707Z");
    const struct {
        const char *name;
        std::string log;
        int line;
        const char *message;
    } rows[] = {
        { "nothing", "", 1, "the log is empty" },
        { "blank lines only", "\n\n", 1, "the log is empty" },
        { "a foreign CSV", "a,b,c\n1,2,3\n", 1,
            "not a relaymon record: the header has no column timestamp" },
        { "rows without their header", good + "\n" + good + "\n", 1,
            "not a relaymon record: the header has no column timestamp" },
        { "a column twice", header + ",umax\n", 1, "the header has the column umax twice" },
        { "a line longer than any row", std::string(LogReader::longestLine + 1, 'x') + "\n", 1,
            "the line is longer than 1048576 bytes" },
        // Lines, but not one row among them: the first is named.
        { "no row readable",
            header + "\n" + good.substr(0, 30) + "\n" + replaced(good, "T10", "X10") + "\n", 2,
            "no row could be read: 3 fields where the header has 27" },
        { "only a row cut off", header + "\n" + good.substr(0, 30), 2,
            "no row could be read: 3 fields where the header has 27" },
        { "JSON lines, none whole", "{\"timestamp\":\n{\n", 1,
            "no row could be read: no value for 'timestamp'" },
    };
    for (const auto &row : rows) {
        INFO(std::string(row.name));
        std::istringstream in(row.log);
        try {
            LogReader reader(in);
            while (reader.next()) { }
            FAIL("read without complaint");
        } catch (const LogError &error) {
            CHECK_EQ(error.line(), row.line);
            CHECK_EQ(std::string(error.what()), row.message);
        }
    }
    // A header and no row is a record of a watch that got no frame: nothing is wrong with it.
    const Read empty = read(header + "\n");
    CHECK(empty.rows.empty());
    CHECK_FALSE(empty.skipped.any());
}

TEST_CASE("a bad line in the middle is left out, counted, and the first named")
{
    const std::string good = csvRow("2026-12-15T10:00:15.707Z");
    const std::string goodJson = jsonRow("2026-12-15T10:00:15.707Z");
    const struct {
        const char *name;
        std::string log; // one bad line, as line 3, between two rows
        const char *message;
    } rows[] = {
        { "a row cut short", header + "\n" + good + "\n" + good.substr(0, 30) + "\n" + good,
            "3 fields where the header has 27" },
        { "a bad time", header + "\n" + good + "\n" + replaced(good, "T10", "X10") + "\n" + good,
            "the timestamp '2026-12-15X10:00:15.707Z' is not a time" },
        { "a word that is no number",
            header + "\n" + good + "\n" + replaced(good, ",251,", ",2x1,") + "\n" + good,
            "voltage_v is not a whole number: '2x1'" },
        { "a flag that is not 0 or 1",
            header + "\n" + good + "\n" + good.substr(0, good.size() - 1) + "2\n" + good,
            "flag16 is not 0 or 1: '2'" },
        { "half a frame", header + "\n" + good + "\n" + replaced(good, ",250,", ",,") + "\n" + good,
            "the frame is incomplete: umax is empty" },
        { "an open quote", header + "\n" + good + "\n\"2026" + good.substr(4) + "\n" + good,
            "a quoted field is not closed" },
        { "JSON cut short", goodJson + "\n\n" + goodJson.substr(0, 30) + "\n" + goodJson,
            "a JSON string is not closed" },
        { "JSON without a key",
            goodJson + "\n\n" + replaced(goodJson, "\"umin\":190,", "") + "\n" + goodJson,
            "no umin in the object" },
        { "JSON with a string for a number",
            goodJson + "\n\n" + replaced(goodJson, ":250", ":\"250\"") + "\n" + goodJson,
            "umax is a string, not a number" },
        { "JSON with a nested value",
            goodJson + "\n\n" + replaced(goodJson, ":250", ":[250]") + "\n" + goodJson,
            "the value of 'umax' is not a string, number or null" },
        { "JSON with a negative number",
            goodJson + "\n\n" + replaced(goodJson, ":250", ":-250") + "\n" + goodJson,
            "umax is not a whole number: '-250'" },
        { "JSON then more", goodJson + "\n\n" + goodJson + " x\n" + goodJson,
            "more after the JSON object" },
        { "a CSV row among JSON lines", goodJson + "\n\n" + good + "\n" + goodJson,
            "a CSV row with no header before it" },
        { "a line longer than any row",
            header + "\n" + good + "\n" + std::string(LogReader::longestLine + 10, ',') + "\n"
                + good,
            "the line is longer than 1048576 bytes" },
    };
    for (const auto &row : rows) {
        INFO(std::string(row.name));
        const Read result = read(row.log);
        CHECK_EQ(result.rows.size(), 2u);
        CHECK_EQ(result.skipped.badLines, 1);
        CHECK_EQ(result.skipped.firstBadLine, 3);
        CHECK_EQ(describe(result.skipped.firstProblem), row.message);
        CHECK_EQ(result.skipped.cutOffLine, 0);
    }

    // Several: counted, the first named.
    std::string log = header + "\n";
    for (int i = 0; i < 10; ++i)
        log += (i % 3 == 1 ? good.substr(0, 20 + i) : good) + "\n";
    const Read several = read(log);
    CHECK_EQ(several.rows.size(), 7u);
    CHECK_EQ(several.skipped.badLines, 3);
    CHECK_EQ(several.skipped.firstBadLine, 3);
    CHECK_EQ(several.rows.back().line, 11);
}

TEST_CASE("a log as it really comes: runs appended, a last line cut off")
{
    const std::string mark = utf8ByteOrderMark;
    SUBCASE("runs appended, with and without the byte order mark, are read on")
    {
        for (const std::string &again : { header, mark + header }) {
            INFO((again.substr(0, 3) == mark ? "with the mark" : "without it"));
            const Read result = read(mark + header + "\n" + csvRow("2026-12-15T10:00:15.000Z")
                + "\n" + again + "\n" + csvRow("2026-12-15T11:00:00.000Z") + "\r\n"
                + csvRow("2026-12-15T11:00:00.500Z") + "\n");
            REQUIRE_EQ(result.rows.size(), 3u);
            CHECK_FALSE(result.skipped.any());
            CHECK_EQ(result.runs, 2);
            CHECK_EQ(result.rows[0].run, 0);
            CHECK_EQ(result.rows[1].run, 1);
            CHECK_EQ(result.rows[1].line, 4);
            CHECK_EQ(result.rows[2].run, 1);
        }
        // The second run recorded with the dump: its rows are read by its own header.
        const Read raw = read(header + "\n" + csvRow("2026-12-15T10:00:15.000Z") + "\n"
            + csvHeader(true) + "\n"
            + recordLine(Format::csv, "2026-12-15T11:00:00.000Z", burstWith(0, 0), true) + "\n");
        REQUIRE_EQ(raw.rows.size(), 2u);
        CHECK_FALSE(raw.skipped.any());
        CHECK_EQ(raw.rows[1].frame->voltage, 251);
    }
    SUBCASE("a last line cut off is left out and said")
    {
        const std::string good = csvRow("2026-12-15T10:00:15.707Z");
        const Read result = read(header + "\n" + good + "\n" + good + "\n" + good.substr(0, 40));
        CHECK_EQ(result.rows.size(), 2u);
        CHECK_EQ(result.skipped.badLines, 0);
        CHECK_EQ(result.skipped.cutOffLine, 4);
        CHECK_EQ(describe(result.skipped.cutOffProblem), "6 fields where the header has 27");
        // A power loss can leave the end of a file as zeros: cut off as well.
        const Read zeros = read(header + "\n" + good + "\n" + std::string(4096, '\0'));
        CHECK_EQ(zeros.rows.size(), 1u);
        CHECK_EQ(zeros.skipped.cutOffLine, 3);
        // A whole last row without its line end is a row.
        CHECK_EQ(read(header + "\n" + good + "\n" + good).rows.size(), 2u);
    }
    SUBCASE("a line cut off with the next run right after it on the same line")
    {
        // The power failed in the middle of a row; the next watch appended its header to it.
        const std::string good = csvRow("2026-12-15T10:00:15.707Z");
        const Read csv = read(header + "\n" + good + "\n" + good.substr(0, 40) + mark + header
            + "\n" + csvRow("2026-12-15T11:00:00.000Z") + "\n");
        REQUIRE_EQ(csv.rows.size(), 2u);
        CHECK_EQ(csv.runs, 2);
        CHECK_EQ(csv.rows[1].run, 1);
        CHECK_EQ(csv.skipped.badLines, 1);
        CHECK_EQ(csv.skipped.firstBadLine, 3);
        CHECK_EQ(describe(csv.skipped.firstProblem), "6 fields where the header has 27");
        // JSON lines: the next row glued to the one cut short.
        const std::string json = jsonRow("2026-12-15T10:00:15.707Z");
        const Read jsonl = read(json + "\n" + json.substr(0, 50)
            + jsonRow("2026-12-15T11:00:00.000Z") + "\n" + json + "\n");
        REQUIRE_EQ(jsonl.rows.size(), 3u);
        CHECK_EQ(jsonl.rows[1].timestamp, "2026-12-15T11:00:00.000Z");
        CHECK_EQ(jsonl.rows[1].line, 2);
        CHECK_EQ(jsonl.skipped.badLines, 1);
    }
}

TEST_CASE("what a record may carry around its rows")
{
    const std::string good = csvRow("2026-12-15T10:00:15.707Z");
    // A byte order mark (a log for a Windows spreadsheet), blank lines, and columns in another
    // order with one unknown (a spreadsheet that saved it again).
    const Read bom = read("\xEF\xBB\xBF" + header + "\n\n" + good + "\n\n");
    REQUIRE_EQ(bom.rows.size(), 1u);
    CHECK_EQ(bom.rows[0].line, 3);

    const Read extra = read("note," + header + "\n\"a, b\"," + good);
    REQUIRE_EQ(extra.rows.size(), 1u);
    CHECK_EQ(extra.rows[0].timestamp, "2026-12-15T10:00:15.707Z");
    CHECK_EQ(extra.rows[0].frame->voltage, 251);

    // JSON with its keys in another order, spaces, escapes, and true for no key it needs.
    const std::string json = jsonRow("2026-12-15T10:00:15.707Z");
    const Read shuffled = read("{ \"x\" : true , \"\\u0074imestamp\": "
                               "\"2026-12-15T10:00:15.707Z\","
        + json.substr(json.find("\"voltage_v\"")) + "\n");
    REQUIRE_EQ(shuffled.rows.size(), 1u);
    CHECK_EQ(shuffled.rows[0].frame->umax, 250);
}

TEST_CASE("a message never passes a log's control characters on")
{
    const std::string good = csvRow("2026-12-15T10:00:15.707Z");
    // An escape sequence that would clear a terminal, a C1 control in UTF-8, a byte that is no
    // UTF-8, a mark that turns text round; Cyrillic passes as it is.
    const Read result = read(header + "\n"
        + replaced(good, "2026-12-15T10:00:15.707Z", "\x1b[2J\xc2\x9b\xff\xe2\x80\xaeДа") + "\n"
        + good + "\n");
    REQUIRE_EQ(result.skipped.badLines, 1);
    CHECK_EQ(describe(result.skipped.firstProblem),
        "the timestamp '\\x1B[2J\\u{009B}\\xFF\\u{202E}Да' is not a time");
    CHECK_EQ(printableExcerpt(std::string(50, 'a')), std::string(40, 'a') + "...");
    CHECK_EQ(printableExcerpt("\r\n\t\x7f"), "\\x0D\\x0A\\x09\\x7F");
}

TEST_CASE("the reader holds one line at a time")
{
    // A log without end: rows come as soon as they are read, and what has been taken of the
    // stream stays near the reader's buffer, however many rows go by.
    EndlessLog endless;
    std::istream in(&endless);
    LogReader reader(in);
    constexpr long long wanted = 100000;
    long long rows = 0;
    while (rows < wanted && reader.next())
        ++rows;
    CHECK_EQ(rows, wanted);
    const std::size_t rowLength = csvRow("2026-12-15T00:00:00Z").size() + 1;
    CHECK_LT(endless.taken, rowLength * wanted + 2 * (1 << 18) + 100 * rowLength);
}

TEST_CASE("relay flags that change between frames, told with every phase's latest reading")
{
    const auto frameWith
        = [](std::int64_t phase, std::int64_t voltage, std::initializer_list<int> flags) {
              LogFrame frame;
              frame.phase = phase;
              frame.voltage = voltage;
              frame.current = 300 + phase;
              for (int flag : flags)
                  frame.flags[std::size_t(flag)] = true;
              return frame;
          };
    // Flags 0 and 6 set at the start; frames of phases 1, 2, 3 in turn.
    const std::vector<LogFrame> frames = { frameWith(1, 251, { 0, 6 }), frameWith(2, 230, { 0, 6 }),
        frameWith(3, 229, { 6, 15 }), frameWith(1, 231, {}) };
    const struct {
        std::size_t frame;
        int flag;
        FlagChange::Kind kind;
    } expected[] = {
        { 0, 0, FlagChange::alreadySet },
        { 0, 6, FlagChange::alreadySet },
        { 2, 0, FlagChange::cleared },
        { 2, 15, FlagChange::set },
        { 3, 6, FlagChange::cleared },
        { 3, 15, FlagChange::cleared },
    };
    TripDetector detector;
    PhaseReadings readings;
    std::vector<std::pair<std::size_t, FlagChange>> changes;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        readings.update(frames[i]);
        for (const FlagChange &change : detector.next(frames[i])) {
            changes.emplace_back(i, change);
            lines.push_back(eventLine(Format::csv, "t", change, frames[i], readings));
        }
    }
    REQUIRE_EQ(changes.size(), std::size(expected));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        INFO(i);
        CHECK_EQ(changes[i].first, expected[i].frame);
        CHECK_EQ(changes[i].second.flag, expected[i].flag);
        CHECK_EQ(changes[i].second.kind, expected[i].kind);
    }
    // Before phases 2 and 3 sent anything, their columns are empty; then each phase's latest.
    CHECK_EQ(lines[0], "t,Umax-A,already set,251,301,1,251,,,301,,");
    CHECK_EQ(lines[2], "t,Umax-A,cleared,229,303,3,251,230,229,301,302,303");
    CHECK_EQ(lines[4], "t,Перекос- А,cleared,231,301,1,231,230,229,301,302,303");

    CHECK_EQ(eventsCsvHeader(),
        "timestamp,flag,change,voltage_v,current_ma,phase,voltage_v_1,voltage_v_2,voltage_v_3,"
        "current_ma_1,current_ma_2,current_ma_3");
    LogFrame frame = frameWith(2, 251, {});
    frame.current = 309;
    PhaseReadings one;
    one.update(frame);
    CHECK_EQ(
        eventLine(Format::csv, "2026-12-15T13:00:15.707+03:00", { 6, FlagChange::set }, frame, one),
        "2026-12-15T13:00:15.707+03:00,Перекос- А,set,251,309,2,,251,,,309,");
    CHECK_EQ(eventLine(Format::jsonl, "2026-12-15T10:00:15.707Z", { 0, FlagChange::alreadySet },
                 frame, one),
        R"({"timestamp":"2026-12-15T10:00:15.707Z","flag":"Umax-A","change":"already set",)"
        R"("voltage_v":251,"current_ma":309,"phase":2,"voltage_v_1":null,"voltage_v_2":251,)"
        R"("voltage_v_3":null,"current_ma_1":null,"current_ma_2":309,"current_ma_3":null})");
    // A phase word that is none of 1 to 3 is no phase of these; a new run forgets them all.
    one.update(frameWith(7, 100, {}));
    CHECK_EQ(one.latest(2)->voltage, 251);
    one.clear();
    CHECK_FALSE(one.latest(2));
}
