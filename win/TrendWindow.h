// SPDX-License-Identifier: MIT
#pragma once

#include "TrendPlot.h"
#include "TrendRecent.h"
#include "TrendSettings.h"

#include <windows.h>

#include <array>
#include <iterator>
#include <memory>
#include <string>

class LostDevice;
class TForm1;

// The trend: a window of its own beside the designed one, owned by it (above it, minimised and
// closed with it), opened from "Trend…" in the port menu. A line of state at the top says
// whether the readings are alive; the span buttons choose the last 1, 5 or 15 minutes; the plot
// below draws them (TrendPlot). Esc and the close box close it.
//
// From start to exit this takes what the window forwards (the bursts it shows, the port opened
// and closed, the calibration bytes written) and what the lost-device watch says, and keeps the
// last minutes (trend::Recent): a few dozen bytes a burst, no timer, while the trend is closed.
// While it is open, each change is drawn at once (only the new columns and the state line), and
// a one-shot timer wakes it for the state line: at most once a second while the port is open,
// never while it is closed. Whether it is open, its size and its span are kept for the user
// (KeptTrend), and a trend open at the end of one run opens again at the start of the next.
//
// It listens to the main window's hooks and the watch's, so it must not outlive either
// object; the main window itself may go first (and takes the trend's window with it).
class TrendWindow {
public:
    // memory: where the settings are kept; the user's registry values when none is given.
    TrendWindow(TForm1 &form, LostDevice &lost, std::unique_ptr<trend::TrendMemory> memory = {});
    ~TrendWindow();
    TrendWindow(const TrendWindow &) = delete;
    TrendWindow &operator=(const TrendWindow &) = delete;

    static constexpr const wchar_t *className = L"RelaymonTrend";
    // The id of the window timer that brings the state line up to date while nothing comes.
    static constexpr UINT_PTR stateTimer = 1;

    HWND handle() const { return m_hwnd; }
    HWND stateLine() const { return m_state; }
    HWND spanButton(std::size_t index) const { return m_spanButtons[index]; }
    const TrendPlot &plot() const { return *m_plot; }
    bool isOpen() const { return m_hwnd && IsWindowVisible(m_hwnd); }
    trend::Span span() const { return m_settings.span; }
    const trend::Recent &recent() const { return m_recent; }
    bool stateTimerRunning() const { return m_timerRunning; }
    // How often the timer has woken the trend: what a test counts.
    long wakes() const { return m_wakes; }

    // "Trend…": shows it (active, or kept behind the main window at start) and keeps it open for
    // the next start.
    void open(bool activate = true);
    // Esc, the close box: hides it, and keeps it closed for the next start.
    void close();
    // At start: opens it, behind the main window's focus, when it was open at the end of the
    // last run.
    void reopenIfKept();
    // The operator chose another port: the state line names it.
    void portChosen();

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
    void chooseSpan(trend::Span span);
    // After anything fed, and when the timer fires: the window, when open, shows what changed,
    // and the timer is set for what comes.
    void changed();
    // The settings as they stand, with open as given.
    trend::Settings current(bool open) const;
    // The window's outer size for an inner area of a size in the layout's pixels, and back.
    SIZE outerSize(trend::Size inner) const;
    trend::Size innerSize() const;
    void placeBesideForm(SIZE size);
    int scaled(int layoutPixels) const;

    TForm1 &m_form;
    LostDevice &m_lost;
    HWND m_formHwnd; // the main window's, for as long as it is there
    std::unique_ptr<trend::TrendMemory> m_memory;
    trend::Settings m_settings; // as last kept or recalled
    trend::Recent m_recent;
    std::string m_port; // the device name last given to m_recent
    std::size_t m_burstHook = 0; // the form's OnBurstShown slot this fills
    HWND m_hwnd = nullptr;
    HWND m_state = nullptr;
    bool m_stateWarning = false;
    std::array<HWND, std::size(trend::spans)> m_spanButtons {};
    std::unique_ptr<TrendPlot> m_plot;
    HWND m_focus = nullptr; // where the focus was when the window was last deactivated
    bool m_timerRunning = false;
    long m_wakes = 0;
    std::string m_createFailure;
};
