// SPDX-License-Identifier: MIT
#include "WideText.h"

// Converts text between UTF-8 and UTF-16, and reads and writes control text through those
// conversions. Each converter calls Windows twice: without a buffer to learn the length, then to
// fill a string of that size.
std::wstring wideText(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    // The explicit byte count keeps a terminator out of the result: "é" is two bytes in and length
    // 1 out.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
    return wide;
}

std::string utf8Text(const std::wstring &wide)
{
    // Windows rejects a source length of zero, so empty text never reaches it.
    if (wide.empty())
        return {};
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(length), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string textOf(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    std::wstring text(std::size_t(length) + 1, L'\0');
    // The count copied excludes the terminator, and may be below the length announced, so resizing
    // drops both leftovers.
    text.resize(std::size_t(GetWindowTextW(control, text.data(), length + 1)));
    return utf8Text(text);
}

void showText(HWND control, const std::string &utf8)
{
    const std::wstring text = wideText(utf8);
    // The length first: a text of another length is another text, and nothing is copied.
    const int length = GetWindowTextLengthW(control);
    if (std::size_t(length) == text.size()) {
        std::wstring shown(std::size_t(length) + 1, L'\0');
        shown.resize(std::size_t(GetWindowTextW(control, shown.data(), length + 1)));
        if (shown == text)
            return;
    }
    SetWindowTextW(control, text.c_str());
}
