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

namespace {

// Where the box that this thread is about to show notes its window, for the hook below.
thread_local HWND *boxBeingMade = nullptr;

// Sees the box's window made, as MessageBoxW gives no other way to it: the first dialog window
// this thread makes after the hook is set.
LRESULT CALLBACK noteBox(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && boxBeingMade) {
        wchar_t windowClass[8] {};
        GetClassNameW(reinterpret_cast<HWND>(wParam), windowClass, 8);
        if (std::wstring(windowClass) == L"#32770") {
            *boxBeingMade = reinterpret_cast<HWND>(wParam);
            boxBeingMade = nullptr;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

void showErrorBox(HWND owner, const std::wstring &title, const std::string &message, HWND *shown)
{
    HHOOK hook = nullptr;
    if (shown) {
        *shown = nullptr;
        boxBeingMade = shown;
        hook = SetWindowsHookExW(WH_CBT, noteBox, nullptr, GetCurrentThreadId());
    }
    MessageBoxW(
        owner, wideText(errorBoxText(message)).c_str(), title.c_str(), MB_ICONERROR | MB_OK);
    if (hook)
        UnhookWindowsHookEx(hook);
    if (owner && IsWindow(owner))
        SendMessageW(owner, WM_FOCUS_RETURNED, 0, 0);
    if (shown) {
        boxBeingMade = nullptr;
        *shown = nullptr;
    }
}

void closeErrorBox(HWND box)
{
    if (box && IsWindow(box))
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
            reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}
