// SPDX-License-Identifier: MIT
#include "FrameRecord.h"

#include <cstdio>
#include <optional>

namespace {

// One value on its way into a line, as fieldsOf hands it to recordLine. The kind matters for JSON
// alone, where text is quoted and a number is not; CSV passes both through csvField.
struct Field {
    enum Kind { text, number };
    Kind kind;
    std::optional<std::string> value; // none: the burst held no frame
};

// The frame's columns, each with the field that fills it.
const struct {
    const char *name;
    std::string StatusFrame::*field;
} frameColumns[] = {
    { "voltage_v", &StatusFrame::voltage },
    { "current_ma", &StatusFrame::current },
    { "phase", &StatusFrame::phase },
    { "umax", &StatusFrame::umax },
    { "umin", &StatusFrame::umin },
    { "time", &StatusFrame::time },
    { "calibration", &StatusFrame::calibration },
    { "voltage_raw", &StatusFrame::voltageRaw },
    { "current_raw", &StatusFrame::currentRaw },
    { "phase_byte", &StatusFrame::phaseByte },
};

// Gives the values in the very order in which recordColumns gives the names, since recordLine
// pairs the two by index. A column added to one must be added to the other at the same place.
std::vector<Field> fieldsOf(const std::string &timestamp, const BurstGate::Burst &burst, bool raw)
{
    std::vector<Field> fields { { Field::text, timestamp } };
    const std::optional<StatusFrame> &frame = burst.status;
    for (const auto &column : frameColumns) {
        // Without a frame the field is still pushed, with no value, so that the later ones keep
        // their index.
        fields.push_back({ Field::number,
            frame ? std::optional<std::string>((*frame).*column.field) : std::nullopt });
    }
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        fields.push_back({ Field::number,
            frame ? std::optional<std::string>(frame->flags[flag] ? "1" : "0") : std::nullopt });
    }
    if (raw)
        fields.push_back({ Field::text, burst.dump });
    return fields;
}

// Number text without the padding: "05" is 5, "00" is 0.
std::string jsonNumber(const std::string &numberText)
{
    // Zeros further on stay: "0100" gives "100". Text of zeros alone, or empty text, has no other
    // character and gives "0".
    const std::size_t first = numberText.find_first_not_of('0');
    return first == std::string::npos ? "0" : numberText.substr(first);
}

} // namespace

// Quoted where the text holds a separator, a quote or a line end (a dump holds commas).
std::string csvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string jsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character below; unsigned it is 195.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c; // UTF-8 passes as it is
        }
    }
    return quoted + '"';
}

std::vector<std::string> recordColumns(bool raw)
{
    std::vector<std::string> columns { "timestamp" };
    for (const auto &column : frameColumns)
        columns.push_back(column.name);
    for (int flag = 0; flag < relayFlagCount; ++flag)
        columns.push_back(relayFlagName(flag));
    if (raw)
        columns.push_back("dump");
    return columns;
}

std::string csvHeader(bool raw)
{
    // While this is empty no comma is due; that works because the first name, timestamp, is not
    // empty.
    std::string line;
    for (const std::string &column : recordColumns(raw))
        line += (line.empty() ? "" : ",") + csvField(column);
    return line;
}

std::string recordLine(
    Format format, const std::string &timestamp, const BurstGate::Burst &burst, bool raw)
{
    const std::vector<std::string> columns = recordColumns(raw);
    const std::vector<Field> fields = fieldsOf(timestamp, burst, raw);
    std::string line = format == Format::jsonl ? "{" : "";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field &field = fields[i];
        if (i > 0)
            line += ',';
        // A CSV row carries no names, so the place alone tells a field's column; a missing value
        // leaves nothing between its commas.
        if (format == Format::csv) {
            line += field.value ? csvField(*field.value) : std::string();
            continue;
        }
        line += jsonString(columns[i]) + ':';
        if (!field.value)
            line += "null";
        else if (field.kind == Field::number)
            line += jsonNumber(*field.value);
        else
            line += jsonString(*field.value);
    }
    return format == Format::jsonl ? line + '}' : line;
}
