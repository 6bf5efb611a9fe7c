// SPDX-License-Identifier: MIT
#pragma once

#include "FrameRecord.h"
#include "ReportTexts.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The command line of relaymon-cli, checked and turned into plain values.

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { help, version, watch, calibrate, ports, events, report };

struct CliOptions {
    Command command = Command::help;
    std::string port = "Com1"; // a name as the window takes it: "Com1", "COM5" or a path
    // watch
    Format format = Format::csv;
    std::optional<std::int64_t> count; // frames
    std::optional<std::chrono::milliseconds> seconds;
    bool raw = false;
    bool reconnect = false; // a device that goes away is waited for, and the watch goes on
    bool bom = false; // csv: the output starts with the UTF-8 byte-order mark, for Excel
    // events: a recorded log to read instead of the port
    std::optional<std::string> from;
    // report: the log, and where the page goes (none: beside the log, as .html; "-": standard
    // output)
    std::string log;
    std::optional<std::string> output;
    std::string title; // empty: the page's own
    std::vector<std::string> notes; // lines under the title, in the order given
    std::optional<Language> language; // none: the user's
    bool utc = false; // time stamps in UTC ("...Z") rather than local time with its offset
    // calibrate
    std::string value; // as typed; checked when the command runs, with the window's rules
    std::chrono::milliseconds timeout { 5000 };
    std::string timeoutText = "5"; // as typed, for the message that names it
};

// The systems whose words the usage speaks: device paths, signals and a POSIX shell's
// quoting; or COM ports, the console's Ctrl-C and Ctrl-Break, cmd and PowerShell.
enum class UsageSystem { posix, windows };
// The usage as --help prints it on that system: the commands are the same, what differs is
// how ports are named, what stops a watch and how a shell takes a hex value.
std::string usageText(UsageSystem system);
// The usage of the system the program runs on.
const std::string &usageText();

// args without the program's name. Throws UsageError.
CliOptions parseCommandLine(const std::vector<std::string> &args);
