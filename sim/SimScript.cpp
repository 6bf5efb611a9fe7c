// SPDX-License-Identifier: MIT
#include "SimScript.h"

#include <cstdio>
#include <sstream>

namespace {

// Turns script text into a list of checked commands, or throws ScriptError at the first bad line,
// so a caller never gets half a script. parseScript() cuts each line into words and lets the first
// decide how the rest are read, as bytes or as a time. The digit parsers only return failure; the
// code that knows the line number throws.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseHexByte(const std::string &word, std::uint8_t &byte)
{
    std::string digits = word;
    // Only a prefix with something after it is cut: 0xA becomes A, while a bare 0x stays and fails
    // on its x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    // Two digits at most keep the value within a byte: FF is 15 * 16 + 15 = 255.
    if (digits.empty() || digits.size() > 2)
        return false;
    int value = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return false;
        value = value * 16 + digit;
    }
    byte = static_cast<std::uint8_t>(value);
    return true;
}

bool parseMilliseconds(const std::string &word, int &milliseconds)
{
    // Nine digits fit even a 32-bit long, so the sum below cannot overflow before the limit is
    // checked.
    if (word.empty() || word.size() > 9)
        return false;
    long value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > longestWaitMs)
        return false;
    milliseconds = static_cast<int>(value);
    return true;
}

std::vector<std::uint8_t> parseBytes(int line, const std::vector<std::string> &words)
{
    std::vector<std::uint8_t> bytes;
    // Starts at 1 because words[0] is the command's name. With no further words the result is
    // empty, and the callers check the count.
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::uint8_t byte = 0;
        if (!parseHexByte(words[i], byte))
            throw ScriptError(line, "'" + words[i] + "' is not a hex byte (00 to FF)");
        bytes.push_back(byte);
    }
    return bytes;
}

} // namespace

std::vector<ScriptCommand> parseScript(std::istream &in)
{
    std::vector<ScriptCommand> commands;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        // Cuts at a # even inside a word: "send 4F#x" still sends 4F.
        const std::size_t comment = text.find('#');
        if (comment != std::string::npos)
            text.erase(comment);
        std::istringstream split(text);
        std::vector<std::string> words;
        for (std::string word; split >> word;)
            words.push_back(word);
        // Skipped only after the line was counted, so error messages keep the script's own
        // numbering.
        if (words.empty())
            continue;

        ScriptCommand command;
        command.line = line;
        const std::string &name = words[0];
        if (name == "send") {
            command.kind = ScriptCommand::send;
            command.bytes = parseBytes(line, words);
            if (command.bytes.empty())
                throw ScriptError(line, "send needs at least one hex byte");
        } else if (name == "expect") {
            command.kind = ScriptCommand::expect;
            command.bytes = parseBytes(line, words);
            if (command.bytes.size() != 1)
                throw ScriptError(line, "expect takes exactly one hex byte");
        } else if (name == "wait" || name == "unplug") {
            command.kind = name == "wait" ? ScriptCommand::wait : ScriptCommand::unplug;
            // The count is tested first, so words[1] exists when it is parsed.
            if (words.size() != 2 || !parseMilliseconds(words[1], command.milliseconds))
                throw ScriptError(line,
                    name + " takes one time in milliseconds (0 to " + std::to_string(longestWaitMs)
                        + ")");
        } else {
            throw ScriptError(
                line, "unknown command '" + name + "' (send, wait, expect or unplug)");
        }
        commands.push_back(std::move(command));
    }
    // getline() ends the loop on a read error as on the end of the input; without this test a
    // script cut short would pass as whole.
    if (in.bad())
        throw ScriptError(line + 1, "cannot read the script");
    return commands;
}

std::string hexByte(std::uint8_t byte)
{
    // Two digits and the terminating null.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}
