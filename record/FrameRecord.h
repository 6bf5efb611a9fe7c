// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"

#include <string>
#include <vector>

enum class Format { csv, jsonl };

// What a CSV file may start with so that a spreadsheet (Excel) takes it for UTF-8.
inline constexpr const char utf8ByteOrderMark[] = "\xEF\xBB\xBF";

// One line of a record for one burst, as CSV or as a JSON object. The values are those
// the window shows: numbers as number text ("05") in CSV; JSON, which allows no leading
// zeros, has them as plain numbers (5). A burst too short for a frame has its frame columns
// empty (CSV) or null (JSON).

// The column names, in order: timestamp, the frame's fields, the sixteen flags, and with raw
// the byte dump.
std::vector<std::string> recordColumns(bool raw);

// The header line of CSV; JSON lines have none. No line end.
std::string csvHeader(bool raw);

// timestamp as localTimestamp or utcTimestamp gives it. No line end.
std::string recordLine(
    Format format, const std::string &timestamp, const BurstGate::Burst &burst, bool raw);

// A CSV field: quoted where the text holds a separator, a quote or a line end.
std::string csvField(const std::string &text);
// A JSON string in quotes, with what JSON must escape escaped; UTF-8 passes as it is.
std::string jsonString(const std::string &text);
