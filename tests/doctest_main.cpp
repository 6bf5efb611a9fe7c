// SPDX-License-Identifier: MIT
// The entry point of every doctest suite, on Linux and on Windows.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "doctest.h"
