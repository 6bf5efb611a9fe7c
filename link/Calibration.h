// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text to a 32-bit signed integer: leading spaces (only spaces), at most one sign, then decimal
// digits or hex digits after "$", "x", "X", "0x" or "0X", and nothing after them. Decimal
// must fit the signed range; hex takes at most eight significant digits and wraps to negative
// from 2^31, the sign applied afterwards. Throws EConvertError with
// "'<text>' is not a valid integer value".
std::int32_t strToInt(const std::string &text);

// The one-byte calibration message: the low 8 bits of the value, two's complement. This is
// the window's rule: "Запись" sends 44 for 300.
std::uint8_t calibrationByte(const std::string &text);

// An integer that fits no byte, where only a byte's values are taken.
class ECalibrationRange : public std::runtime_error {
public:
    ECalibrationRange(const std::string &text, std::int64_t value);
    std::int64_t value() const { return m_value; }

private:
    std::int64_t m_value;
};

// The values of one byte, signed or not: -128 (0x80) to 255 (0xFF).
constexpr std::int64_t smallestByteValue = -128;
constexpr std::int64_t largestByteValue = 255;

// The calibration byte where a value that fits no byte is a mistake, not a constant to cut
// down (relaymon-cli's calibrate: a typo must not recalibrate the relay). The text is an
// integer as strToInt takes it, else EConvertError with its message; its value as written,
// before the 32-bit wrap of hex (0xFFFFFFFF is 4294967295, not -1), must lie from -128 to 255,
// else ECalibrationRange. The byte is then that of calibrationByte.
std::uint8_t calibrationByteInRange(const std::string &text);
