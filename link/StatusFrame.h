// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The device's status frame: the first 18 bytes of a burst, words little-endian.
//   0-1 voltage raw, 2-3 current raw, 4-5 phase, 6-7 Umax, 8-9 Umin, 10-11 Time,
//   12-13 unused, 14 phase byte, 15-16 relay flags (bit 0 first), 17 calibration constant.
constexpr int statusFrameSize = 18;

// What the window shows of one frame, as number texts, in the order the fields are written.
struct StatusFrame {
    std::string voltage; // Edit1: volts, raw x 0.549
    std::string current; // Edit2: mA, raw x 23.732
    std::string phase; // Edit3
    std::string umax; // Edit5
    std::string umin; // Edit4
    std::string time; // Edit6
    std::string calibration; // Edit7
    std::string voltageRaw; // Edit8
    std::string currentRaw; // Edit9
    std::string phaseByte; // Edit10
    std::array<bool, 16> flags {}; // CheckBox1..CheckBox16
};

// Decodes the first 18 of length bytes. A burst shorter than a frame decodes nothing: the
// fields keep what they showed rather than mix this burst with bytes of older ones.
std::optional<StatusFrame> decodeStatusFrame(const std::uint8_t *bytes, int length);

// raw x factor/1000, rounded to the nearest integer, an exact half to the even neighbour.
// Integer arithmetic throughout: a floating-point product lands on the wrong side of a half
// for some raw values.
std::uint32_t scaleThousandths(std::uint16_t raw, std::uint32_t factorThousandths);

constexpr std::uint32_t voltageFactor = 549; // 0.549 V per unit
constexpr std::uint32_t currentFactor = 23732; // 23.732 mA per unit

// The sixteen relay flags in frame order (bit 0 of byte 15 first), under the captions of their
// check boxes. Seven boxes share the caption "CheckBox1".
constexpr int relayFlagCount = 16;
inline constexpr const char *relayFlagCaptions[relayFlagCount] = { "Umax-A", "Umax-B", "Umax-C",
    "Umin-A", "Umin-B", "Umin-C", "Перекос- А", "Перекос- B", "Перекос- C", "CheckBox1",
    "CheckBox1", "CheckBox1", "CheckBox1", "CheckBox1", "CheckBox1", "CheckBox1" };

// A name for flag index (0 to 15) that no other flag shares, for logs and columns: its caption,
// or "flagN" (N counted from 1) where several boxes carry the same caption.
std::string relayFlagName(int index);
