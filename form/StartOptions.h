// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line both programs take: `relaymon [--port NAME]`. NAME is what "Com1" stands
// for: a COM name such as COM5, or a device path. `relaymon --list-ports` prints the ports
// present instead of opening a window; `--help` prints the usage and `--version` the version.
struct StartOptions {
    std::optional<std::string> port;
    bool listPorts = false;
    bool help = false; // wins over everything else on the line
    bool version = false;
};

// The options, or nothing when the command line is not understood: then `problem` says what was
// wrong, in a few words ("unknown option '--baud'"), for startUsageError.
std::optional<StartOptions> parseStartOptions(
    const std::vector<std::string> &arguments, std::string &problem);

// What --help prints.
std::string startUsage(const std::string &program);
// What a bad command line prints on stderr, one line: the problem and where the usage is, not
// the usage itself. The program then exits with startUsageExitCode.
std::string startUsageError(const std::string &program, const std::string &problem);
constexpr int startUsageExitCode = 2;
