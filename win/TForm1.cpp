// SPDX-License-Identifier: MIT
#include "TForm1.h"

#include "Application.h"
#include "Calibration.h"
#include "ErrorBox.h"
#include "LegibleEdit.h"
#include "StatusFrame.h"
#include "WideText.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Which member of TForm1 each control of the design fills.
struct Member {
    const char *name;
    HWND TForm1::*member;
};

#define RELAYMON_MEMBER(name) { #name, &TForm1::name },
const Member members[] = { RELAYMON_FORM_CONTROLS(RELAYMON_MEMBER) };
#undef RELAYMON_MEMBER

HWND TForm1::*memberOf(const char *name)
{
    for (const Member &m : members) {
        if (std::strcmp(m.name, name) == 0)
            return m.member;
    }
    throw std::logic_error(std::string("no member for control ") + name);
}

// The click handlers, bound by the control's name.
const std::pair<const char *, void (TForm1::*)()> clicks[] = {
    { "open", &TForm1::openClick },
    { "close", &TForm1::closeClick },
    { "clear", &TForm1::clearClick },
    { "Button1", &TForm1::Button1Click },
    { "Button2", &TForm1::Button2Click },
    { "Button3", &TForm1::Button3Click },
};

// Child-window ids: the control's row in the design table, past the ids Windows reserves.
constexpr int firstControlId = 100;

struct ControlClass {
    const wchar_t *windowClass;
    DWORD style;
    DWORD exStyle;
};

ControlClass classOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Label:
        // One line each; no accelerators: "&" is an ordinary letter in a caption.
        return { L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0 };
    case ControlKind::Memo:
        // Wraps at the edge and shows one line; no scroll bars.
        return { L"EDIT", ES_MULTILINE | WS_TABSTOP, WS_EX_CLIENTEDGE };
    case ControlKind::Button:
        return { L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0 };
    case ControlKind::Edit:
        return { L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE };
    case ControlKind::CheckBox:
        return { L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0 };
    }
    throw std::logic_error("unknown kind of control");
}

// The multi-line edit wants "\r\n" between lines.
std::wstring designText(const ControlDesign &control)
{
    std::wstring text;
    for (wchar_t c : wideText(control.text)) {
        if (c == L'\n' && control.kind == ControlKind::Memo)
            text += L'\r';
        text += c;
    }
    return text;
}

bool overlaps(const DesignRect &a, const DesignRect &b)
{
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height
        && b.top < a.top + a.height;
}

} // namespace

TForm1::TForm1(HINSTANCE instance)
    : m_instance(instance)
{
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TForm1::windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The program's own icon (resource 1), for the title bar, the taskbar and Alt+Tab.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!windowClass.hIcon)
        windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    // The classic scroll-bar grey behind the window, its labels and its check boxes.
    windowClass.hbrBackground = GetSysColorBrush(COLOR_SCROLLBAR);
    windowClass.lpszClassName = className;
    WNDCLASSEXW existing {};
    if (!GetClassInfoExW(instance, className, &existing) && !RegisterClassExW(&windowClass))
        throw std::runtime_error("The window class could not be registered");

    // Outer size with the frame, at the stored position. Owned by the application's window,
    // which the taskbar button and Alt+Tab show by the application title.
    HWND application = applicationWindow(instance);
    m_hwnd = CreateWindowExW(0, className, wideText(formDesign.caption).c_str(),
        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, formDesign.left, formDesign.top,
        formDesign.outerWidth, formDesign.outerHeight, application, nullptr, instance, this);
    if (!m_hwnd) {
        throw std::runtime_error(
            m_createFailure.empty() ? "The main window could not be created" : m_createFailure);
    }
    m_created = true;
    // The taskbar button shows the window's icon.
    for (const auto &[size, icon] :
        { std::pair { ICON_BIG, GCLP_HICON }, { ICON_SMALL, GCLP_HICONSM } })
        SendMessageW(application, WM_SETICON, size, LPARAM(GetClassLongPtrW(m_hwnd, icon)));

    Comm1.DeviceName = "Com1";
    Comm1.BaudRate = cbr19200;
    // One notification per burst: the tick takes what arrived meanwhile and watches again.
    Comm1.HoldRxChar = true;
    Comm1.OnRxChar = [this](int Count) {
        Comm1RxChar(Count);
    };
    // The port's thread queues the notification and wakes the window's thread with a posted
    // message; the window takes it up in its message loop, or in the loop of an error box.
    // A full message queue refuses the message; the port then tries again.
    Comm1.setPostToUi([this](TComm::Closure closure) { return postToUi(std::move(closure)); });
}

bool TForm1::postToUi(TComm::Closure closure)
{
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        m_posted.push_back(std::move(closure));
    }
    HWND hwnd = m_hwnd;
    return hwnd && PostMessageW(hwnd, WM_COMM_RXCHAR, 0, 0);
}

TForm1::~TForm1()
{
    // The port closes before any control or the timer goes, and nothing it still had in hand
    // reaches the handlers.
    Comm1.OnRxChar = nullptr;
    Comm1.Close();
    if (m_hwnd)
        DestroyWindow(m_hwnd);
}

int TForm1::scaled(int designPixels) const
{
    return int(std::lround(designPixels * scale()));
}

HWND TForm1::control(const std::string &name) const
{
    for (const Member &m : members) {
        if (name == m.name)
            return this->*m.member;
    }
    return nullptr;
}

std::array<HWND, 16> TForm1::relayFlags() const
{
    return { CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7, CheckBox8,
        CheckBox9, CheckBox10, CheckBox11, CheckBox12, CheckBox13, CheckBox14, CheckBox15,
        CheckBox16 };
}

LRESULT CALLBACK TForm1::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *form
            = static_cast<TForm1 *>(reinterpret_cast<LPCREATESTRUCT>(lParam)->lpCreateParams);
        form->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto *form = reinterpret_cast<TForm1 *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return form->handleMessage(hwnd, message, wParam, lParam);
}

LRESULT TForm1::handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        HANDLE_MSG(hwnd, WM_CREATE, OnCreate);
        HANDLE_MSG(hwnd, WM_COMMAND, OnCommand);
        HANDLE_MSG(hwnd, WM_TIMER, OnTimer);
        HANDLE_MSG(hwnd, WM_CTLCOLORSTATIC, OnCtlColorStatic);
        HANDLE_MSG(hwnd, WM_ACTIVATE, OnActivate);
        HANDLE_MSG(hwnd, WM_SIZE, OnSize);
        HANDLE_MSG(hwnd, WM_HSCROLL, OnHScroll);
        HANDLE_MSG(hwnd, WM_VSCROLL, OnVScroll);
        HANDLE_MSG(hwnd, WM_MOUSEWHEEL, OnMouseWheel);
        HANDLE_MSG(hwnd, WM_SYSCOMMAND, OnSysCommand);
        HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
        HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
    case WM_MOUSEHWHEEL:
        OnMouseHWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_COMM_RXCHAR:
        OnRxCharPosted();
        return 0;
    case WM_FOCUS_RETURNED:
        OnFocusReturned();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL TForm1::OnCreate(HWND hwnd, LPCREATESTRUCT)
{
    const int dpi = dpiOf(hwnd);
    m_background = GetSysColorBrush(COLOR_SCROLLBAR);
    try {
        m_fonts.choose(hwnd, dpi);
        createControls();
    } catch (const std::exception &failure) {
        m_createFailure = failure.what();
        return FALSE; // CreateWindowExW fails, and the constructor reports it
    }
    // The outer size follows the monitor's resolution, as the controls do.
    if (dpi != formDesign.dpi) {
        SetWindowPos(hwnd, nullptr, 0, 0, MulDiv(formDesign.outerWidth, dpi, formDesign.dpi),
            MulDiv(formDesign.outerHeight, dpi, formDesign.dpi), SWP_NOMOVE | SWP_NOZORDER);
    }
    SetFocus(open);
    return TRUE;
}

void TForm1::createControls()
{
    for (std::size_t row = 0; row < formControlCount; ++row) {
        const ControlDesign &design = formControls[row];
        const ControlClass kind = classOf(design.kind);
        DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | kind.style;
        if (!design.enabled)
            style |= WS_DISABLED;
        const DesignRect &g = design.geometry;
        HWND hwnd = CreateWindowExW(kind.exStyle, kind.windowClass, designText(design).c_str(),
            style, scaled(g.left), scaled(g.top), scaled(g.width), scaled(g.height), m_hwnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(firstControlId + row)), m_instance,
            nullptr);
        if (!hwnd)
            throw std::runtime_error(std::string("Control ") + design.name + " not created");
        this->*memberOf(design.name) = hwnd;

        // The window's face; headings bold italic at their own height.
        HFONT font = design.headingPixels > 0 ? m_fonts.heading(scaled(design.headingPixels))
                                              : m_fonts.font();
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (design.kind == ControlKind::Edit || design.kind == ControlKind::Memo)
            keepLegibleWhenDisabled(hwnd);
        if (design.kind == ControlKind::Label)
            fitLabelToText(hwnd);
    }

    // Where two buttons overlap, the later one of the design lies on top. Windows stacks
    // children in creation order, the first on top, and tabs in stacking order; of each such
    // pair only one is enabled at a time, so moving the later one just above the earlier one
    // leaves the tab order among enabled controls as designed.
    for (std::size_t later = 0; later < formControlCount; ++later) {
        const ControlDesign &top = formControls[later];
        if (top.kind != ControlKind::Button)
            continue;
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const ControlDesign &below = formControls[earlier];
            if (below.kind != ControlKind::Button || !overlaps(top.geometry, below.geometry))
                continue;
            HWND above = GetWindow(this->*memberOf(below.name), GW_HWNDPREV);
            SetWindowPos(this->*memberOf(top.name), above ? above : HWND_TOP, 0, 0, 0, 0,
                SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
}

void TForm1::run(const std::function<void()> &handler)
{
    // A button that disables itself loses the focus; its partner takes it (or, were that
    // disabled, the next control in tab order), so a keyboard user is never left without one.
    HWND focused = GetFocus();
    try {
        handler();
    } catch (const std::exception &failure) {
        showErrorBox(m_hwnd, applicationTitle(), failure.what());
    }
    if (focused && IsChild(m_hwnd, focused) && !IsWindowEnabled(focused)) {
        if (HWND next = focusHeirOf(focused))
            SetFocus(next);
    }
}

HWND TForm1::focusHeirOf(HWND from) const
{
    const int row = GetDlgCtrlID(from) - firstControlId;
    if (row < 0 || row >= int(formControlCount) || formControls[row].tab < 0)
        return nullptr;
    if (const char *partner = focusPartnerOf(formControls[row].name)) {
        HWND control = this->*memberOf(partner);
        if (control && IsWindowEnabled(control) && IsWindowVisible(control))
            return control;
    }
    // The design's tab order, not Windows' own next tab item: Windows follows the stacking,
    // which puts the upper of two overlapping buttons first.
    int lastTab = 0;
    for (std::size_t i = 0; i < formControlCount; ++i)
        lastTab = std::max(lastTab, formControls[i].tab);
    for (int step = 1; step <= lastTab; ++step) {
        const int tab = (formControls[row].tab + step) % (lastTab + 1);
        for (std::size_t i = 0; i < formControlCount; ++i) {
            HWND control = formControls[i].tab == tab && !sendsToDevice(formControls[i].name)
                ? this->*memberOf(formControls[i].name)
                : nullptr;
            if (control && IsWindowEnabled(control) && IsWindowVisible(control))
                return control;
        }
    }
    return nullptr;
}

HWND TForm1::returningFocus(HWND focus) const
{
    const int row = GetDlgCtrlID(focus) - firstControlId;
    if (!focus || !IsChild(m_hwnd, focus) || row < 0 || row >= int(formControlCount))
        return focus;
    const std::string heir = focusOnReturn(formControls[row].name, [this](const std::string &name) {
        HWND control = this->control(name);
        return control && IsWindowEnabled(control) && IsWindowVisible(control);
    });
    return control(heir);
}

void TForm1::OnFocusReturned()
{
    // The box (or dialog, or menu) gave the focus back; Windows has activated the window again
    // by now, but a window activated by nobody (no window manager) gets here all the same.
    HWND focused = GetFocus();
    if (focused && GetActiveWindow() == m_hwnd) {
        if (HWND heir = returningFocus(focused); heir && heir != focused)
            SetFocus(heir);
    } else if (m_focus) {
        m_focus = returningFocus(m_focus);
    }
}

void TForm1::OnCommand(HWND, int id, HWND, UINT code)
{
    const int row = id - firstControlId;
    if (code != BN_CLICKED || row < 0 || row >= int(formControlCount))
        return;
    for (const auto &[name, handler] : clicks) {
        if (std::strcmp(name, formControls[row].name) == 0)
            run([this, handler = handler] { (this->*handler)(); });
    }
}

void TForm1::OnTimer(HWND, UINT id)
{
    if (id == Timer1)
        run([this] { Timer1Timer(); });
}

void TForm1::OnRxCharPosted()
{
    std::vector<TComm::Closure> posted;
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        posted.swap(m_posted);
    }
    for (const TComm::Closure &closure : posted)
        run(closure);
}

HBRUSH TForm1::OnCtlColorStatic(HWND, HDC dc, HWND control, int)
{
    wchar_t windowClass[16] {};
    GetClassNameW(control, windowClass, 16);
    if (_wcsicmp(windowClass, L"EDIT") == 0) {
        // Disabled edit boxes and the strip keep the window colour, and their readings stay
        // legible: the classic darker grey rather than the faint one.
        SetTextColor(dc, readingTextColour());
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return GetSysColorBrush(COLOR_WINDOW);
    }
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
    return m_background;
}

void TForm1::OnActivate(HWND hwnd, UINT state, HWND, BOOL minimized)
{
    if (state == WA_INACTIVE) {
        m_focus = GetFocus();
        return;
    }
    if (minimized)
        return;
    // Back to where the focus was, else the first enabled control in tab order; never to a
    // button that sends: this is the focus that a box closing (by itself, as the box of a lost
    // device does) or another program's window gives back, and the key meant for it would press
    // the button.
    HWND heir = m_focus && IsWindow(m_focus) ? returningFocus(m_focus) : nullptr;
    if (heir && IsWindowEnabled(heir))
        SetFocus(heir);
    else if (HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE))
        SetFocus(first);
}

void TForm1::OnSize(HWND hwnd, UINT, int width, int height)
{
    // The controls keep their places; a client area smaller than their extent scrolls.
    m_scrolling.resize(
        hwnd, { scaled(formDesign.width), scaled(formDesign.height) }, width, height);
}

void TForm1::OnHScroll(HWND hwnd, HWND, UINT code, int)
{
    m_scrolling.scroll(hwnd, SB_HORZ, code, scaled(formDesign.lineHeight));
}

void TForm1::OnVScroll(HWND hwnd, HWND, UINT code, int)
{
    m_scrolling.scroll(hwnd, SB_VERT, code, scaled(formDesign.lineHeight));
}

void TForm1::OnMouseWheel(HWND hwnd, int, int, int delta, UINT)
{
    // The controls pass the wheel on to the window. It scrolls up and down where the window is
    // too low for the controls, else left and right where it is too narrow.
    if (!m_scrolling.wheel(hwnd, SB_VERT, delta, scaled(formDesign.lineHeight)))
        m_scrolling.wheel(hwnd, SB_HORZ, -delta, scaled(formDesign.lineHeight));
}

void TForm1::OnMouseHWheel(int delta)
{
    m_scrolling.wheel(m_hwnd, SB_HORZ, delta, scaled(formDesign.lineHeight));
}

void TForm1::OnSysCommand(HWND hwnd, UINT command, int x, int y)
{
    // Minimising the window minimises the application: its window has the taskbar button.
    HWND application = GetWindow(hwnd, GW_OWNER);
    if ((command & 0xFFF0) == SC_MINIMIZE && application) {
        ShowWindow(application, SW_MINIMIZE);
        return;
    }
    FORWARD_WM_SYSCOMMAND(hwnd, command, x, y, DefWindowProcW);
}

void TForm1::OnClose(HWND hwnd)
{
    // The port closes first, and nothing it still had in hand reaches the handlers; then the
    // window goes with its controls and the timer.
    Comm1.OnRxChar = nullptr;
    Comm1.Close();
    DestroyWindow(hwnd);
}

void TForm1::OnDestroy(HWND hwnd)
{
    Comm1.OnRxChar = nullptr;
    Comm1.Close();
    KillTimer(hwnd, Timer1);
    m_timerRunning = false;
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        m_posted.clear();
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    m_hwnd = nullptr;
    // The message loop ends with the window. A window whose creation failed ends none: the
    // start-up's error box is still to come, and a waiting quit message would end its loop
    // at once (Windows sends WM_DESTROY then, Wine does not).
    if (m_created)
        PostQuitMessage(0);
}

void TForm1::setTimer1(bool enabled)
{
    if (enabled == m_timerRunning)
        return;
    if (enabled) {
        if (!SetTimer(m_hwnd, Timer1, UINT(formDesign.gateIntervalMs), nullptr))
            throw std::runtime_error("Not enough timers available");
    } else {
        KillTimer(m_hwnd, Timer1);
    }
    m_timerRunning = enabled;
}

void TForm1::openClick()
{
    Comm1.Open();
    EnableWindow(open, FALSE);
    EnableWindow(close, TRUE);
    if (OnPortChanged)
        OnPortChanged(true);
}

void TForm1::closeClick()
{
    Comm1.Close();
    EnableWindow(open, TRUE);
    EnableWindow(close, FALSE);
    if (OnPortChanged)
        OnPortChanged(false);
}

void TForm1::clearClick()
{
    showText(Memo1, "");
}

void TForm1::Button1Click()
{
    OutBytes[0] = calibrationByte(textOf(Edit11));
    // A closed port or a failed write is not reported.
    const bool open = Comm1.Enabled();
    Comm1.Write(OutBytes, 1);
    if (open && OnCalibrationWritten)
        OnCalibrationWritten(OutBytes[0]);
}

void TForm1::Button2Click()
{
    EnableWindow(Button2, FALSE);
    EnableWindow(Button3, TRUE);
}

void TForm1::Button3Click()
{
    EnableWindow(Button3, FALSE);
    EnableWindow(Button2, TRUE);
}

void TForm1::Comm1RxChar(int Count)
{
    if (!m_timerRunning)
        m_burstBegan = std::chrono::system_clock::now();
    m_gate.receive(Count, readPort());
    // The gate runs 60 ms from the first notification of a burst; later ones only append.
    try {
        setTimer1(true);
    } catch (...) {
        // No tick will come to watch the line again: it is watched again here, so reception
        // goes on, and the next arrival tries the timer anew.
        Comm1.ResumeRxChar();
        throw;
    }
}

void TForm1::Timer1Timer()
{
    setTimer1(false);
    // What arrived while the gate was open waited in the driver: it belongs to this burst.
    const auto burst = m_gate.tick(Comm1.InQueCount(), readPort());
    Comm1.ResumeRxChar();
    showText(Memo1, burst ? burst->dump : std::string());
    if (burst && burst->status)
        showStatus(*burst->status);
    if (burst) {
        for (const BurstShown &shown : OnBurstShown) {
            if (shown)
                shown(*burst, m_burstBegan);
        }
    }
}

BurstGate::ReadFn TForm1::readPort()
{
    return [this](std::uint8_t *buffer, int n) {
        return Comm1.Read(buffer, n);
    };
}

void TForm1::showStatus(const StatusFrame &frame)
{
    showText(Edit1, frame.voltage);
    showText(Edit2, frame.current);
    showText(Edit3, frame.phase);
    showText(Edit5, frame.umax);
    showText(Edit4, frame.umin);
    showText(Edit6, frame.time);
    showText(Edit7, frame.calibration);
    showText(Edit8, frame.voltageRaw);
    showText(Edit9, frame.currentRaw);
    showText(Edit10, frame.phaseByte);
    // A box is set only when its state flips: setting the same state again may repaint it.
    const auto boxes = relayFlags();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const int state = frame.flags[i] ? BST_CHECKED : BST_UNCHECKED;
        if (Button_GetCheck(boxes[i]) != state)
            Button_SetCheck(boxes[i], state);
    }
}
