// SPDX-License-Identifier: MIT
// The calibration text: which texts are integers, their values and the byte that is sent.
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
