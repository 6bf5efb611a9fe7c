// SPDX-License-Identifier: MIT
#include "RelayModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Models three phases as random walks of volts and milliamps, lays at most one event at a time
// over one phase, and encodes the result as frames. nextFrame() first steps the walks, then turns
// all three voltages into raw words, takes the flags from those same words and reports the phase
// whose turn it is. All randomness comes from one generator, so adding, dropping or reordering
// uniform() calls changes the frames a seed gives.
constexpr std::int64_t millivoltsPerUnit = 549; // 0.549 V
// Must stay equal to millivoltsPerUnit / 1000, or the flags would no longer match the voltage
// sent.
constexpr double voltsPerUnit = 0.549;
constexpr double milliampsPerUnit = 23.732;
constexpr double nominalVolts = 230.0;
constexpr double nominalMilliamps = 300.0;
constexpr double eventChance = 1.0 / 40.0; // per frame, while no event runs

// Rounds to the nearest unit: 230 V / 0.549 is 418.9, so 419, which reads back as 230.031 V. The
// clamp keeps the cast within 16 bits.
std::uint16_t rawOf(double value, double perUnit)
{
    const double raw = std::round(value / perUnit);
    return static_cast<std::uint16_t>(std::clamp(raw, 0.0, 65535.0));
}

} // namespace

RelayModel::RelayModel(std::uint32_t seed, RelaySetpoints setpoints)
    : m_random(seed)
    , m_setpoints(setpoints)
{
}

// Taken straight from the generator's 32-bit output rather than from a standard distribution,
// whose results differ between standard libraries: a seed gives the same frames everywhere.
double RelayModel::uniform(double low, double high)
{
    const double unit = static_cast<double>(m_random()) / 4294967296.0;
    return low + (high - low) * unit;
}

void RelayModel::stepVoltages()
{
    for (int p = 0; p < 3; ++p) {
        // A slow random walk pulled back towards nominal.
        m_steady[p] += (nominalVolts - m_steady[p]) * 0.05 + uniform(-0.8, 0.8);
        m_current[p] += (nominalMilliamps - m_current[p]) * 0.05 + uniform(-8.0, 8.0);
    }

    // Counted down before the draw below, so an event set to 6 shows in exactly 6 frames, and
    // another may start in the very frame that ends it.
    if (m_event != Event::none && --m_eventFrames <= 0)
        m_event = Event::none;
    if (m_event == Event::none && uniform(0.0, 1.0) < eventChance) {
        m_eventPhase = static_cast<int>(uniform(0.0, 3.0)) % 3;
        m_eventFrames = 6 + static_cast<int>(uniform(0.0, 15.0));
        const double kind = uniform(0.0, 3.0);
        if (kind < 1.0) {
            m_event = Event::sag;
            // The 5 V margin outlasts the 1 V noise added in nextFrame(), so with the default Umin
            // of 190 the phase stays below 186 V.
            m_eventVolts = uniform(150.0, m_setpoints.umin - 5.0);
        } else if (kind < 2.0) {
            m_event = Event::swell;
            m_eventVolts = uniform(m_setpoints.umax + 5.0, 275.0);
        } else {
            // Off the others, yet inside the setpoints.
            m_event = Event::stray;
            // The mean includes the straying phase: 18 V off two equal phases is only 12 V off the
            // mean.
            const double offset = uniform(15.0, 19.0);
            m_eventVolts = nominalVolts + (uniform(0.0, 1.0) < 0.5 ? -offset : offset);
        }
    }
}

SimFrame RelayModel::nextFrame()
{
    stepVoltages();

    std::array<std::uint16_t, 3> voltageRaw {};
    for (int p = 0; p < 3; ++p) {
        double volts = m_steady[p];
        // Replaces the reading only; m_steady walks on underneath and shows again when the event
        // ends.
        if (m_event != Event::none && p == m_eventPhase)
            volts = m_eventVolts + uniform(-1.0, 1.0);
        voltageRaw[p] = rawOf(volts, voltsPerUnit);
    }

    SimFrameFields fields;
    fields.voltageRaw = voltageRaw[m_phase];
    fields.currentRaw = rawOf(m_current[m_phase], milliampsPerUnit);
    fields.phase = static_cast<std::uint16_t>(m_phase + 1);
    fields.phaseByte = static_cast<std::uint8_t>(m_phase + 1);
    fields.umax = static_cast<std::uint16_t>(m_setpoints.umax);
    fields.umin = static_cast<std::uint16_t>(m_setpoints.umin);
    fields.time = static_cast<std::uint16_t>(m_setpoints.time);
    fields.flags = relayFlags(voltageRaw, m_setpoints);
    fields.calibration = m_calibration;

    m_phase = (m_phase + 1) % 3;
    return encodeSimFrame(fields);
}

std::uint16_t RelayModel::relayFlags(
    const std::array<std::uint16_t, 3> &voltageRaw, const RelaySetpoints &setpoints)
{
    static constexpr std::uint16_t umaxFlag[3] = { flagUmaxA, flagUmaxB, flagUmaxC };
    static constexpr std::uint16_t uminFlag[3] = { flagUminA, flagUminB, flagUminC };
    static constexpr std::uint16_t imbalanceFlag[3]
        = { flagImbalanceA, flagImbalanceB, flagImbalanceC };

    std::array<std::int64_t, 3> millivolts {};
    std::int64_t sum = 0;
    for (int p = 0; p < 3; ++p) {
        millivolts[p] = voltageRaw[p] * millivoltsPerUnit;
        sum += millivolts[p];
    }
    std::uint16_t flags = 0;
    for (int p = 0; p < 3; ++p) {
        // Strict, so a voltage equal to a setpoint raises nothing. At Umax 250, raw 455 (249795
        // mV) passes and 456 (250344 mV) is flagged.
        if (millivolts[p] > std::int64_t(setpoints.umax) * 1000)
            flags |= umaxFlag[p];
        if (millivolts[p] < std::int64_t(setpoints.umin) * 1000)
            flags |= uminFlag[p];
        // |v - mean| > threshold, kept in whole millivolts by scaling by three.
        const std::int64_t deviation = 3 * millivolts[p] - sum;
        // Raw 419, 419 and 386 at the default 10 V: the third gives 36234, over 30000, and is
        // flagged; the others give 18117.
        if (std::abs(deviation) > 3 * std::int64_t(setpoints.imbalance) * 1000)
            flags |= imbalanceFlag[p];
    }
    return flags;
}
