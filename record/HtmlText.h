// SPDX-License-Identifier: MIT
#pragma once

// Text as the report's page holds it.

#include "Phases.h"

#include <string>
#include <string_view>

namespace html {

// Text as page content or an attribute's value: markup characters as entities; invalid UTF-8,
// control characters (but tab and line end) and the marks that turn text round as U+FFFD, the
// replacement character, so that a title or a note given on the command line shows as typed
// and nothing else.
std::string escaped(std::string_view text);

// "#b58900".
std::string colour(phases::Colour colour);

// A coordinate, to a tenth of a unit.
std::string at(double value);

} // namespace html
