// SPDX-License-Identifier: MIT
#pragma once

// The wall-clock time of a record, as text.

#include <chrono>
#include <string>

// "2026-12-15T07:55:42.123Z": ISO 8601, UTC, milliseconds.
std::string utcTimestamp(std::chrono::system_clock::time_point when);
