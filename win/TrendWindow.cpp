// SPDX-License-Identifier: MIT
#include "TrendWindow.h"

#include "TForm1.h"
#include "WideText.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The layout, in the pixels of the design's font (scaled as the main window scales its own).
constexpr int margin = 8;
constexpr int lineHeight = 16; // the state line
constexpr int spanTop = margin + lineHeight + 4;
constexpr int spanWidth = 64, spanHeight = 17;
constexpr int plotTop = spanTop + spanHeight + 6;
constexpr SIZE firstSize { 720, 480 }; // outer, at the first start
constexpr SIZE leastSize { 360, 240 };

// Child-window ids.
constexpr int stateId = 10;
constexpr int firstSpanId = 20;
constexpr int plotId = 30;

std::string spanText(int minutes)
{
    return std::to_string(minutes) + " min";
}

} // namespace

TrendWindow::TrendWindow(TForm1 &form)
    : m_form(form)
    , m_formHwnd(form.handle())
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TrendWindow::windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!windowClass.hIcon)
        windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    // The system's colour of a dialog's face, behind the state line and the span buttons, which
    // draw themselves on it in any theme.
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = className;
    WNDCLASSEXW existing {};
    if (!GetClassInfoExW(instance, className, &existing) && !RegisterClassExW(&windowClass))
        throw std::runtime_error("The trend's window class could not be registered");

    const TrendState kept = m_settings.recall();
    if (std::find(spans.begin(), spans.end(), kept.spanMinutes) != spans.end())
        m_spanMinutes = kept.spanMinutes;
    const SIZE size = kept.size.cx > 0 ? kept.size : firstSize;
    // Owned by the main window: above it, and out of sight with it.
    m_hwnd = CreateWindowExW(0, className, wideText(trendTitle).c_str(),
        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
        scaled(std::max(size.cx, leastSize.cx)), scaled(std::max(size.cy, leastSize.cy)),
        m_formHwnd, nullptr, instance, this);
    if (!m_hwnd) {
        throw std::runtime_error(
            m_createFailure.empty() ? "The trend window could not be created" : m_createFailure);
    }
    placeBesideForm(
        { scaled(std::max(size.cx, leastSize.cx)), scaled(std::max(size.cy, leastSize.cy)) });
}

TrendWindow::~TrendWindow()
{
    // A main window that is gone took the trend's window with it.
    if (m_hwnd && m_form.handle())
        DestroyWindow(m_hwnd);
}

int TrendWindow::scaled(int layoutPixels) const
{
    return m_form.scaled(layoutPixels);
}

LRESULT CALLBACK TrendWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *trend
            = static_cast<TrendWindow *>(reinterpret_cast<LPCREATESTRUCT>(lParam)->lpCreateParams);
        trend->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(trend));
    }
    auto *trend = reinterpret_cast<TrendWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!trend)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return trend->handleMessage(hwnd, message, wParam, lParam);
}

LRESULT TrendWindow::handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        HANDLE_MSG(hwnd, WM_CREATE, OnCreate);
        HANDLE_MSG(hwnd, WM_COMMAND, OnCommand);
        HANDLE_MSG(hwnd, WM_SIZE, OnSize);
        HANDLE_MSG(hwnd, WM_GETMINMAXINFO, OnGetMinMaxInfo);
        HANDLE_MSG(hwnd, WM_ACTIVATE, OnActivate);
        HANDLE_MSG(hwnd, WM_CTLCOLORSTATIC, OnCtlColorStatic);
        HANDLE_MSG(hwnd, WM_TIMER, OnTimer);
        HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
        HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
    case WM_KEYDOWN:
        // With the focus on the window itself (no span button has it).
        if (wParam == VK_ESCAPE) {
            close();
            return 0;
        }
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL TrendWindow::OnCreate(HWND, LPCREATESTRUCT)
{
    try {
        createControls();
    } catch (const std::exception &failure) {
        m_createFailure = failure.what();
        return FALSE;
    }
    return TRUE;
}

void TrendWindow::createControls()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const HFONT font = m_form.font();
    const auto child
        = [&](const wchar_t *windowClass, const std::string &text, DWORD style, int id) {
              HWND hwnd = CreateWindowExW(0, windowClass, wideText(text).c_str(),
                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, m_hwnd,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
              if (!hwnd)
                  throw std::runtime_error("The trend's controls could not be created");
              SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
              return hwnd;
          };
    // A static text: what a screen reader reads as the window's text, line by line.
    m_state = child(L"STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, stateId);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // One group: Tab reaches the checked one, the arrow keys move among them.
        m_spanButtons[i] = child(L"BUTTON", spanText(spans[i]),
            BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0), firstSpanId + int(i));
        SetWindowSubclass(m_spanButtons[i], escapeProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    m_plot = child(L"STATIC", trendTitle, SS_NOPREFIX, plotId);
    chooseSpan(m_spanMinutes);
}

LRESULT CALLBACK TrendWindow::escapeProc(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR self)
{
    // Esc on a span button closes the trend, whichever message loop the key comes through (the
    // program's turns it into IDCANCEL before the button sees it; a box's loop does not).
    if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
        reinterpret_cast<TrendWindow *>(self)->close();
        return 0;
    }
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, escapeProc, id);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void TrendWindow::OnCommand(HWND, int id, HWND, UINT code)
{
    if (id == IDCANCEL) {
        close();
        return;
    }
    const int index = id - firstSpanId;
    if (code == BN_CLICKED && index >= 0 && index < int(spans.size()))
        chooseSpan(spans[std::size_t(index)]);
}

void TrendWindow::chooseSpan(int minutes)
{
    for (std::size_t i = 0; i < spans.size(); ++i) {
        Button_SetCheck(m_spanButtons[i], spans[i] == minutes ? BST_CHECKED : BST_UNCHECKED);
        // Tab reaches the group at its checked button.
        const LONG_PTR style = GetWindowLongPtrW(m_spanButtons[i], GWL_STYLE);
        SetWindowLongPtrW(m_spanButtons[i], GWL_STYLE,
            spans[i] == minutes ? style | WS_TABSTOP : style & ~LONG_PTR(WS_TABSTOP));
    }
    if (minutes == m_spanMinutes)
        return;
    m_spanMinutes = minutes;
    m_settings.keepSpan(minutes);
}

void TrendWindow::OnSize(HWND, UINT state, int width, int height)
{
    if (state == SIZE_MINIMIZED)
        return;
    HDWP moves = BeginDeferWindowPos(int(spans.size()) + 2);
    const auto place = [&](HWND control, int x, int y, int w, int h) {
        if (moves)
            moves = DeferWindowPos(moves, control, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(m_state, scaled(margin), scaled(margin), width - 2 * scaled(margin), scaled(lineHeight));
    for (std::size_t i = 0; i < spans.size(); ++i)
        place(m_spanButtons[i], scaled(margin + int(i) * spanWidth), scaled(spanTop),
            scaled(spanWidth), scaled(spanHeight));
    place(m_plot, 0, scaled(plotTop), width, height - scaled(plotTop));
    if (moves)
        EndDeferWindowPos(moves);
}

void TrendWindow::OnGetMinMaxInfo(HWND, LPMINMAXINFO info)
{
    info->ptMinTrackSize = { scaled(leastSize.cx), scaled(leastSize.cy) };
}

void TrendWindow::OnActivate(HWND, UINT state, HWND, BOOL minimized)
{
    if (state == WA_INACTIVE) {
        m_focus = GetFocus();
        return;
    }
    if (minimized)
        return;
    // Back where it was, else on the span chosen, so that the keyboard works at once.
    if (m_focus && IsWindow(m_focus) && IsChild(m_hwnd, m_focus))
        SetFocus(m_focus);
    else if (HWND first = GetNextDlgTabItem(m_hwnd, nullptr, FALSE))
        SetFocus(first);
}

HBRUSH TrendWindow::OnCtlColorStatic(HWND, HDC dc, HWND, int)
{
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
}

void TrendWindow::OnTimer(HWND, UINT) { }

void TrendWindow::open(bool activate)
{
    if (!m_hwnd)
        return;
    if (!IsWindowVisible(m_hwnd))
        m_settings.keepOpen(true);
    ShowWindow(m_hwnd, activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    if (activate) {
        SetForegroundWindow(m_hwnd);
        SetActiveWindow(m_hwnd);
    }
}

void TrendWindow::close()
{
    if (!m_hwnd || !IsWindowVisible(m_hwnd))
        return;
    m_settings.keepSize(keptSize());
    m_settings.keepOpen(false);
    // The focus goes back to the main window, as it does when a dialog closes.
    const bool active = GetActiveWindow() == m_hwnd;
    ShowWindow(m_hwnd, SW_HIDE);
    if (active && m_form.handle())
        SetActiveWindow(m_form.handle());
}

void TrendWindow::reopenIfKept()
{
    if (m_settings.recall().open)
        open(false);
}

void TrendWindow::OnClose(HWND)
{
    close();
}

void TrendWindow::OnDestroy(HWND hwnd)
{
    // Going with the main window (which hides it first): its size is kept, and whether it was
    // open stays as it was.
    m_settings.keepSize(keptSize());
    KillTimer(hwnd, stateTimer);
    m_timerRunning = false;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    m_hwnd = nullptr;
}

SIZE TrendWindow::keptSize() const
{
    // The size it has when not maximised or minimised.
    WINDOWPLACEMENT placement {};
    placement.length = sizeof placement;
    GetWindowPlacement(m_hwnd, &placement);
    const RECT &r = placement.rcNormalPosition;
    const double scale = m_form.scale();
    return { LONG(std::lround((r.right - r.left) / scale)),
        LONG(std::lround((r.bottom - r.top) / scale)) };
}

void TrendWindow::placeBesideForm(SIZE size)
{
    // Right of the main window where its monitor has room, else over its right part; never
    // off the monitor's work area.
    RECT form {};
    GetWindowRect(m_formHwnd, &form);
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(m_formHwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT &work = monitor.rcWork;
    int x = form.right;
    if (x + size.cx > work.right)
        x = std::max(LONG(work.left), work.right - size.cx);
    const int y = std::clamp(
        int(form.top), int(work.top), std::max(int(work.top), int(work.bottom - size.cy)));
    SetWindowPos(m_hwnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}
