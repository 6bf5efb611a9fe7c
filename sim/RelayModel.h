// SPDX-License-Identifier: MIT
#pragma once

#include "SimFrame.h"

#include <array>
#include <cstdint>
#include <random>

struct RelaySetpoints {
    int umax = 250; // V
    int umin = 190; // V
    int time = 50;
    int imbalance = 10; // V a phase may stray from the mean of the three before it is flagged
};

// A plausible three-phase relay: phase voltages drift slowly around 230 V, and now and then one
// phase sags below Umin, swells above Umax or strays from the others for a few frames. Each
// frame reports one phase, cycling 1, 2, 3, and the flags of all three. The same seed gives the
// same frames.
class RelayModel {
public:
    explicit RelayModel(std::uint32_t seed, RelaySetpoints setpoints = {});

    // Advances the model by one frame and returns that frame.
    SimFrame nextFrame();

    // Takes effect from the next frame.
    void setCalibration(std::uint8_t constant) { m_calibration = constant; }
    std::uint8_t calibration() const { return m_calibration; }

    // Flags for three phase voltages given as raw words. Compared in millivolts, so the flags
    // agree exactly with what the raw words read as.
    static std::uint16_t relayFlags(
        const std::array<std::uint16_t, 3> &voltageRaw, const RelaySetpoints &setpoints);

    static constexpr std::uint8_t initialCalibration = 151;

private:
    enum class Event { none, sag, swell, stray };

    double uniform(double low, double high);
    void stepVoltages();

    std::mt19937 m_random;
    RelaySetpoints m_setpoints;
    std::array<double, 3> m_steady { 230.0, 230.0, 230.0 }; // V, before any event
    std::array<double, 3> m_current { 300.0, 300.0, 300.0 }; // mA
    Event m_event = Event::none;
    int m_eventPhase = 0;
    int m_eventFrames = 0;
    double m_eventVolts = 0.0;
    int m_phase = 0; // 0..2, the phase reported by the next frame
    std::uint8_t m_calibration = initialCalibration;
};
