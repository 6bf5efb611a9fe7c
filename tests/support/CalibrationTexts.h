// SPDX-License-Identifier: MIT
#pragma once

// Texts that are not a calibration value, each with the name of its test row: one table for
// every place that turns typed text into the calibration byte.
struct RejectedCalibrationText {
    const char *row;
    const char *text; // UTF-8
};

inline constexpr RejectedCalibrationText rejectedCalibrationTexts[] = {
    { "trailing blank", "151 " },
    { "fraction", "1.5" },
    { "lone minus", "-" },
    { "empty", "" },
    { "letters", "abc" },
    { "just spaces", "   " },
    { "too large", "2147483648" },
    { "too small", "-2147483649" },
    { "far too large", "99999999999999999999999" },
    { "nine hex digits", "$100000000" },
    { "prefix without digits", "0x" },
    { "dollar alone", "$" },
    { "tab before the digits", "\t151" },
    { "two signs", "+-5" },
    { "blank after sign", "- 5" },
    { "hex digit in decimal", "15a" },
    { "two prefixes", "0x$10" },
    { "Cyrillic text", "сто" },
};
