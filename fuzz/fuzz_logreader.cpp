// SPDX-License-Identifier: MIT
// The log reader, row by row, on any text, and the report made of what it read: the reader
// returns rows or refuses the log with a line that is in it, never crashes; every row has a
// line of its own, later than the one before, and a time it can write again; what it leaves
// out is counted within the log's lines, a cut-off line only as the last one; no message it
// gives, and nothing on the page, carries a control character of the log.
#include "FuzzCheck.h"
#include "LogReader.h"
#include "Report.h"
#include "Utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

// Well-formed UTF-8 without controls (but the line ends and tabs a page may hold) and without
// the marks that turn text round.
bool plainText(const std::string &text, bool lineEnds)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8::sequenceLength(text, at);
        if (length == 0)
            return false;
        const char32_t code = utf8::codePoint(text, at, length);
        if (utf8::turnsText(code))
            return false;
        if (utf8::isControl(code) && !(lineEnds && (code == '\n' || code == '\t')))
            return false;
        at += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::int64_t lines = std::count(text.begin(), text.end(), '\n') + 1;
    std::istringstream in(text);
    try {
        LogReader reader(in);
        // A small grid: the same code, without a month's columns to clear for each input.
        RecordSummarizer summarizer(64);
        std::int64_t last = 0;
        std::int64_t rows = 0;
        while (const LogRow *row = reader.next()) {
            FUZZ_CHECK(row->line > last && row->line <= lines);
            last = row->line;
            const std::optional<RecordTime> again = parseRecordTime(row->timestamp);
            FUZZ_CHECK(again && again->instant == row->time.instant
                && again->offsetMinutes == row->time.offsetMinutes);
            FUZZ_CHECK(row->time.offsetMinutes > -24 * 60 && row->time.offsetMinutes < 24 * 60);
            FUZZ_CHECK(row->run >= 0 && row->run < reader.runs());
            summarizer.add(*row);
            ++rows;
        }
        const LogSkipped &skipped = reader.skipped();
        FUZZ_CHECK(rows > 0 || !skipped.any()); // else it is refused
        FUZZ_CHECK(rows + skipped.badLines + (skipped.cutOffLine > 0 ? 1 : 0) <= lines);
        if (skipped.badLines > 0) {
            FUZZ_CHECK(skipped.firstBadLine >= 1 && skipped.firstBadLine <= lines);
            FUZZ_CHECK(plainText(describe(skipped.firstProblem), false));
        }
        if (skipped.cutOffLine > 0) {
            FUZZ_CHECK(skipped.cutOffLine == lines && text.back() != '\n');
            FUZZ_CHECK(plainText(describe(skipped.cutOffProblem), false));
        }
        if (rows == 0)
            return 0;
        const RecordSummary summary = summarizer.finish(skipped, reader.runs());
        for (Language language : { Language::en, Language::ru }) {
            ReportOptions options;
            options.logName = "fuzz.csv";
            options.language = language;
            const std::string page = htmlReport(summary, options);
            FUZZ_CHECK(plainText(page, true));
            FUZZ_CHECK(page.find("<script") == std::string::npos);
        }
    } catch (const LogError &error) {
        FUZZ_CHECK(error.line() >= 1 && error.line() <= lines);
        FUZZ_CHECK(error.what()[0] != '\0');
        FUZZ_CHECK(plainText(error.what(), false));
    }
    return 0;
}
