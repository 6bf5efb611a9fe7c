// SPDX-License-Identifier: MIT
#include "Calibration.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void notAnInteger(const std::string &text)
{
    throw EConvertError("'" + text + "' is not a valid integer value");
}

} // namespace

std::int32_t strToInt(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0'
        && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size())
        notAnInteger(text);

    if (hex) {
        std::uint32_t value = 0;
        int significant = 0;
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0)
                notAnInteger(text);
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                notAnInteger(text);
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        // From 2^31 the value wraps to negative; the sign is applied to the wrapped value.
        return static_cast<std::int32_t>(negative ? 0u - value : value);
    }

    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            notAnInteger(text);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit)
            notAnInteger(text);
    }
    const auto magnitude = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

std::uint8_t calibrationByte(const std::string &text)
{
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(strToInt(text)) & 0xFFu);
}
