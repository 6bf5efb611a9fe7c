// SPDX-License-Identifier: MIT
#include "Utf8.h"

namespace utf8 {

std::size_t sequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong forms of ASCII, and F5 and above would pass 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    // Decoded only once the length and the continuation bytes have been checked. E0 80 AF gets
    // this far but gives 0x2F, below 0x800, and is refused as overlong.
    const char32_t code = codePoint(text, at, length);
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF)
        return 0;
    return length;
}

char32_t codePoint(std::string_view text, std::size_t at, std::size_t length)
{
    // Indexed by length: D0 9F has length 2, so the lead keeps 0x10, which shifted by 6 bits and
    // joined with 0x1F gives 0x41F.
    static constexpr unsigned char leadMask[] = { 0, 0x7F, 0x1F, 0x0F, 0x07 };
    char32_t code = static_cast<unsigned char>(text[at]) & leadMask[length];
    for (std::size_t i = at + 1; i < at + length; ++i)
        code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    return code;
}

} // namespace utf8
