// SPDX-License-Identifier: MIT
#include "Calibration.h"

namespace {

// Gives -1 for a character that is no hex digit; writtenInteger turns that into a refusal.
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

// The message quotes the whole text as given, leading spaces included, wherever the parse stopped.
[[noreturn]] void notAnInteger(const std::string &text)
{
    throw EConvertError("'" + text + "' is not a valid integer value");
}

// An integer as written: its sign and its magnitude, before any wrap. Decimal magnitudes stay
// within the 32-bit signed range, hex ones within eight significant digits.
struct WrittenInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;

    std::int64_t value() const
    {
        // The cast cannot overflow: the largest magnitude is eight hex F digits, 4294967295.
        const auto m = static_cast<std::int64_t>(magnitude);
        return negative ? -m : m;
    }
};

WrittenInteger writtenInteger(const std::string &text)
{
    WrittenInteger written;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Only one sign is taken here. In "--5" the second reaches the digit loop and is refused
    // there.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        written.negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    // A lone "0" matches neither prefix form, so it stays a decimal digit.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0'
        && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Without this check "", "-" and "$" would skip the digit loops and convert to 0.
    if (i == text.size())
        notAnInteger(text);

    if (hex) {
        int significant = 0;
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0)
                notAnInteger(text);
            // Leading zeros do not count, so "$000000001" is 1, while the ninth digit of
            // "$100000000" is refused.
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                notAnInteger(text);
            written.magnitude = (written.magnitude << 4) | static_cast<std::uint64_t>(digit);
        }
        return written;
    }

    // The negative side reaches one further: "-2147483648" converts, "2147483648" is refused.
    const std::uint64_t limit = written.negative ? 2147483648u : 2147483647u;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            notAnInteger(text);
        written.magnitude = written.magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit keeps the magnitude within the limit before the next
        // multiplication by ten, so no length of text can overflow the 64 bits.
        if (written.magnitude > limit)
            notAnInteger(text);
    }
    return written;
}

std::string rangeMessage(const std::string &text, std::int64_t value)
{
    // The value is named where the text does not show it plainly (hex, a sign, zeros, spaces).
    const std::string number = std::to_string(value);
    // "300" gives "'300' is outside", "0x12C" gives "'0x12C' is 300, outside".
    const std::string is = text == number ? " is" : " is " + number + ",";
    return "'" + text + "'" + is + " outside " + std::to_string(smallestByteValue) + " to "
        + std::to_string(largestByteValue) + ": the calibration constant is one byte";
}

} // namespace

std::int32_t strToInt(const std::string &text)
{
    // From 2^31 a hex value wraps to negative; the sign is applied to the wrapped value.
    const WrittenInteger written = writtenInteger(text);
    const auto magnitude = static_cast<std::uint32_t>(written.magnitude);
    // Negating in unsigned arithmetic is defined for every pattern: "-2147483648" keeps its value,
    // and "-$FFFFFFFF" becomes 1.
    return static_cast<std::int32_t>(written.negative ? 0u - magnitude : magnitude);
}

std::uint8_t calibrationByte(const std::string &text)
{
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(strToInt(text)) & 0xFFu);
}

ECalibrationRange::ECalibrationRange(const std::string &text, std::int64_t value)
    : std::runtime_error(rangeMessage(text, value))
    , m_value(value)
{
}

std::uint8_t calibrationByteInRange(const std::string &text)
{
    // Text that is no integer throws EConvertError here, before any range is looked at.
    const std::int64_t value = writtenInteger(text).value();
    if (value < smallestByteValue || value > largestByteValue)
        throw ECalibrationRange(text, value);
    // Within the range the low 8 bits are the whole value, though -1 and 255 both give 0xFF.
    return calibrationByte(text);
}
