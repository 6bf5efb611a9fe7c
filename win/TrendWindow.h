// SPDX-License-Identifier: MIT
#pragma once

#include "TrendSettings.h"

#include <windows.h>

#include <array>
#include <string>

class TForm1;

// The port menu's entry, and the window's title: what a screen reader names it by.
inline constexpr const char *trendMenuText = "Trend…";
inline constexpr const char *trendTitle = "Trend";

// The trend: a window of its own beside the designed one, owned by it (above it, minimised and
// closed with it), opened from "Trend…" in the port menu. A line of state at the top says
// whether the readings are alive; the span buttons choose the last 1, 5 or 15 minutes; the plot
// below draws them. Esc and the close box close it. Whether it is open, its size and its span
// are kept for the user (TrendSettings), and a trend open at the end of one run opens again at
// the start of the next.
//
// It listens to the main window's messages from the side (a subclass), as the port menu does,
// so it must not outlive the window's object; the window itself may go first (and takes the
// trend's window with it).
class TrendWindow {
public:
    explicit TrendWindow(TForm1 &form);
    ~TrendWindow();
    TrendWindow(const TrendWindow &) = delete;
    TrendWindow &operator=(const TrendWindow &) = delete;

    static constexpr const wchar_t *className = L"RelaymonTrend";
    // The spans the window offers, in minutes; the first start shows the middle one.
    static constexpr std::array<int, 3> spans { 1, 5, 15 };
    static constexpr int firstSpan = 5;
    // The id of the window timer that brings the state line up to date while nothing comes.
    static constexpr UINT_PTR stateTimer = 1;

    HWND handle() const { return m_hwnd; }
    HWND stateLine() const { return m_state; }
    HWND spanButton(std::size_t index) const { return m_spanButtons[index]; }
    HWND plot() const { return m_plot; }
    bool isOpen() const { return m_hwnd && IsWindowVisible(m_hwnd); }
    int spanMinutes() const { return m_spanMinutes; }
    bool stateTimerRunning() const { return m_timerRunning; }

    // "Trend…": shows it (active, or kept behind the main window at start) and keeps it open for
    // the next start.
    void open(bool activate = true);
    // Esc, the close box: hides it, and keeps it closed for the next start.
    void close();
    // At start: opens it, behind the main window's focus, when it was open at the end of the
    // last run.
    void reopenIfKept();

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK escapeProc(
        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
    LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnCreate(HWND hwnd, LPCREATESTRUCT create);
    void OnCommand(HWND hwnd, int id, HWND control, UINT code);
    void OnSize(HWND hwnd, UINT state, int width, int height);
    void OnGetMinMaxInfo(HWND hwnd, LPMINMAXINFO info);
    void OnActivate(HWND hwnd, UINT state, HWND other, BOOL minimized);
    HBRUSH OnCtlColorStatic(HWND hwnd, HDC dc, HWND control, int type);
    void OnTimer(HWND hwnd, UINT id);
    void OnClose(HWND hwnd);
    void OnDestroy(HWND hwnd);

    void createControls();
    void chooseSpan(int minutes);
    // The window's size in the layout's pixels, as it is kept.
    SIZE keptSize() const;
    void placeBesideForm(SIZE size);
    int scaled(int layoutPixels) const;

    TForm1 &m_form;
    HWND m_formHwnd; // the main window's, for as long as it is there
    HWND m_hwnd = nullptr;
    HWND m_state = nullptr;
    std::array<HWND, spans.size()> m_spanButtons {};
    HWND m_plot = nullptr;
    HWND m_focus = nullptr; // where the focus was when the window was last deactivated
    TrendSettings m_settings;
    int m_spanMinutes = firstSpan;
    bool m_timerRunning = false;
    std::string m_createFailure;
};
