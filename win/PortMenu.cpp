// SPDX-License-Identifier: MIT
#include "PortMenu.h"

#include "ErrorBox.h"
#include "Recorder.h"
#include "TForm1.h"
#include "TrendWindow.h"
#include "WideText.h"
#include "WindowFont.h"

#include <commctrl.h>
#include <windowsx.h>

namespace {

// The ids of the recording's entries, past those of any list of ports.
constexpr UINT recordEntry = 0x7001;
constexpr UINT stopRecordingEntry = 0x7002;
constexpr UINT trendEntry = 0x7003;

// A menu shows "&" as the mark of an access key; a name or a description means the letter.
std::wstring menuText(const std::string &text)
{
    std::wstring escaped;
    for (wchar_t c : wideText(text)) {
        if (c == L'&')
            escaped += L'&';
        escaped += c;
    }
    return escaped;
}

} // namespace

PortMenu::PortMenu(
    TForm1 &form, const std::optional<std::string> &portOption, PortChoice::ListPorts list)
    : m_form(form)
    , m_hwnd(form.handle())
    , m_choice(form.Comm1, m_settings, std::move(list))
{
    m_choice.start(portOption);
    // The caption answers the mouse, so that its tooltip shows and a right-click on it asks for
    // its own context menu (a plain label lets the mouse through to the window).
    SetWindowLongPtrW(
        form.Label1, GWL_STYLE, GetWindowLongPtrW(form.Label1, GWL_STYLE) | SS_NOTIFY);
    showCaption();

    m_tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr,
        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, m_hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_tooltip) {
        std::wstring hint = wideText(portMenuHint);
        TTTOOLINFOW tool {};
        // The size every version of the common controls takes.
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = m_hwnd;
        tool.uId = reinterpret_cast<UINT_PTR>(form.Label1);
        tool.lpszText = hint.data(); // copied by the tooltip
        SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    SetWindowSubclass(m_hwnd, windowProc, 0, reinterpret_cast<DWORD_PTR>(this));
    // An edit box answers the menu key and Shift+F10 with its own menu: those requests are
    // passed on to the window, as every other control passes them.
    for (std::size_t row = 0; row < formControlCount; ++row) {
        if (formControls[row].kind != ControlKind::Edit)
            continue;
        HWND edit = form.control(formControls[row].name);
        SetWindowSubclass(edit, editProc, 0, reinterpret_cast<DWORD_PTR>(this));
        m_edits.push_back(edit);
    }
}

void PortMenu::setRecorder(Recorder &recorder)
{
    m_recorder = &recorder;
    // A tooltip breaks its text into lines only when it has a width to keep to.
    if (m_tooltip)
        SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, m_form.scaled(600));
    recorder.onChange = [this] {
        showTip(m_recorder->captionTip());
    };
}

void PortMenu::setTrend(TrendWindow &trend)
{
    m_trend = &trend;
}

void PortMenu::showTip(const std::string &text)
{
    if (!m_tooltip)
        return;
    std::wstring tip = wideText(text);
    TTTOOLINFOW tool {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = m_hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(m_form.Label1);
    tool.lpszText = tip.data(); // copied by the tooltip
    SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

PortMenu::~PortMenu()
{
    // A window that is gone took its subclasses and the tooltip with it.
    if (!m_form.handle())
        return;
    RemoveWindowSubclass(m_hwnd, windowProc, 0);
    for (HWND edit : m_edits)
        RemoveWindowSubclass(edit, editProc, 0);
    if (m_tooltip)
        DestroyWindow(m_tooltip);
}

LRESULT CALLBACK PortMenu::windowProc(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self)
{
    if (message == WM_CONTEXTMENU
        && reinterpret_cast<PortMenu *>(self)->onContextMenu(
            GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)))
        return 0;
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK PortMenu::editProc(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self)
{
    if (message == WM_CONTEXTMENU && GET_X_LPARAM(lParam) == -1 && GET_Y_LPARAM(lParam) == -1) {
        return SendMessageW(reinterpret_cast<PortMenu *>(self)->m_hwnd, WM_CONTEXTMENU,
            reinterpret_cast<WPARAM>(hwnd), lParam);
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

bool PortMenu::onContextMenu(int x, int y)
{
    POINT at { x, y };
    if (x == -1 && y == -1) {
        // From the keyboard, wherever the focus is: under the caption that names the port.
        RECT caption;
        GetWindowRect(m_form.Label1, &caption);
        at = { caption.left, caption.bottom };
    } else {
        const std::optional<std::string> control = controlAt(at);
        if (!control || !portMenuAt(*control))
            return false; // the window's own menu, if it has one there (a scroll bar's)
    }
    m_form.run([this, at] { popup(at); });
    return true;
}

std::optional<std::string> PortMenu::controlAt(POINT screen) const
{
    POINT client = screen;
    ScreenToClient(m_hwnd, &client);
    RECT area;
    GetClientRect(m_hwnd, &area);
    if (!PtInRect(&area, client))
        return std::nullopt;
    // A child that lets the mouse through (the recording's mark) is the free area behind it.
    HWND child = ChildWindowFromPointEx(m_hwnd, client, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (!child || child == m_hwnd)
        return std::string();
    for (std::size_t row = 0; row < formControlCount; ++row) {
        if (m_form.control(formControls[row].name) == child)
            return std::string(formControls[row].name);
    }
    return std::nullopt;
}

void PortMenu::popup(POINT screen)
{
    // While the port is open ("open" disabled), the port cannot change.
    const std::vector<PortEntry> entries = m_choice.entries(!IsWindowEnabled(m_form.open));
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PortEntry &entry = entries[i];
        // The text after a tab stands in a column of its own.
        const std::wstring text = menuText(entry.text) + L'\t' + menuText(entry.detail);
        AppendMenuW(menu,
            MF_STRING | (entry.current ? MF_CHECKED : MF_UNCHECKED)
                | (entry.enabled ? MF_ENABLED : MF_GRAYED),
            UINT_PTR(i + 1), text.c_str());
    }
    if (m_recorder) {
        const bool recording = m_recorder->recording();
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | (recording ? MF_GRAYED : MF_ENABLED), recordEntry,
            wideText(recordMenuText).c_str());
        AppendMenuW(menu, MF_STRING | (recording ? MF_ENABLED : MF_GRAYED), stopRecordingEntry,
            wideText(stopRecordingMenuText).c_str());
    }
    if (m_trend) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, trendEntry, wideText(trend::trendMenuText).c_str());
    }
    // The port's notifications and the gate's ticks go on while the menu is open.
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
        screen.x, screen.y, 0, m_hwnd, nullptr));
    DestroyMenu(menu);
    // The focus the menu gives back never lands on a button that sends.
    SendMessageW(m_hwnd, WM_FOCUS_RETURNED, 0, 0);
    if (m_trend && chosen == trendEntry) {
        m_trend->open();
        return;
    }
    if (m_recorder && chosen == recordEntry && !m_recorder->recording()) {
        m_recorder->recordToFile();
        return;
    }
    if (m_recorder && chosen == stopRecordingEntry) {
        m_recorder->stopRecording();
        return;
    }
    if (chosen == 0 || chosen > entries.size() || !entries[chosen - 1].enabled
        || !IsWindowEnabled(m_form.open))
        return;
    m_choice.take(entries[chosen - 1]);
    showCaption();
    if (m_trend)
        m_trend->portChosen();
}

void PortMenu::showCaption()
{
    showText(m_form.Label1, m_choice.caption());
    fitLabelToText(m_form.Label1);
}
