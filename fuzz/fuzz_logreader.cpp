// SPDX-License-Identifier: MIT
// The log reader on any text: it returns rows or refuses the log with a line that is in it,
// never crashes, and every row it returns has a time it can write again and a line of its own.
#include "FuzzCheck.h"
#include "LogReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::istringstream in(text);
    try {
        const std::vector<LogRow> rows = readLog(in);
        int last = 0;
        for (const LogRow &row : rows) {
            FUZZ_CHECK(row.line > last && row.line <= lines);
            last = row.line;
            const std::optional<RecordTime> again = parseRecordTime(row.timestamp);
            FUZZ_CHECK(again && again->instant == row.time.instant
                && again->offsetMinutes == row.time.offsetMinutes);
            FUZZ_CHECK(row.time.offsetMinutes > -24 * 60 && row.time.offsetMinutes < 24 * 60);
        }
    } catch (const LogError &error) {
        FUZZ_CHECK(error.line() >= 1 && error.line() <= lines);
        FUZZ_CHECK(error.what()[0] != '\0');
    }
    return 0;
}
