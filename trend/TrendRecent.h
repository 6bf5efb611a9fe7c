// SPDX-License-Identifier: MIT
#pragma once

// What both windows feed their trend with, from start to exit, whether the trend is open or
// not: the bursts they show, the calibration bytes the operator writes, and the port's changes.
// It keeps the last minutes (History) and the port's state (PortState); a trend that opens
// draws from it at once (View). The window calls, on its own thread:
//   portChosen      at start and whenever the port is chosen anew (Comm1.DeviceName)
//   portOpened      once the port has opened: "open", or the device back
//   portClosed      once the port has closed by "close", or when the operator ends the wait
//                   for a lost device ("open" pressed, another port chosen)
//   deviceLost      when the device has gone and the window waits for it
//   burstShown      at the end of each tick that shows a burst (after the fields are set)
//   calibrationWritten  when "Запись" has handed the byte to the open port

#include "BurstGate.h"
#include "TrendHistory.h"
#include "TrendState.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace trend {

// An instant on both clocks a trend uses: the wall clock (ms since 1970, UTC) that places frames
// on the time axis as their record rows are placed, and a monotonic clock for the state line's
// times, which must not jump with the wall clock.
struct Instant {
    long long wallMs = 0;
    long long steadyMs = 0;
    static Instant now();
};

long long wallMsOf(std::chrono::system_clock::time_point when);

class Recent {
public:
    explicit Recent(PortState::OffsetAt offsetAt = {});

    void portChosen(const std::string &deviceName);
    void portOpened(const Instant &now);
    void portClosed(const Instant &now);
    void deviceLost(const Instant &now);
    // began: when the burst's first bytes came (the time its record row carries). A burst too
    // short for a frame shows no frame and changes nothing here.
    void burstShown(const BurstGate::Burst &burst, std::chrono::system_clock::time_point began,
        const Instant &now);
    void calibrationWritten(std::uint8_t value, const Instant &now);

    const History &history() const { return m_history; }
    const PortState &port() const { return m_port; }
    StateLine stateLine(const Instant &now) const;
    // See PortState::msUntilChange: when the state line next needs drawing with no event.
    std::optional<long long> msUntilStateChanges(const Instant &now) const;

private:
    History m_history;
    PortState m_port;
};

} // namespace trend
