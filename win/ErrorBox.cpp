// SPDX-License-Identifier: MIT
#include "ErrorBox.h"

#include "FormDesign.h"
#include "WideText.h"

std::wstring applicationTitle()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return wideText(applicationTitleOf(utf8Text(path)));
}

void showErrorBox(HWND owner, const std::wstring &title, const std::string &message)
{
    MessageBoxW(
        owner, wideText(errorBoxText(message)).c_str(), title.c_str(), MB_ICONERROR | MB_OK);
}
