// SPDX-License-Identifier: MIT
#pragma once

// UTF-8 as text from a log or a command line may hold it: well formed or not.

#include <cstddef>
#include <string_view>

namespace utf8 {

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, a sequence cut short).
std::size_t sequenceLength(std::string_view text, std::size_t at);

// The code point of the well-formed sequence of that length at text[at].
char32_t codePoint(std::string_view text, std::size_t at, std::size_t length);

// C0 and C1 controls and DEL.
inline bool isControl(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The marks that make a terminal or a browser lay text out the other way round, which would
// show a text as something it is not.
inline bool turnsText(char32_t code)
{
    return (code >= 0x200E && code <= 0x200F) || (code >= 0x202A && code <= 0x202E)
        || (code >= 0x2066 && code <= 0x2069) || code == 0x061C;
}

} // namespace utf8
