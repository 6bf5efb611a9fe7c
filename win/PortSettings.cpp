// SPDX-License-Identifier: MIT
#include "PortSettings.h"

#include "WideText.h"

#include <windows.h>

std::string PortSettings::recall() const
{
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes)
        != ERROR_SUCCESS)
        return {};
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes)
        != ERROR_SUCCESS)
        return {};
    text.resize(bytes / sizeof(wchar_t));
    // What the registry holds ends with its terminating zero.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return utf8Text(text);
}

void PortSettings::keep(const std::string &port)
{
    // A choice that cannot be kept is still the port of this run: nothing to tell the operator.
    const std::wstring text = wideText(port);
    RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_SZ, text.c_str(),
        DWORD((text.size() + 1) * sizeof(wchar_t)));
}
