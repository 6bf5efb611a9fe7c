// SPDX-License-Identifier: MIT
// Why a port could not be opened, as Windows tells it.
#include "PortMessages.h"

#include <windows.h>

std::string accessFailureCause(const std::string &, int code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "there is no such port";
    // What Windows answers both for a port that another program has open and for one that
    // this user may not open; it tells no program which it is, nor who holds the port.
    case ERROR_ACCESS_DENIED:
        return "it is in use by another program, or this user may not open it";
    case ERROR_SHARING_VIOLATION:
        return "it is in use by another program";
    case ERROR_DEVICE_REMOVED:
        return "another device stands at that name now";
    default:
        return systemErrorText(code);
    }
}

std::string systemErrorText(int code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide(text ? text : L"", length);
    LocalFree(text);
    // The system ends its texts with a full stop and a line end.
    while (!wide.empty()
        && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '
            || wide.back() == L'.'))
        wide.pop_back();
    if (wide.empty())
        return "error " + std::to_string(code);
    const int size = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}
