// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <vector>

constexpr int exitOk = 0;
constexpr int exitFailure = 1; // the port failed, or the calibration was not confirmed
constexpr int exitUsage = 2; // bad usage, or a calibration value that is not an integer

// relaymon-cli with these arguments (without the program's name, in UTF-8); returns the exit
// status. Everything it prints goes through writeText or LineOutput, so a Windows console
// shows it as characters. Call it before any other thread starts: it takes the stop signals
// for itself.
int runCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err);
