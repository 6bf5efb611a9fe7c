// SPDX-License-Identifier: MIT
#include "LegibleEdit.h"

#include <commctrl.h>

#include <string>

namespace {

LRESULT CALLBACK legibleWhenDisabled(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message != WM_PAINT || IsWindowEnabled(hwnd))
        return DefSubclassProc(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    RECT text;
    SendMessageW(hwnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring caption(std::size_t(length) + 1, L'\0');
    caption.resize(std::size_t(GetWindowTextW(hwnd, caption.data(), length + 1)));
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    SetTextColor(dc, readingTextColour);
    SetBkMode(dc, TRANSPARENT);
    const bool multiLine = GetWindowLongW(hwnd, GWL_STYLE) & ES_MULTILINE;
    DrawTextW(dc, caption.c_str(), int(caption.size()), &text,
        DT_NOPREFIX | (multiLine ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE));
    SelectObject(dc, old);
    EndPaint(hwnd, &paint);
    return 0;
}

} // namespace

void keepLegibleWhenDisabled(HWND edit)
{
    SetWindowSubclass(edit, legibleWhenDisabled, 0, 0);
}
