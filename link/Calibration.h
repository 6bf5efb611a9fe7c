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

// The one-byte calibration message: the low 8 bits of the value, two's complement.
std::uint8_t calibrationByte(const std::string &text);
