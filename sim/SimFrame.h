// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>

// The status frame the relay sends: 18 bytes, 16-bit words little-endian.
//   0-1 voltage raw (0.549 V per unit), 2-3 current raw (23.732 mA per unit), 4-5 phase,
//   6-7 Umax, 8-9 Umin, 10-11 Time, 12-13 unused (0), 14 phase byte, 15-16 relay flags,
//   17 calibration constant.
constexpr int simFrameSize = 18;
using SimFrame = std::array<std::uint8_t, simFrameSize>;

// Relay flags as one 16-bit set: the low byte goes to byte 15, the high byte to byte 16.
enum RelayFlag : std::uint16_t {
    flagUmaxA = 1u << 0,
    flagUmaxB = 1u << 1,
    flagUmaxC = 1u << 2,
    flagUminA = 1u << 3,
    flagUminB = 1u << 4,
    flagUminC = 1u << 5,
    flagImbalanceA = 1u << 6,
    flagImbalanceB = 1u << 7,
    flagImbalanceC = 1u << 8,
};

struct SimFrameFields {
    std::uint16_t voltageRaw = 0;
    std::uint16_t currentRaw = 0;
    std::uint16_t phase = 1;
    std::uint16_t umax = 0;
    std::uint16_t umin = 0;
    std::uint16_t time = 0;
    std::uint8_t phaseByte = 1;
    std::uint16_t flags = 0;
    std::uint8_t calibration = 0;
};

SimFrame encodeSimFrame(const SimFrameFields &fields);
