// SPDX-License-Identifier: MIT
#include "LegibleEdit.h"

#include <commctrl.h>

#include <string>

namespace {

// Takes over WM_PAINT only while the box is disabled; everything else goes on to the edit control.
// The procedure and id 0 together identify the subclass, so attaching, querying and removing must
// agree on both.
LRESULT CALLBACK legibleWhenDisabled(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR)
{
    // A subclass is removed before its window goes.
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, legibleWhenDisabled, id);
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }
    if (message != WM_PAINT || IsWindowEnabled(hwnd))
        return DefSubclassProc(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint;
    // BeginPaint also validates the update region; without it Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(hwnd, &paint);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    RECT text;
    // The edit control's own formatting rectangle, so the text keeps the control's margins.
    SendMessageW(hwnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
    const int length = GetWindowTextLengthW(hwnd);
    // One place more for the terminating zero, then cut to what was copied: "12.5" takes a buffer
    // of 5 and ends as 4 characters.
    std::wstring caption(std::size_t(length) + 1, L'\0');
    caption.resize(std::size_t(GetWindowTextW(hwnd, caption.data(), length + 1)));
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    SetTextColor(dc, readingTextColour());
    SetBkMode(dc, TRANSPARENT);
    const bool multiLine = GetWindowLongW(hwnd, GWL_STYLE) & ES_MULTILINE;
    DrawTextW(dc, caption.c_str(), int(caption.size()), &text,
        DT_NOPREFIX | (multiLine ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE));
    SelectObject(dc, old);
    EndPaint(hwnd, &paint);
    return 0;
}

} // namespace

COLORREF readingTextColour()
{
    // The size must be filled in before the call. If the call fails, the fixed grey is used.
    HIGHCONTRASTW contrast { sizeof contrast, 0, nullptr };
    if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)
        && (contrast.dwFlags & HCF_HIGHCONTRASTON))
        return GetSysColor(COLOR_GRAYTEXT);
    return RGB(0x6D, 0x6D, 0x6D);
}

bool keptLegible(HWND edit)
{
    // Not in MinGW's import library: comctl32 exports it by ordinal.
    using GetSubclass = BOOL(WINAPI *)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR *);
    const auto get = reinterpret_cast<GetSubclass>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"comctl32.dll"), MAKEINTRESOURCEA(411))));
    DWORD_PTR data = 0;
    return get && get(edit, legibleWhenDisabled, 0, &data);
}

void keepLegibleWhenDisabled(HWND edit)
{
    // Calling this again for the same box adds no second subclass, since procedure and id are the
    // same.
    SetWindowSubclass(edit, legibleWhenDisabled, 0, 0);
}
