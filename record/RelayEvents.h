// SPDX-License-Identifier: MIT
#pragma once

// Relay events: the relay flags that change from one frame to the next, each told with the
// latest reading of every phase at that moment.

#include "FrameRecord.h"
#include "LogReader.h"

#include <array>
#include <optional>
#include <string>

struct FlagChange {
    // alreadySet: a flag set in the first frame. The relay had tripped before the record began
    // (how long before, the record cannot tell); a technician is asked about it all the same,
    // so it is listed, as set at that frame, under a name of its own. A flag clear in the first
    // frame is no event.
    enum Kind { set, cleared, alreadySet };
    int flag = 0; // 0 to 15, frame order
    Kind kind = set;
};

// "set", "cleared", "already set".
const char *flagChangeName(FlagChange::Kind kind);

// The changes one frame brings, in frame order.
struct FlagChanges {
    std::array<FlagChange, relayFlagCount> changes {};
    int count = 0;
    const FlagChange *begin() const { return changes.data(); }
    const FlagChange *end() const { return changes.data() + count; }
    bool empty() const { return count == 0; }
};

// Compares each frame with the one before it. Rows without a frame are passed over: the frames
// on either side of them are compared.
class TripDetector {
public:
    FlagChanges next(const LogFrame &frame);

private:
    std::optional<std::array<bool, relayFlagCount>> m_last;
};

// The latest voltage and current of each phase of a three-phase relay, by its phase words 1, 2
// and 3: a frame carries one phase's reading, an event is told with all three.
class PhaseReadings {
public:
    struct Reading {
        std::int64_t voltage = 0; // V
        std::int64_t current = 0; // mA
    };
    static constexpr int phases = 3;

    // The frame's own phase takes its reading; a word other than 1 to 3 is no phase of these.
    void update(const LogFrame &frame);
    // Forget them all: a new run of the log, whose readings the old ones say nothing of.
    void clear() { m_latest = {}; }
    // phase: 1 to 3; none before a frame of that phase came.
    const std::optional<Reading> &latest(int phase) const
    {
        return m_latest[std::size_t(phase - 1)];
    }

private:
    std::array<std::optional<Reading>, phases> m_latest {};
};

// A line of relaymon-cli's events: the time as the record has it, the flag's name
// (relayFlagName), the change, the voltage, current and phase of the frame that shows it, then
// the latest voltage of phases 1, 2 and 3 and their latest current (empty, or null, for a phase
// that has sent nothing yet). CSV has a header; JSON lines have the same names as keys, the
// numbers plain. No line end.
std::string eventsCsvHeader();
std::string eventLine(Format format, const std::string &timestamp, const FlagChange &change,
    const LogFrame &frame, const PhaseReadings &readings);
