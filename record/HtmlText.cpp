// SPDX-License-Identifier: MIT
#include "HtmlText.h"

#include "Utf8.h"

#include <cstdio>

namespace html {

std::string escaped(std::string_view text)
{
    static constexpr const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8::sequenceLength(text, at);
        // No valid sequence starts here: one byte gives one replacement and the reading goes on at
        // the next, so a character after a broken byte is kept.
        if (length == 0) {
            out += replacement;
            ++at;
            continue;
        }
        const char32_t code = utf8::codePoint(text, at, length);
        if ((utf8::isControl(code) && code != '\t' && code != '\n') || utf8::turnsText(code)) {
            out += replacement;
            at += length;
            continue;
        }
        // Both kinds of quote are replaced, so the text cannot end an attribute's value whichever
        // quote encloses it.
        switch (code) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.append(text.data() + at, length);
        }
        at += length;
    }
    return out;
}

std::string colour(phases::Colour colour)
{
    char text[16];
    // The mask leaves 24 bits, so the number fills six digits at the most; 0x1 gives "#000001".
    std::snprintf(text, sizeof text, "#%06x", unsigned(colour & 0xFFFFFF));
    return text;
}

std::string at(double value)
{
    char text[32];
    // Rounded to one decimal: 12.34 gives "12.3".
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace html
