// SPDX-License-Identifier: MIT
// The calibration text: which texts are integers, their values and the byte that is sent; and
// relaymon-cli's rule, under which only a value that fits in one byte is sent.
#include "doctest.h"

#include "Calibration.h"
#include "CalibrationTexts.h"

#include <cstdint>
#include <string>

namespace {

struct Accepted {
    const char *name;
    const char *text;
    std::int64_t value;
    int byte;
};

const Accepted accepted[] = {
    { "initial text", "151", 151, 0x97 },
    { "$ hex", "$97", 0x97, 0x97 },
    { "0x hex", "0x97", 0x97, 0x97 },
    { "0X hex", "0X97", 0x97, 0x97 },
    { "x hex", "x97", 0x97, 0x97 },
    { "X hex, lower digits", "Xff", 255, 255 },
    { "negative", "-105", -105, 0x97 },
    { "wraps at 256", "300", 300, 44 },
    { "256", "256", 256, 0 },
    { "-1", "-1", -1, 255 },
    { "$1F", "$1F", 31, 31 },
    { "leading spaces", "  151", 151, 0x97 },
    { "plus sign", "+5", 5, 5 },
    { "signed hex", "+0x10", 16, 16 },
    { "negative hex", "-$10", -16, 0xf0 },
    { "zero", "0", 0, 0 },
    { "leading zeros", "0000000000151", 151, 0x97 },
    { "largest", "2147483647", 2147483647, 255 },
    { "smallest", "-2147483648", -2147483648LL, 0 },
    { "hex wraps to negative", "$FFFFFFFF", -1, 255 },
    { "hex 2^31", "$80000000", -2147483648LL, 0 },
    { "sign after wrap", "-$FFFFFFFF", 1, 1 },
    { "leading hex zeros are free", "$000000001", 1, 1 },
};

} // namespace

TEST_CASE("texts that are integers, their values and bytes")
{
    for (const Accepted &row : accepted) {
        INFO(row.name);
        CHECK_EQ(std::int64_t(strToInt(row.text)), row.value);
        CHECK_EQ(int(calibrationByte(row.text)), row.byte);
    }
}

TEST_CASE("texts that are not integers, and the message")
{
    for (const RejectedCalibrationText &row : rejectedCalibrationTexts) {
        INFO(row.row);
        const std::string message = "'" + std::string(row.text) + "' is not a valid integer value";
        CHECK_THROWS_WITH_AS(strToInt(row.text), message.c_str(), EConvertError);
    }
}

namespace {

// Under the range rule: the byte sent, or -1 for a value refused, with the message's value.
struct Ranged {
    const char *name;
    const char *text;
    int byte; // -1: refused
    std::int64_t value; // as written
};

const Ranged ranged[] = {
    { "initial text", "151", 0x97, 151 },
    { "largest", "255", 255, 255 },
    { "one past the largest", "256", -1, 256 },
    { "a typo of 30", "300", -1, 300 },
    { "smallest", "-128", 0x80, -128 },
    { "one below the smallest", "-129", -1, -129 },
    { "negative, as the window takes it", "-105", 0x97, -105 },
    { "-1", "-1", 255, -1 },
    { "minus zero", "-0", 0, 0 },
    { "plus sign", "+255", 255, 255 },
    { "leading spaces and zeros", "  000255", 255, 255 },
    { "$ hex", "$97", 0x97, 0x97 },
    { "$FF", "$FF", 255, 255 },
    { "$100", "$100", -1, 256 },
    { "0x hex, leading zeros free", "0x000000FF", 255, 255 },
    { "0X hex", "0X80", 0x80, 128 },
    { "x hex", "x1ff", -1, 511 },
    { "X hex", "X7F", 0x7F, 127 },
    { "negative hex, smallest", "-$80", 0x80, -128 },
    { "negative hex, one below", "-0x81", -1, -129 },
    // The window wraps these to -1, 0 and 1; as written they are far outside a byte.
    { "hex that the window wraps to -1", "0xFFFFFFFF", -1, 4294967295LL },
    { "hex 2^31", "$80000000", -1, 2147483648LL },
    { "negative hex that the window wraps to 1", "-$FFFFFFFF", -1, -4294967295LL },
    { "largest decimal", "2147483647", -1, 2147483647 },
    { "smallest decimal", "-2147483648", -1, -2147483648LL },
};

} // namespace

TEST_CASE("relaymon-cli's calibration: only a value that fits in one byte, as written")
{
    for (const Ranged &row : ranged) {
        INFO(std::string(row.name));
        if (row.byte >= 0) {
            CHECK_EQ(int(calibrationByteInRange(row.text)), row.byte);
            // The same byte as the window sends for it.
            CHECK_EQ(int(calibrationByte(row.text)), row.byte);
            continue;
        }
        try {
            calibrationByteInRange(row.text);
            FAIL_CHECK("taken: ", std::string(row.text));
        } catch (const ECalibrationRange &refused) {
            CHECK_EQ(refused.value(), row.value);
        }
    }
    // The message names the text as typed, its value where the text does not show it, and the
    // range.
    CHECK_THROWS_WITH_AS(calibrationByteInRange("300"),
        "'300' is outside -128 to 255: the calibration constant is one byte", ECalibrationRange);
    CHECK_THROWS_WITH_AS(calibrationByteInRange("0xFFFFFFFF"),
        "'0xFFFFFFFF' is 4294967295, outside -128 to 255: the calibration constant is one byte",
        ECalibrationRange);
    CHECK_THROWS_WITH_AS(calibrationByteInRange(" +0300"),
        "' +0300' is 300, outside -128 to 255: the calibration constant is one byte",
        ECalibrationRange);
}

// A text that is no integer at all gets the window's own message, before any range.
TEST_CASE("relaymon-cli's calibration: texts that are not integers, and the message")
{
    for (const RejectedCalibrationText &row : rejectedCalibrationTexts) {
        INFO(std::string(row.row));
        const std::string message = "'" + std::string(row.text) + "' is not a valid integer value";
        CHECK_THROWS_WITH_AS(calibrationByteInRange(row.text), message.c_str(), EConvertError);
    }
}
