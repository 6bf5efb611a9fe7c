// SPDX-License-Identifier: MIT
#pragma once

// Relay trips: the relay flags that change from one frame to the next.

#include "FrameRecord.h"
#include "LogReader.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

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

// Compares each frame with the one before it. Rows without a frame are passed over: the frames
// on either side of them are compared.
class TripDetector {
public:
    // The flags that frame changes, in frame order.
    std::vector<FlagChange> next(const LogFrame &frame);

private:
    std::optional<std::array<bool, relayFlagCount>> m_last;
};

struct RelayEvent {
    std::size_t row = 0; // its place in the rows
    FlagChange change;
};

// Every change in a log, in order.
std::vector<RelayEvent> relayEvents(const std::vector<LogRow> &rows);

// A line of relaymon-cli's events: the time as the record has it, the flag's name
// (relayFlagName), the change, and the voltage, current and phase of the frame that shows it.
// CSV has a header; JSON lines have the same names as keys, the numbers plain. No line end.
std::string eventsCsvHeader();
std::string eventLine(
    Format format, const std::string &timestamp, const FlagChange &change, const LogFrame &frame);
