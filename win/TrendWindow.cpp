// SPDX-License-Identifier: MIT
#include "TrendWindow.h"

#include "KeptTrend.h"
#include "LostDevice.h"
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
constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Child-window ids.
constexpr int stateId = 10;
constexpr int firstSpanId = 20;
constexpr int plotId = 30;

bool highContrast()
{
    HIGHCONTRASTW contrast { sizeof contrast, 0, nullptr };
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)
        && (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

} // namespace

TrendWindow::TrendWindow(TForm1 &form, LostDevice &lost, std::unique_ptr<trend::TrendMemory> memory)
    : m_form(form)
    , m_lost(lost)
    , m_formHwnd(form.handle())
    , m_memory(memory ? std::move(memory) : std::make_unique<KeptTrend>())
    , m_settings(m_memory->recall())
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

    const SIZE size = outerSize(m_settings.size);
    // Owned by the main window: above it, and out of sight with it.
    m_hwnd = CreateWindowExW(0, className, wideText(trend::trendWindowTitle).c_str(), windowStyle,
        CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, m_formHwnd, nullptr, instance, this);
    if (!m_hwnd) {
        throw std::runtime_error(
            m_createFailure.empty() ? "The trend window could not be created" : m_createFailure);
    }
    placeBesideForm(size);

    // The window and the watch forward; nothing here waits or throws.
    m_port = m_form.Comm1.DeviceName;
    m_recent.portChosen(m_port);
    m_burstHook = m_form.OnBurstShown.size();
    m_form.OnBurstShown.push_back(
        [this](const BurstGate::Burst &burst, std::chrono::system_clock::time_point began) {
            m_recent.burstShown(burst, began, trend::Instant::now());
            changed();
        });
    m_form.OnPortChanged = [this](bool open) {
        open ? m_recent.portOpened(trend::Instant::now())
             : m_recent.portClosed(trend::Instant::now());
        changed();
    };
    m_form.OnCalibrationWritten = [this](std::uint8_t value) {
        m_recent.calibrationWritten(value, trend::Instant::now());
        changed();
    };
    m_lost.onLost = [this] {
        m_recent.deviceLost(trend::Instant::now());
        changed();
    };
    m_lost.onWatchEnded = [this] {
        if (!m_form.Comm1.Enabled())
            m_recent.portClosed(trend::Instant::now());
        changed();
    };
}

TrendWindow::~TrendWindow()
{
    m_lost.onLost = nullptr;
    m_lost.onWatchEnded = nullptr;
    m_form.OnPortChanged = nullptr;
    m_form.OnCalibrationWritten = nullptr;
    if (m_burstHook < m_form.OnBurstShown.size())
        m_form.OnBurstShown[m_burstHook] = nullptr;
    // A main window that is gone took the trend's window with it.
    if (m_hwnd && m_form.handle())
        DestroyWindow(m_hwnd);
}

int TrendWindow::scaled(int layoutPixels) const
{
    return m_form.scaled(layoutPixels);
}

SIZE TrendWindow::outerSize(trend::Size inner) const
{
    RECT rect { 0, 0, scaled(inner.width), scaled(inner.height) };
    AdjustWindowRectEx(&rect, windowStyle, FALSE, 0);
    return { rect.right - rect.left, rect.bottom - rect.top };
}

trend::Size TrendWindow::innerSize() const
{
    // The size it has when not maximised or minimised, less its frame.
    WINDOWPLACEMENT placement {};
    placement.length = sizeof placement;
    GetWindowPlacement(m_hwnd, &placement);
    RECT frame {};
    AdjustWindowRectEx(&frame, windowStyle, FALSE, 0);
    const RECT &r = placement.rcNormalPosition;
    const double scale = m_form.scale();
    return { int(std::lround((r.right - r.left - (frame.right - frame.left)) / scale)),
        int(std::lround((r.bottom - r.top - (frame.bottom - frame.top)) / scale)) };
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
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
        // High contrast switched on or off, or the theme's colours changed: the drawing takes
        // the new colours, and the state line is drawn again in them.
        if (m_plot)
            m_plot->coloursChanged();
        if (m_state)
            InvalidateRect(m_state, nullptr, TRUE);
        changed();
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
    for (std::size_t i = 0; i < m_spanButtons.size(); ++i) {
        // One group: Tab reaches the checked one, the arrow keys move among them.
        m_spanButtons[i] = child(L"BUTTON", trend::spanText(trend::spans[i]),
            BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0), firstSpanId + int(i));
        SetWindowSubclass(m_spanButtons[i], escapeProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    // Two pixels a column at the design's scale, more on a monitor of finer pixels.
    const int columnPixels = std::max(2, int(std::lround(2 * m_form.scale())));
    m_plot = std::make_unique<TrendPlot>(m_hwnd, plotId, font, columnPixels, m_recent);
    chooseSpan(m_settings.span);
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
    if (code == BN_CLICKED && index >= 0 && index < int(m_spanButtons.size()))
        chooseSpan(trend::spans[std::size_t(index)]);
}

void TrendWindow::chooseSpan(trend::Span span)
{
    for (std::size_t i = 0; i < m_spanButtons.size(); ++i) {
        const bool chosen = trend::spans[i] == span;
        Button_SetCheck(m_spanButtons[i], chosen ? BST_CHECKED : BST_UNCHECKED);
        // Tab reaches the group at its checked button.
        const LONG_PTR style = GetWindowLongPtrW(m_spanButtons[i], GWL_STYLE);
        SetWindowLongPtrW(m_spanButtons[i], GWL_STYLE,
            chosen ? style | WS_TABSTOP : style & ~LONG_PTR(WS_TABSTOP));
    }
    if (span == m_settings.span)
        return;
    m_settings.span = span;
    m_memory->keep(m_settings = current(isOpen()));
    m_plot->setSpan(span);
    changed();
}

void TrendWindow::OnSize(HWND, UINT state, int width, int height)
{
    if (state == SIZE_MINIMIZED || !m_plot)
        return;
    HDWP moves = BeginDeferWindowPos(int(m_spanButtons.size()) + 2);
    const auto place = [&](HWND control, int x, int y, int w, int h) {
        if (moves)
            moves = DeferWindowPos(moves, control, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(m_state, scaled(margin), scaled(margin), width - 2 * scaled(margin), scaled(lineHeight));
    for (std::size_t i = 0; i < m_spanButtons.size(); ++i)
        place(m_spanButtons[i], scaled(margin + int(i) * spanWidth), scaled(spanTop),
            scaled(spanWidth), scaled(spanHeight));
    place(m_plot->handle(), 0, scaled(plotTop), width, height - scaled(plotTop));
    if (moves)
        EndDeferWindowPos(moves);
    // The drawing took its new size: drawn whole for it.
    changed();
}

void TrendWindow::OnGetMinMaxInfo(HWND, LPMINMAXINFO info)
{
    const SIZE least = outerSize(trend::Settings::smallest);
    info->ptMinTrackSize = { least.cx, least.cy };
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

HBRUSH TrendWindow::OnCtlColorStatic(HWND, HDC dc, HWND control, int)
{
    // A state line that says the readings are not alive stands out in a colour of warning; in
    // a high-contrast theme the theme's text colour is kept, and its words say it.
    const bool warn = control == m_state && m_stateWarning && !highContrast();
    SetTextColor(dc, warn ? RGB(0xB0, 0x00, 0x00) : GetSysColor(COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
}

void TrendWindow::OnTimer(HWND hwnd, UINT id)
{
    if (id != stateTimer)
        return;
    // One shot: changed() sets it again for when the line next changes, if it does.
    KillTimer(hwnd, stateTimer);
    m_timerRunning = false;
    ++m_wakes;
    changed();
}

void TrendWindow::changed()
{
    if (m_form.Comm1.DeviceName != m_port) {
        m_port = m_form.Comm1.DeviceName;
        m_recent.portChosen(m_port);
    }
    if (!isOpen() || !m_plot || !m_plot->view())
        return;
    const trend::Instant now = trend::Instant::now();
    const trend::Changes changes = m_plot->refresh(now);
    const trend::View &view = *m_plot->view();
    if (changes.all || changes.stateChanged) {
        const trend::StateLine &line = view.stateLine();
        const std::wstring text = wideText(line.text);
        wchar_t shown[512] {};
        GetWindowTextW(m_state, shown, int(std::size(shown)));
        if (text != shown || line.warning() != m_stateWarning) {
            m_stateWarning = line.warning();
            SetWindowTextW(m_state, text.c_str());
        }
    }
    if (const auto ms = view.msUntilWake(now)) {
        // A little after the change, so that it never wakes a moment early only to wake again.
        SetTimer(m_hwnd, stateTimer, UINT(std::max(0LL, *ms) + 5), nullptr);
        m_timerRunning = true;
    } else if (m_timerRunning) {
        KillTimer(m_hwnd, stateTimer);
        m_timerRunning = false;
    }
}

trend::Settings TrendWindow::current(bool open) const
{
    trend::Settings settings = m_settings;
    settings.open = open;
    if (m_hwnd)
        settings.size = innerSize();
    return settings.sanitized();
}

void TrendWindow::open(bool activate)
{
    if (!m_hwnd)
        return;
    if (!IsWindowVisible(m_hwnd)) {
        m_plot->start(m_settings.span);
        m_memory->keep(m_settings = current(true));
    }
    ShowWindow(m_hwnd, activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    changed();
    if (activate) {
        SetForegroundWindow(m_hwnd);
        SetActiveWindow(m_hwnd);
    }
}

void TrendWindow::close()
{
    if (!m_hwnd || !IsWindowVisible(m_hwnd))
        return;
    m_memory->keep(m_settings = current(false));
    // The focus goes back to the main window, as it does when a dialog closes.
    const bool active = GetActiveWindow() == m_hwnd;
    ShowWindow(m_hwnd, SW_HIDE);
    // Nothing of the drawing runs or is kept while it is closed.
    KillTimer(m_hwnd, stateTimer);
    m_timerRunning = false;
    m_plot->stop();
    if (active && m_form.handle())
        SetActiveWindow(m_form.handle());
}

void TrendWindow::reopenIfKept()
{
    if (m_settings.open)
        open(false);
}

void TrendWindow::portChosen()
{
    changed();
}

void TrendWindow::OnClose(HWND)
{
    close();
}

void TrendWindow::OnDestroy(HWND hwnd)
{
    // Going with the main window (which hides it first): its size is kept, and whether it was
    // open stays as it was.
    m_memory->keep(m_settings = current(m_settings.open));
    KillTimer(hwnd, stateTimer);
    m_timerRunning = false;
    m_plot.reset();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    m_hwnd = nullptr;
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
