// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

// A script the simulated device plays instead of its model, one command a line:
//   send HEX...   the bytes, written in one write
//   wait MS       a pause
//   expect HEX    one byte the program must send within expectTimeoutMs
//   unplug MS     the device taken away for MS milliseconds, then plugged in again
// Bytes are one or two hex digits, with or without 0x. A # starts a comment; blank lines are
// skipped.
struct ScriptCommand {
    enum Kind { send, wait, expect, unplug };
    Kind kind = send;
    int line = 0; // in the script, from 1
    std::vector<std::uint8_t> bytes; // send: the bytes; expect: the one byte
    int milliseconds = 0; // wait, unplug
};

class ScriptError : public std::runtime_error {
public:
    ScriptError(int line, const std::string &message)
        : std::runtime_error(message)
        , m_line(line)
    {
    }
    int line() const { return m_line; }

private:
    int m_line;
};

constexpr int expectTimeoutMs = 1000;
constexpr int longestWaitMs = 24 * 60 * 60 * 1000;

// Reads the whole script. Throws ScriptError for the first line that is not a command.
std::vector<ScriptCommand> parseScript(std::istream &in);

// "4F": how bytes are written in scripts and in messages about them.
std::string hexByte(std::uint8_t byte);
