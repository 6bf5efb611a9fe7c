// SPDX-License-Identifier: MIT
#include "RelayEvents.h"

const char *flagChangeName(FlagChange::Kind kind)
{
    switch (kind) {
    case FlagChange::set:
        return "set";
    case FlagChange::cleared:
        return "cleared";
    case FlagChange::alreadySet:
        return "already set";
    }
    return "";
}

std::vector<FlagChange> TripDetector::next(const LogFrame &frame)
{
    std::vector<FlagChange> changes;
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        const bool now = frame.flags[std::size_t(flag)];
        if (!m_last) {
            if (now)
                changes.push_back({ flag, FlagChange::alreadySet });
        } else if (now != (*m_last)[std::size_t(flag)]) {
            changes.push_back({ flag, now ? FlagChange::set : FlagChange::cleared });
        }
    }
    m_last = frame.flags;
    return changes;
}

std::vector<RelayEvent> relayEvents(const std::vector<LogRow> &rows)
{
    std::vector<RelayEvent> events;
    TripDetector detector;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (!rows[row].frame)
            continue;
        for (const FlagChange &change : detector.next(*rows[row].frame))
            events.push_back({ row, change });
    }
    return events;
}

std::string eventsCsvHeader()
{
    return "timestamp,flag,change,voltage_v,current_ma,phase";
}

std::string eventLine(
    Format format, const std::string &timestamp, const FlagChange &change, const LogFrame &frame)
{
    const std::string flag = relayFlagName(change.flag);
    const std::string kind = flagChangeName(change.kind);
    const std::string voltage = std::to_string(frame.voltage);
    const std::string current = std::to_string(frame.current);
    const std::string phase = std::to_string(frame.phase);
    if (format == Format::csv)
        return csvField(timestamp) + ',' + csvField(flag) + ',' + kind + ',' + voltage + ','
            + current + ',' + phase;
    return "{\"timestamp\":" + jsonString(timestamp) + ",\"flag\":" + jsonString(flag)
        + ",\"change\":" + jsonString(kind) + ",\"voltage_v\":" + voltage
        + ",\"current_ma\":" + current + ",\"phase\":" + phase + '}';
}
