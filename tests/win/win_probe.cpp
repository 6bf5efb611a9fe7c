// SPDX-License-Identifier: MIT
// Drives a running relaymon.exe from outside, as an operator would: finds its window, prints
// the caption that names the port, presses "open", waits until live readings appear, prints
// them, and closes the window.
//
//   win_probe.exe        exit 0 when readings appeared, 1 otherwise
#include "FormDesign.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Controls carry their row of the design table as their id, past the ids Windows reserves.
constexpr int firstControlId = 100;

HWND controlOf(HWND form, const char *name)
{
    const ControlDesign *design = findControl(name);
    return design ? GetDlgItem(form, firstControlId + int(design - formControls)) : nullptr;
}

std::wstring textOf(HWND hwnd)
{
    wchar_t text[512] {};
    // WM_GETTEXT works across processes; GetWindowText does not read another program's controls.
    SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
}

template<typename Done>
bool waitFor(Done done, int timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs);
    while (!done()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(50);
    }
    return true;
}

} // namespace

int main()
{
    // The window is there once its controls are: the last of them is made last.
    HWND form = nullptr;
    if (!waitFor(
            [&] {
                form = FindWindowW(L"TForm1", L"Form1");
                return form && controlOf(form, formControls[formControlCount - 1].name);
            },
            60000)) {
        std::fprintf(stderr, "win_probe: no relaymon window\n");
        return 1;
    }
    HWND open = controlOf(form, "open");
    HWND edit1 = controlOf(form, "Edit1");
    HWND memo = controlOf(form, "Memo1");
    std::printf("Label1: %ls\n", textOf(controlOf(form, "Label1")).c_str());
    SendMessageW(open, BM_CLICK, 0, 0);
    const bool live = waitFor([&] { return !textOf(edit1).empty(); }, 60000);
    std::printf("open enabled: %d\n", IsWindowEnabled(open) ? 1 : 0);
    std::printf("Edit1: %ls\nMemo1: %ls\n", textOf(edit1).c_str(), textOf(memo).c_str());
    PostMessageW(form, WM_CLOSE, 0, 0);
    return live && !IsWindowEnabled(open) ? 0 : 1;
}
