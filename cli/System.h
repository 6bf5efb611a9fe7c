// SPDX-License-Identifier: MIT
#pragma once

// What the command line needs from the operating system beyond standard C++: stop signals, the
// wall-clock time as text, and whether the device is still there. One file per platform.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// "2026-12-15T07:55:42.123Z": ISO 8601, UTC, milliseconds.
std::string utcTimestamp(std::chrono::system_clock::time_point when);

// Ctrl-C, SIGTERM and SIGHUP. Made before any other thread starts: from then on the signals
// reach only a thread of its own, which calls onStop (once per signal) instead of ending the
// process, so nothing runs inside a signal handler. A write to a closed pipe no longer ends
// the process either: the write fails and the program says so.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    struct Waiter;
    std::unique_ptr<Waiter> m_waiter;
};

// Whether the device that was opened is still there: an unplugged adapter or a closed
// pseudo-terminal takes its device node with it, and a node plugged in again under the same
// name is another device.
class DevicePresence {
public:
    // Notes the device that path names now.
    explicit DevicePresence(const std::string &path);
    bool present() const;

private:
    std::string m_path;
    unsigned long long m_device = 0;
    bool m_known = false;
};
