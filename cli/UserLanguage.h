// SPDX-License-Identifier: MIT
#pragma once

// The language the user reads, as the system says it, for what relaymon-cli writes in words
// (the report's page). One file per platform.

#include "ReportTexts.h"

// Linux: the first of LC_ALL, LC_MESSAGES and LANG that is set, as setlocale would take it
// ("ru_RU.UTF-8" is Russian; C, POSIX, none and any other language are English). Windows: the
// user's display language (GetUserDefaultUILanguage).
Language userLanguage();
