// SPDX-License-Identifier: MIT
#include "RelayEvents.h"

namespace {

// The columns after the first six, in order: the voltage of each phase, then the current of each.
std::string phaseColumn(bool voltage, int phase)
{
    // The CSV header and the JSON keys both take their names from here, so they agree: voltage and
    // phase 2 give "voltage_v_2".
    return (voltage ? "voltage_v_" : "current_ma_") + std::to_string(phase);
}

} // namespace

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

FlagChanges TripDetector::next(const LogFrame &frame)
{
    // Each flag adds at most one change, so count cannot run past the array, which has one place
    // for each flag.
    FlagChanges changes;
    for (int flag = 0; flag < relayFlagCount; ++flag) {
        const bool now = frame.flags[std::size_t(flag)];
        if (!m_last) {
            if (now)
                changes.changes[std::size_t(changes.count++)] = { flag, FlagChange::alreadySet };
        } else if (now != (*m_last)[std::size_t(flag)]) {
            changes.changes[std::size_t(changes.count++)]
                = { flag, now ? FlagChange::set : FlagChange::cleared };
        }
    }
    // Stored even when nothing changed, so that the first frame is the only one reported as
    // alreadySet.
    m_last = frame.flags;
    return changes;
}

void PhaseReadings::update(const LogFrame &frame)
{
    // Phase 2 lands at index 1. The range check also guards the array, as the word comes straight
    // from the frame.
    if (frame.phase >= 1 && frame.phase <= phases)
        m_latest[std::size_t(frame.phase - 1)] = Reading { frame.voltage, frame.current };
}

std::string eventsCsvHeader()
{
    std::string header = "timestamp,flag,change,voltage_v,current_ma,phase";
    // Voltages come first and currents after; eventLine loops in the same order, and the two must
    // be changed together.
    for (bool voltage : { true, false }) {
        for (int phase = 1; phase <= PhaseReadings::phases; ++phase)
            header += ',' + phaseColumn(voltage, phase);
    }
    return header;
}

std::string eventLine(Format format, const std::string &timestamp, const FlagChange &change,
    const LogFrame &frame, const PhaseReadings &readings)
{
    const std::string flag = relayFlagName(change.flag);
    const std::string kind = flagChangeName(change.kind);
    const std::string voltage = std::to_string(frame.voltage);
    const std::string current = std::to_string(frame.current);
    const std::string phase = std::to_string(frame.phase);
    const bool csv = format == Format::csv;
    // kind goes into the CSV as it is, since the change names hold no comma or quote. The JSON
    // object stays open here for the phase readings and is closed at the return.
    std::string line = csv ? csvField(timestamp) + ',' + csvField(flag) + ',' + kind + ',' + voltage
            + ',' + current + ',' + phase
                           : "{\"timestamp\":" + jsonString(timestamp)
            + ",\"flag\":" + jsonString(flag) + ",\"change\":" + jsonString(kind)
            + ",\"voltage_v\":" + voltage + ",\"current_ma\":" + current + ",\"phase\":" + phase;
    for (bool isVoltage : { true, false }) {
        for (int p = 1; p <= PhaseReadings::phases; ++p) {
            const std::optional<PhaseReadings::Reading> &reading = readings.latest(p);
            // The separators are written even without a reading, so columns stay aligned: with
            // only phase 1 known, at 230 V and 1500 mA, the CSV line ends in ",230,,,1500,,".
            const std::string value = !reading ? std::string(csv ? "" : "null")
                : isVoltage                    ? std::to_string(reading->voltage)
                                               : std::to_string(reading->current);
            line += csv ? ',' + value : ",\"" + phaseColumn(isVoltage, p) + "\":" + value;
        }
    }
    return csv ? line : line + '}';
}
