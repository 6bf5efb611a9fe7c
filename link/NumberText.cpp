// SPDX-License-Identifier: MIT
#include "NumberText.h"

#include <cinttypes>
#include <cstdio>

std::string numberText(std::int64_t value)
{
    char text[32];
    // The precision counts digits, not the sign: -5 gives "-05".
    std::snprintf(text, sizeof text, "%.2" PRId64, value);
    return text;
}
