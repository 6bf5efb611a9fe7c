// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// Every number the window shows: decimal, at least two digits, zero padded ("05", "00", "151").
std::string numberText(std::int64_t value);
