// SPDX-License-Identifier: MIT
#pragma once

#include "TComm.h"

#include <chrono>
#include <string>

// What relaymon-cli says about a port in its own words: the port as it was named and the device
// it stands for, and why it could not be opened. (The window keeps its own texts for the same
// failures, "Error accessing specified device (Error: 16) " and the like.)

// The port as the user named it, with the device it stands for when that says more:
// "/dev/ttyUSB0", "Com1 (/dev/ttyS0)", "COM5" (on Windows, for \\.\COM5).
std::string portLabel(const std::string &name, const std::string &devicePath);

// One line, without its line end: "relaymon-cli: cannot open /dev/ttyUSB0: it is in use by
// process 4242 (minicom) (Error: 16)". The cause is told from the code and from what the system
// shows of the device now (its group and mode, who holds it), without opening it.
std::string openFailureText(
    const std::string &name, const std::string &devicePath, const ECommError &failure);

// How long an open port may stay silent before relaymon-cli says so, once.
constexpr std::chrono::seconds silenceNoteAfter { 5 };
// "relaymon-cli: nothing has come from /dev/ttyUSB0 for 5 s: is the relay connected and
// powered?"
std::string silenceNoteText(const std::string &name, const std::string &devicePath);

// What the system of the program says of a failure to open the device, with the code
// "Error accessing specified device" carries: the cause in words. One function per platform.
std::string accessFailureCause(const std::string &devicePath, int code);
// The system's own text for an error code.
std::string systemErrorText(int code);
