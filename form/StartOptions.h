// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line both programs take: `relaymon [--port NAME]`. NAME is what "Com1" stands
// for: a COM name such as COM5, or a device path. `relaymon --list-ports` prints the ports
// present instead of opening a window.
struct StartOptions {
    std::optional<std::string> port;
    bool listPorts = false;
};

// The options, or nothing when the command line is not understood (then print startUsage).
std::optional<StartOptions> parseStartOptions(const std::vector<std::string> &arguments);

// What a bad command line prints on stderr before the program exits with startUsageExitCode.
std::string startUsage(const std::string &program);
constexpr int startUsageExitCode = 2;
