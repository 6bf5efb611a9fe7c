// SPDX-License-Identifier: MIT
// The calibration text: any text either converts, to the value the rules give, or is refused
// with the one message; and every 32-bit value written in decimal or hex converts back.
#include "Calibration.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

namespace {

// what() is a C string: of a text with a NUL in it, the message holds what comes before.
bool isRefusal(const EConvertError &e, const std::string &text)
{
    const std::string message = "'" + text + "' is not a valid integer value";
    return std::string(e.what()) == message.c_str();
}

// The value, or nothing when the text is refused; a refusal must carry exactly the message.
std::optional<std::int32_t> convert(const std::string &text)
{
    try {
        return strToInt(text);
    } catch (const EConvertError &e) {
        FUZZ_CHECK(isRefusal(e, text));
        return std::nullopt;
    }
}

std::optional<std::uint8_t> byteOf(const std::string &text)
{
    try {
        return calibrationByte(text);
    } catch (const EConvertError &e) {
        FUZZ_CHECK(isRefusal(e, text));
        return std::nullopt;
    }
}

std::string hexText(std::uint32_t pattern, bool upper, int leadingZeros)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, upper ? "%X" : "%x", pattern);
    return std::string(static_cast<std::size_t>(leadingZeros), '0') + digits;
}

// The same rules, written another way: a grammar, then the digits' value by the library.
std::optional<std::int32_t> reference(const std::string &text)
{
    static const std::regex grammar("( *)([+-]?)(?:(\\$|0[xX]|[xX])([0-9a-fA-F]+)|([0-9]+))");
    std::smatch parts;
    if (!std::regex_match(text, parts, grammar))
        return std::nullopt;
    const bool negative = parts[2] == "-";
    const bool hex = parts[3].matched;
    std::string digits = hex ? parts[4].str() : parts[5].str();
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > (hex ? 8u : 10u))
        return std::nullopt;
    const std::uint64_t magnitude = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (!hex && magnitude > (negative ? 2147483648u : 2147483647u))
        return std::nullopt;
    const auto pattern = static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

void checkText(const std::string &text)
{
    const std::optional<std::int32_t> value = convert(text);
    // libstdc++'s regex recurses once per character: long texts would overflow the stack.
    if (text.size() <= 256)
        FUZZ_CHECK(value == reference(text));
    const std::optional<std::uint8_t> byte = byteOf(text);
    FUZZ_CHECK(value.has_value() == byte.has_value());
    if (value)
        FUZZ_CHECK(*byte == (static_cast<std::uint32_t>(*value) & 0xFFu));
}

void checkConverts(const std::string &text, std::int32_t expected)
{
    const std::optional<std::int32_t> value = convert(text);
    if (!value || *value != expected) {
        std::fprintf(stderr, "'%s' should convert to %d\n", text.c_str(), expected);
        FUZZ_CHECK(false);
    }
    const std::optional<std::uint8_t> byte = byteOf(text);
    FUZZ_CHECK(byte && *byte == (static_cast<std::uint32_t>(expected) & 0xFFu));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkText(std::string(reinterpret_cast<const char *>(data), size));

    // A value and the way it is written, from the first five bytes.
    std::uint8_t head[5] {};
    std::memcpy(head, data, size < sizeof head ? size : sizeof head);
    const std::uint32_t pattern = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8
        | std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;
    const auto value = static_cast<std::int32_t>(pattern);
    const std::string spaces(head[4] & 3u, ' ');
    const bool upper = head[4] & 4u;
    const int leadingZeros = (head[4] >> 3) & 3;
    static const char *const hexPrefixes[] = { "$", "0x", "0X", "x", "X" };
    const char *prefix = hexPrefixes[(head[4] >> 5) % 5];

    const std::string decimal = std::to_string(value);
    checkConverts(decimal, value);
    checkConverts(spaces + decimal, value);
    if (value >= 0)
        checkConverts("+" + decimal, value);
    const std::string sign = value < 0 ? "-" : "";
    const std::string magnitude = decimal.substr(sign.size());
    checkConverts(
        sign + std::string(static_cast<std::size_t>(leadingZeros), '0') + magnitude, value);

    // Decimal beyond the signed range is refused. Moved 2^31 away from zero every value lands
    // outside it; 0 and -1 land just outside.
    const std::int64_t beyond
        = value >= 0 ? std::int64_t(value) + 2147483648LL : std::int64_t(value) - 2147483648LL;
    FUZZ_CHECK(!convert(std::to_string(beyond)));

    // Hex is the unsigned 32-bit pattern: "$FFFFFFFF" is -1. A sign applies after the wrap.
    checkConverts("$" + hexText(pattern, true, 0), value);
    checkConverts("0x" + hexText(pattern, false, 0), value);
    const std::string hex = prefix + hexText(pattern, upper, leadingZeros);
    checkConverts(spaces + hex, value);
    checkConverts(spaces + "+" + hex, value);
    checkConverts(spaces + "-" + hex, static_cast<std::int32_t>(0u - pattern));
    return 0;
}
