// SPDX-License-Identifier: MIT
// Records read back: what the record's own writer wrote comes back as the same values, in both
// formats and with the dump; times with Z or an offset; each malformed log named by its line.
#include "doctest.h"

#include "FrameRecord.h"
#include "LogReader.h"
#include "RelayEvents.h"

#include <sstream>

namespace {

// A frame of 18 bytes: voltage raw 457 (251 V), current raw 13 (309 mA), phase 2, Umax 250,
// Umin 190, Time 50, phase byte 2, the given flag bytes, calibration 151.
BurstGate::Burst burstWith(std::uint8_t flags15, std::uint8_t flags16, int length = 18)
{
    const std::uint8_t bytes[18] = { 0xC9, 0x01, 0x0D, 0x00, 0x02, 0x00, 0xFA, 0x00, 0xBE, 0x00,
        0x32, 0x00, 0x00, 0x00, 0x02, flags15, flags16, 0x97 };
    return { byteDump(bytes, length), decodeStatusFrame(bytes, length) };
}

std::vector<LogRow> read(const std::string &text)
{
    std::istringstream in(text);
    return readLog(in);
}

long long msOf(const RecordTime &time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.instant.time_since_epoch())
        .count();
}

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
        INFO(row.name);
        std::string log = row.format == Format::csv ? csvHeader(row.raw) + "\r\n" : "";
        log += recordLine(row.format, "2026-12-15T10:00:15.707Z", burstWith(0x41, 0x80), row.raw)
            + "\n";
        if (row.raw)
            log += recordLine(
                       row.format, "2026-12-15T13:00:15.807+03:00", burstWith(0, 0, 5), row.raw)
                + "\n";
        const std::vector<LogRow> logRows = read(log);
        REQUIRE_EQ(logRows.size(), row.raw ? 2u : 1u);
        const LogRow &first = logRows[0];
        CHECK_EQ(first.line, row.format == Format::csv ? 2 : 1);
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

TEST_CASE("a log that is not a record is refused, naming its line")
{
    const std::string header = csvHeader(false);
    const std::string good
        = recordLine(Format::csv, "2026-12-15T10:00:15.707Z", burstWith(0, 0), false);
    const std::string goodJson
        = recordLine(Format::jsonl, "2026-12-15T10:00:15.707Z", burstWith(0, 0), false);
    const auto replaced = [](std::string line, const std::string &from, const std::string &to) {
        return line.replace(line.find(from), from.size(), to);
    };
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
        { "a column twice", header + ",umax\n", 1, "the header has the column umax twice" },
        { "a row cut short", header + "\n" + good + "\n" + good.substr(0, 30) + "\n", 3,
            "3 fields where the header has 27" },
        { "a bad time", header + "\n" + replaced(good, "T10", "X10") + "\n", 2,
            "the timestamp '2026-12-15X10:00:15.707Z' is not a time" },
        { "a word that is no number", header + "\n" + replaced(good, ",251,", ",2x1,") + "\n", 2,
            "voltage_v is not a whole number: '2x1'" },
        { "a flag that is not 0 or 1", header + "\n" + good.substr(0, good.size() - 1) + "2\n", 2,
            "flag16 is not 0 or 1: '2'" },
        { "half a frame", header + "\n" + replaced(good, ",250,", ",,") + "\n", 2,
            "the frame is incomplete: umax is empty" },
        { "an open quote", header + "\n\"2026" + good.substr(4) + "\n", 2,
            "a quoted field is not closed" },
        { "JSON cut short", goodJson + "\n" + goodJson.substr(0, 30) + "\n", 2,
            "a JSON string is not closed" },
        { "JSON without a key", replaced(goodJson, "\"umin\":190,", "") + "\n", 1,
            "no umin in the object" },
        { "JSON with a string for a number", replaced(goodJson, ":250", ":\"250\"") + "\n", 1,
            "umax is a string, not a number" },
        { "JSON with a nested value", replaced(goodJson, ":250", ":[250]") + "\n", 1,
            "the value of umax is not a string, number or null" },
        { "JSON with a negative number", replaced(goodJson, ":250", ":-250") + "\n", 1,
            "umax is not a whole number: '-250'" },
        { "JSON then more", goodJson + " x\n", 1, "more after the JSON object" },
        { "JSON then CSV", goodJson + "\n" + good + "\n", 2, "not a JSON object" },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        std::istringstream in(row.log);
        try {
            readLog(in);
            FAIL("read without complaint");
        } catch (const LogError &error) {
            CHECK_EQ(error.line(), row.line);
            CHECK_EQ(std::string(error.what()), row.message);
        }
    }
}

TEST_CASE("what a record may carry around its rows")
{
    const std::string good
        = recordLine(Format::csv, "2026-12-15T10:00:15.707Z", burstWith(0, 0), false);
    // A byte order mark (a log for a Windows spreadsheet), blank lines, and columns in another
    // order with one unknown (a spreadsheet that saved it again).
    const std::vector<LogRow> bom
        = read("\xEF\xBB\xBF" + csvHeader(false) + "\n\n" + good + "\n\n");
    REQUIRE_EQ(bom.size(), 1u);
    CHECK_EQ(bom[0].line, 3);

    std::string header = csvHeader(false);
    header = "note," + header;
    const std::vector<LogRow> extra = read(header + "\n\"a, b\"," + good);
    REQUIRE_EQ(extra.size(), 1u);
    CHECK_EQ(extra[0].timestamp, "2026-12-15T10:00:15.707Z");
    CHECK_EQ(extra[0].frame->voltage, 251);

    // JSON with its keys in another order, spaces, escapes, and true for no key it needs.
    const std::string json
        = recordLine(Format::jsonl, "2026-12-15T10:00:15.707Z", burstWith(0, 0), false);
    const std::vector<LogRow> shuffled = read("{ \"x\" : true , \"\\u0074imestamp\": "
                                              "\"2026-12-15T10:00:15.707Z\","
        + json.substr(json.find("\"voltage_v\"")) + "\n");
    REQUIRE_EQ(shuffled.size(), 1u);
    CHECK_EQ(shuffled[0].frame->umax, 250);
}

TEST_CASE("relay flags that change between frames")
{
    const auto rowWith = [](std::initializer_list<int> flags) {
        LogRow row;
        row.frame = LogFrame {};
        for (int flag : flags)
            row.frame->flags[std::size_t(flag)] = true;
        return row;
    };
    // Flags 0 and 6 set at the start; a row without a frame in between is passed over.
    const std::vector<LogRow> rows
        = { rowWith({ 0, 6 }), rowWith({ 0, 6 }), LogRow {}, rowWith({ 6, 15 }), rowWith({}) };
    const std::vector<RelayEvent> events = relayEvents(rows);
    const struct {
        std::size_t row;
        int flag;
        FlagChange::Kind kind;
    } expected[] = {
        { 0, 0, FlagChange::alreadySet },
        { 0, 6, FlagChange::alreadySet },
        { 3, 0, FlagChange::cleared },
        { 3, 15, FlagChange::set },
        { 4, 6, FlagChange::cleared },
        { 4, 15, FlagChange::cleared },
    };
    REQUIRE_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        INFO(i);
        CHECK_EQ(events[i].row, expected[i].row);
        CHECK_EQ(events[i].change.flag, expected[i].flag);
        CHECK_EQ(events[i].change.kind, expected[i].kind);
    }

    LogFrame frame;
    frame.voltage = 251;
    frame.current = 309;
    frame.phase = 2;
    CHECK_EQ(eventLine(Format::csv, "2026-12-15T13:00:15.707+03:00", { 6, FlagChange::set }, frame),
        "2026-12-15T13:00:15.707+03:00,Перекос- А,set,251,309,2");
    CHECK_EQ(
        eventLine(Format::jsonl, "2026-12-15T10:00:15.707Z", { 0, FlagChange::alreadySet }, frame),
        R"({"timestamp":"2026-12-15T10:00:15.707Z","flag":"Umax-A","change":"already set",)"
        R"("voltage_v":251,"current_ma":309,"phase":2})");
}
