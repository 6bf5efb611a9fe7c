// SPDX-License-Identifier: MIT
// The Win32 window, in this process, driven with window messages as the operator's clicks and
// keys would drive it, with COM1 as its port and the device played on COM2.
#include "doctest.h"

#include "FormDesign.h"
#include "LegibleEdit.h"
#include "TForm1.h"
#include "WinTest.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct FormFixture {
    DevicePort device; // COM2, the far end of the window's COM1
    std::unique_ptr<TForm1> form;

    FormFixture()
        : form(std::make_unique<TForm1>(GetModuleHandleW(nullptr)))
    {
        ShowWindow(form->handle(), SW_SHOWNORMAL);
        SetForegroundWindow(form->handle());
        pumpUntil([&] { return GetActiveWindow() == form->handle(); }, 5000);
    }

    void click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

    bool openPort()
    {
        click(form->open);
        return form->Comm1.Enabled();
    }

    // The first burst after start-up is discarded: its tick only empties the strip.
    bool primeGate()
    {
        return device.send({ 0xEE }) && pumpUntil([&] { return memo().empty(); });
    }

    // Sends bytes as the device and waits until the strip shows them as one burst.
    bool sendBurst(const Bytes &bytes)
    {
        setWindowText(form->Memo1, "-");
        return device.send(bytes) && pumpUntil([&] { return memo() == dumpText(bytes); });
    }

    std::string memo() const { return windowText(form->Memo1); }

    std::vector<std::string> fields() const // Edit1 .. Edit10
    {
        return { windowText(form->Edit1), windowText(form->Edit2), windowText(form->Edit3),
            windowText(form->Edit4), windowText(form->Edit5), windowText(form->Edit6),
            windowText(form->Edit7), windowText(form->Edit8), windowText(form->Edit9),
            windowText(form->Edit10) };
    }
};

// A status frame and the fields Edit1 .. Edit10 show for it: voltage 500, current 2, phase 7,
// Umax 250, Umin 190, Time 19 (an XOFF on the line), phase byte 3, flags 0x41 and 0x81,
// calibration 151.
const Bytes statusFrame { 0xF4, 0x01, 2, 0, 7, 0, 250, 0, 190, 0, 19, 0, 0xAA, 0x55, 3, 0x41, 0x81,
    151 };
const std::vector<std::string> statusFields { "274", "47", "07", "190", "250", "19", "151", "500",
    "02", "03" };

std::string className(HWND hwnd)
{
    wchar_t name[32] {};
    GetClassNameW(hwnd, name, 32);
    std::string text;
    for (const wchar_t *c = name; *c; ++c)
        text += char(*c);
    return text;
}

// The control's rectangle in its parent's client area.
RECT placeOf(HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

std::string expectedText(const ControlDesign &design)
{
    std::string text;
    for (const char *c = design.text; *c; ++c) {
        if (*c == '\n' && design.kind == ControlKind::Memo)
            text += '\r';
        text += *c;
    }
    return text;
}

} // namespace

TEST_CASE("every control as the design gives it")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    // Liberation Sans stands in for the design font under Wine: its line is shorter, and the
    // layout keeps the design's size.
    CHECK_EQ(form.scale(), 1.0);
    for (std::size_t row = 0; row < formControlCount; ++row) {
        const ControlDesign &design = formControls[row];
        INFO(design.name);
        HWND control = form.control(design.name);
        REQUIRE(control);
        const LONG style = GetWindowLongW(control, GWL_STYLE);
        switch (design.kind) {
        case ControlKind::Label:
            CHECK_EQ(className(control), "Static");
            CHECK((style & SS_NOPREFIX) != 0);
            break;
        case ControlKind::Memo:
            CHECK_EQ(className(control), "Edit");
            CHECK((style & ES_MULTILINE) != 0);
            CHECK_EQ(style & (WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL), 0);
            break;
        case ControlKind::Edit:
            CHECK_EQ(className(control), "Edit");
            CHECK_EQ(style & ES_MULTILINE, 0);
            break;
        case ControlKind::Button:
            CHECK_EQ(className(control), "Button");
            CHECK_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON); // no default button
            break;
        case ControlKind::CheckBox:
            CHECK_EQ(className(control), "Button");
            CHECK_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
            break;
        }
        CHECK_EQ(windowText(control), expectedText(design));
        CHECK_EQ(bool(IsWindowEnabled(control)), design.enabled);
        // At the design's scale every control stands where the design puts it (the suite at
        // 144 dpi checks a larger scale).
        const RECT place = placeOf(control);
        CHECK_EQ(place.left, design.geometry.left);
        CHECK_EQ(place.top, design.geometry.top);
        // Labels size themselves to their text; everything else has the design's size.
        if (design.kind != ControlKind::Label) {
            CHECK_EQ(place.right - place.left, design.geometry.width);
            CHECK_EQ(place.bottom - place.top, design.geometry.height);
        }
    }
}

TEST_CASE("labels show their whole caption and stay clear of their neighbours")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    for (std::size_t row = 0; row < formControlCount; ++row) {
        const ControlDesign &label = formControls[row];
        if (label.kind != ControlKind::Label)
            continue;
        INFO(label.name);
        HWND hwnd = form.control(label.name);
        const RECT place = placeOf(hwnd);
        HDC dc = GetDC(hwnd);
        HGDIOBJ old
            = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
        SIZE extent {};
        wchar_t text[128] {};
        const int length = GetWindowTextW(hwnd, text, 128);
        GetTextExtentPoint32W(dc, text, length, &extent);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        CHECK_LE(extent.cx, place.right - place.left);
        for (std::size_t other = 0; other < formControlCount; ++other) {
            if (other == row)
                continue;
            RECT overlap;
            const RECT neighbour = placeOf(form.control(formControls[other].name));
            INFO(formControls[other].name);
            CHECK_FALSE(IntersectRect(&overlap, &place, &neighbour));
        }
    }
}

TEST_CASE("start state")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    CHECK_EQ(windowText(form.handle()), "Form1");
    RECT outer;
    GetWindowRect(form.handle(), &outer);
    CHECK_EQ(outer.left, 190);
    CHECK_EQ(outer.top, 113);
    CHECK_EQ(outer.right - outer.left, 760);
    CHECK_EQ(outer.bottom - outer.top, 581);
    const LONG style = GetWindowLongW(form.handle(), GWL_STYLE);
    CHECK((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW); // sizeable, min and max

    // The scroll-bar grey behind the window, the labels and the check boxes; edit boxes keep
    // the window colour while disabled.
    CHECK_EQ(reinterpret_cast<HBRUSH>(GetClassLongPtrW(form.handle(), GCLP_HBRBACKGROUND)),
        GetSysColorBrush(COLOR_SCROLLBAR));
    HDC dc = GetDC(form.handle());
    auto colourOf = [&](HWND control) {
        return reinterpret_cast<HBRUSH>(SendMessageW(form.handle(), WM_CTLCOLORSTATIC,
            reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    };
    CHECK_EQ(colourOf(form.Label3), GetSysColorBrush(COLOR_SCROLLBAR));
    CHECK_EQ(colourOf(form.CheckBox1), GetSysColorBrush(COLOR_SCROLLBAR));
    CHECK_EQ(colourOf(form.Edit1), GetSysColorBrush(COLOR_WINDOW));
    CHECK_EQ(colourOf(form.Memo1), GetSysColorBrush(COLOR_WINDOW));
    ReleaseDC(form.handle(), dc);

    // The window font at 11 pixels, the headings bold italic at 16, 13 and 19.
    auto fontOf = [](HWND control) {
        LOGFONTW font {};
        GetObjectW(
            reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        return font;
    };
    CHECK_EQ(fontOf(form.Edit1).lfHeight, -11);
    const struct {
        HWND label;
        int pixels;
    } headings[] = { { form.Label1, 16 }, { form.Label11, 13 }, { form.Label13, 19 } };
    for (const auto &heading : headings) {
        const LOGFONTW font = fontOf(heading.label);
        CHECK_EQ(font.lfHeight, -heading.pixels);
        CHECK_EQ(font.lfWeight, FW_BOLD);
        CHECK(font.lfItalic);
    }

    // Where two buttons overlap, the later one of the design lies on top.
    CHECK_EQ(ChildWindowFromPointEx(form.handle(), { 89, 490 }, CWP_SKIPINVISIBLE), form.close);
    CHECK_EQ(ChildWindowFromPointEx(form.handle(), { 513, 110 }, CWP_SKIPINVISIBLE), form.Button3);

    CHECK_FALSE(form.Comm1.Enabled());
    CHECK_FALSE(form.Timer1Enabled());
    for (HWND box : form.relayFlags())
        CHECK_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    CHECK_EQ(GetFocus(), form.open);
}

TEST_CASE("the application's window owns the window, titled with the application title")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    // The taskbar button and the Alt+Tab entry belong to the unowned window, and read its
    // title; the caption stays "Form1".
    HWND application = GetWindow(form.handle(), GW_OWNER);
    REQUIRE(application);
    CHECK_EQ(windowText(application), "tst_win_window");
    CHECK_EQ(windowText(form.handle()), "Form1");
    CHECK_FALSE(GetWindow(application, GW_OWNER));
    CHECK_EQ(GetWindowLongW(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    CHECK_EQ(GetWindowLongW(form.handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
    RECT place;
    GetWindowRect(application, &place);
    CHECK(IsRectEmpty(&place)); // never seen

    // Minimising the window minimises the application, and restoring it brings it back.
    SendMessageW(form.handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    CHECK(IsIconic(application));
    CHECK_FALSE(IsWindowVisible(form.handle()));
    ShowWindow(application, SW_RESTORE);
    CHECK(IsWindowVisible(form.handle()));
    CHECK_FALSE(IsIconic(form.handle()));
    MESSAGE("not shown here: the taskbar and Alt+Tab themselves (Wine under Xvfb has neither)");
}

TEST_CASE("the tab key goes round the enabled controls in the designed order")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    REQUIRE_EQ(GetFocus(), form.open);
    // The caret stands inside the edit box's text, as a click would leave it.
    SendMessageW(form.Edit11, EM_SETSEL, 1, 1);
    std::vector<HWND> expected { form.clear, form.Edit11, form.Button1 };
    for (HWND box : form.relayFlags())
        expected.push_back(box);
    expected.push_back(form.Button2);
    expected.push_back(form.open);
    for (HWND next : expected) {
        // The key as the message loop hands it to the dialog manager.
        MSG tab { GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {} };
        CHECK(IsDialogMessageW(form.handle(), &tab));
        CHECK_EQ(GetFocus(), next);
        if (next == form.Edit11) {
            // Entering the edit box by keyboard selects its whole text.
            DWORD from = 0, to = 0;
            SendMessageW(form.Edit11, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                reinterpret_cast<LPARAM>(&to));
            CHECK_EQ(from, 0u);
            CHECK_EQ(to, 3u);
        }
    }
}

TEST_CASE("a button that disables itself hands the focus to its partner")
{
    // Each button of a pair hands it to the other, which the press has enabled, as on Linux.
    // Windows' own next tab item follows the stacking of the overlapping buttons and gave
    // "clear" after "open", "close" after "вкл".
    const struct {
        const char *pressed;
        const char *before; // pressed first, to enable `pressed`; nullptr if it is enabled
        const char *focusAfter;
    } rows[] = {
        { "open", nullptr, "close" },
        { "Button2", nullptr, "Button3" },
        { "close", "open", "open" },
        { "Button3", "Button2", "Button2" },
    };
    for (const auto &row : rows) {
        INFO(std::string(row.pressed));
        FormFixture fixture;
        TForm1 &form = *fixture.form;
        if (row.before)
            fixture.click(form.control(row.before));
        HWND pressed = form.control(row.pressed);
        REQUIRE(IsWindowEnabled(pressed));
        SetFocus(pressed);
        // The space bar, as a keyboard user presses the button.
        MSG down { pressed, WM_KEYDOWN, VK_SPACE, 0, 0, {} };
        MSG up { pressed, WM_KEYUP, VK_SPACE, LPARAM(0xC0000000), 0, {} };
        IsDialogMessageW(form.handle(), &down);
        IsDialogMessageW(form.handle(), &up);
        CHECK_FALSE(IsWindowEnabled(pressed));
        CHECK_EQ(GetFocus(), form.control(row.focusAfter));
    }
}

TEST_CASE("a window smaller than the controls scrolls instead of moving them")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    CHECK_EQ(GetWindowLongW(form.handle(), GWL_STYLE) & WS_HSCROLL, 0);
    const RECT before = placeOf(form.Edit11);
    SetWindowPos(form.handle(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    pumpUntil([] { return false; }, 200); // let the window settle: nothing to wait for
    const LONG style = GetWindowLongW(form.handle(), GWL_STYLE);
    CHECK((style & WS_HSCROLL) != 0);
    CHECK((style & WS_VSCROLL) != 0);
    const RECT after = placeOf(form.Edit11);
    CHECK(EqualRect(&before, &after));

    // Scrolling moves every control by the same amount.
    const RECT memo = placeOf(form.Memo1);
    SendMessageW(form.handle(), WM_HSCROLL, SB_LINERIGHT, 0);
    const RECT scrolledEdit = placeOf(form.Edit11), scrolledMemo = placeOf(form.Memo1);
    CHECK_LT(scrolledEdit.left, before.left);
    CHECK_EQ(scrolledEdit.left - before.left, scrolledMemo.left - memo.left);
}

// The wheel as Windows delivers it: to the control with the focus, which passes it on to the
// window.
void turnWheel(HWND focused, UINT message, int notches)
{
    SendMessageW(focused, message, MAKEWPARAM(0, WORD(short(notches * WHEEL_DELTA))), 0);
}

TEST_CASE("the mouse wheel scrolls a window smaller than the controls")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    REQUIRE_EQ(GetFocus(), form.open);
    // At the designed size everything shows, and the wheel moves nothing.
    const RECT designed = placeOf(form.Edit11);
    turnWheel(form.open, WM_MOUSEWHEEL, -1);
    RECT place = placeOf(form.Edit11);
    CHECK(EqualRect(&designed, &place));

    SetWindowPos(form.handle(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    pumpUntil([] { return false; }, 200); // let the window settle: nothing to wait for
    // Towards the user: the controls move up; away: back down.
    turnWheel(form.open, WM_MOUSEWHEEL, -1);
    place = placeOf(form.Edit11);
    CHECK_LT(place.top, designed.top);
    CHECK_EQ(place.left, designed.left);
    CHECK_EQ(GetScrollPos(form.handle(), SB_VERT), designed.top - place.top);
    turnWheel(form.open, WM_MOUSEWHEEL, 1);
    place = placeOf(form.Edit11);
    CHECK_EQ(place.top, designed.top);
    // A wheel tilted to the right moves them left. (Wine does not pass the tilt on from a
    // control to its window, as Windows does: it is given to the window.)
    turnWheel(form.handle(), WM_MOUSEHWHEEL, 1);
    place = placeOf(form.Edit11);
    CHECK_LT(place.left, designed.left);
}

// SystemParametersInfoW, reporting a high-contrast theme switched on: Wine cannot switch one on.
BOOL WINAPI highContrastOn(UINT action, UINT size, void *data, UINT flags);
ImportPatch *contrastPatch = nullptr;

BOOL WINAPI highContrastOn(UINT action, UINT size, void *data, UINT flags)
{
    using Original = BOOL(WINAPI *)(UINT, UINT, void *, UINT);
    const BOOL done
        = reinterpret_cast<Original>(contrastPatch->original())(action, size, data, flags);
    if (action == SPI_GETHIGHCONTRAST && done)
        static_cast<HIGHCONTRASTW *>(data)->dwFlags |= HCF_HIGHCONTRASTON;
    return done;
}

// How many pixels of the control's client area have the colour.
int pixelsOf(HWND control, COLORREF colour)
{
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    int count = 0;
    for (int y = client.top; y < client.bottom; ++y) {
        for (int x = client.left; x < client.right; ++x)
            count += GetPixel(dc, x, y) == colour;
    }
    ReleaseDC(control, dc);
    return count;
}

TEST_CASE("the readings' grey is the theme's colour for disabled text in a high-contrast theme")
{
    const COLORREF classic = RGB(0x6D, 0x6D, 0x6D);
    const COLORREF themes = GetSysColor(COLOR_GRAYTEXT);
    REQUIRE_MESSAGE(themes != classic, "the disabled-text colour here is the classic grey itself");
    for (const bool highContrast : { false, true }) {
        CAPTURE(highContrast);
        std::optional<ImportPatch> patch;
        if (highContrast) {
            patch.emplace(
                "user32.dll", "SystemParametersInfoW", reinterpret_cast<void *>(&highContrastOn));
            contrastPatch = &*patch;
            REQUIRE(patch->active());
        }
        FormFixture fixture;
        TForm1 &form = *fixture.form;
        const COLORREF expected = highContrast ? themes : classic;
        // Both ways a reading is drawn: by the box's own painting while it is disabled, and in
        // the colours the window gives a read-only box.
        setWindowText(form.Edit1, "111");
        CHECK_GT(pixelsOf(form.Edit1, expected), 0);
        CHECK_EQ(pixelsOf(form.Edit1, highContrast ? classic : themes), 0);
        HDC dc = GetDC(form.handle());
        SendMessageW(form.handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
            reinterpret_cast<LPARAM>(form.Edit1));
        CHECK_EQ(GetTextColor(dc), expected);
        ReleaseDC(form.handle(), dc);
        contrastPatch = nullptr;
    }
}

// Edit1's window procedure from the outside, on top of the window's own: at WM_NCDESTROY it
// lets the window's subclass have the message, then notes whether it is still there.
LRESULT CALLBACK noteSubclassLeft(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR left)
{
    if (message != WM_NCDESTROY)
        return DefSubclassProc(hwnd, message, wParam, lParam);
    const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    *reinterpret_cast<int *>(left) = keptLegible(hwnd) ? 1 : 0;
    RemoveWindowSubclass(hwnd, noteSubclassLeft, id);
    return result;
}

TEST_CASE("the edit boxes let go of their painting before they go")
{
    FormFixture fixture;
    TForm1 &form = *fixture.form;
    REQUIRE(keptLegible(form.Edit1));
    int left = -1;
    REQUIRE(SetWindowSubclass(form.Edit1, noteSubclassLeft, 1, reinterpret_cast<DWORD_PTR>(&left)));
    fixture.form.reset();
    CHECK_EQ(left, 0);
}

TEST_CASE("a failed open shows the error box and leaves the buttons")
{
    const struct {
        const char *name, *device, *text;
    } rows[] = {
        { "no such port", "COM9", "Error accessing specified device (Error: 2) " },
        { "not a character device", "C:\\windows\\win.ini",
            "Invalid device handle, access denied (Error: -1) " },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        FormFixture fixture;
        TForm1 &form = *fixture.form;
        PortOverride port(row.device);
        BoxWatcher watcher;
        fixture.click(form.open);
        REQUIRE_EQ(watcher.boxes.size(), 1u);
        CHECK_EQ(watcher.boxes[0].text, row.text); // ends with a blank: no full stop
        CHECK_EQ(watcher.boxes[0].title, "tst_win_window");
        CHECK(watcher.boxes[0].okOnly);
        CHECK(watcher.boxes[0].errorIcon);
        CHECK(IsWindowEnabled(form.open));
        CHECK_FALSE(IsWindowEnabled(form.close));
        CHECK_FALSE(form.Comm1.Enabled());
    }
}

TEST_CASE("open, close and clear")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    SetFocus(form.open);
    REQUIRE(fixture.openPort());
    CHECK_FALSE(IsWindowEnabled(form.open));
    CHECK(IsWindowEnabled(form.close));
    CHECK(GetFocus()); // "open" disabled itself: the focus moved on
    REQUIRE(fixture.primeGate());
    REQUIRE(fixture.sendBurst({ 1, 17, 255 }));

    fixture.click(form.clear);
    CHECK_EQ(fixture.memo(), "");

    fixture.click(form.close);
    CHECK_FALSE(form.Comm1.Enabled());
    CHECK(IsWindowEnabled(form.open));
    CHECK_FALSE(IsWindowEnabled(form.close));
    // Bytes the device sends while the port is closed wait in the driver; nothing empties its
    // queue at open, and the first burst after reopening is shown.
    REQUIRE(device.send({ 9 }));
    REQUIRE(fixture.openPort());
    REQUIRE(device.send({ 2, 3 }));
    CHECK(pumpUntil([&] { return fixture.memo() == ",09,02,03"; }));
}

TEST_CASE("bursts: the gate gathers, the dump shows every byte")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());
    // The bytes a binary frame may hold: XON, XOFF, CR, LF, zero.
    const Bytes binary { 17, 19, 13, 10, 0, 255, 17 };
    CHECK(fixture.sendBurst(binary));
    // More than a burst holds: the dump shows the first 52 bytes, the next burst starts clean.
    CHECK(fixture.sendBurst(byteRun(1, 18)));
    setWindowText(fixture.form->Memo1, "-");
    REQUIRE(device.send(byteRun(100, 60)));
    CHECK(pumpUntil([&] { return fixture.memo() == dumpText(byteRun(100, 52)); }));
    CHECK(fixture.sendBurst({ 7, 8 }));
}

// A burst whose second part comes while its gate is open: the port holds those bytes back for
// the tick to read. Nothing is left to announce then, so the silence after the burst brings no
// further gate, and the dump stays on the strip. Twenty bursts: a line watched again before the
// tick has read the held bytes announces them only when the port's thread sees them first,
// which happens on some bursts, not on every one.
TEST_CASE("bytes held back while the gate is open are read by its tick, and no gate follows")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());
    for (int burst = 1; burst <= 20; ++burst) {
        CAPTURE(burst);
        const Bytes frame = byteRun(20 * burst, 18);
        REQUIRE(device.send({ frame.begin(), frame.begin() + 6 }));
        REQUIRE_MESSAGE(pumpUntil([&] { return form.Timer1Enabled(); }),
            "no gate opened for the burst's first bytes");
        REQUIRE(device.send({ frame.begin() + 6, frame.end() }));
        REQUIRE_MESSAGE(
            pumpUntil([&] { return !form.Timer1Enabled(); }), "the burst's gate never ticked");
        REQUIRE_EQ(fixture.memo(), dumpText(frame));

        // Silence on the line: no gate opens, and the strip keeps the dump.
        bool gateOpened = false;
        pumpUntil(
            [&] {
                gateOpened = gateOpened || form.Timer1Enabled();
                return false;
            },
            200);
        CHECK_MESSAGE(!gateOpened, "a second gate opened in the silence after the burst");
        REQUIRE_MESSAGE(fixture.memo() == dumpText(frame),
            "the strip went from " << dumpText(frame) << " to '" << fixture.memo()
                                   << "' in the silence after the burst");
    }
}

// The window's timer and the port's message to the window, failing on request, as the system
// lets them fail (no timer left, a full message queue): Wine cannot be brought to either.
HWND timerWindow = nullptr; // SetTimer fails for Timer1 of this window
std::atomic<int> postsToRefuse { 0 }; // PostMessageW refuses this many of the port's messages
ImportPatch *timerPatch = nullptr, *postPatch = nullptr;

UINT_PTR WINAPI failingSetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc)
{
    if (hwnd && hwnd == timerWindow && id == TForm1::Timer1)
        return 0;
    using Original = UINT_PTR(WINAPI *)(HWND, UINT_PTR, UINT, TIMERPROC);
    return reinterpret_cast<Original>(timerPatch->original())(hwnd, id, ms, proc);
}

BOOL WINAPI failingPostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == TForm1::WM_COMM_RXCHAR && postsToRefuse.fetch_sub(1) > 0) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    if (message == TForm1::WM_COMM_RXCHAR)
        postsToRefuse = 0;
    using Original = BOOL(WINAPI *)(HWND, UINT, WPARAM, LPARAM);
    return reinterpret_cast<Original>(postPatch->original())(hwnd, message, wParam, lParam);
}

TEST_CASE("reception goes on when the gate's timer cannot be set")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());
    ImportPatch patch("user32.dll", "SetTimer", reinterpret_cast<void *>(&failingSetTimer));
    timerPatch = &patch;
    REQUIRE(patch.active());

    // The first part of a burst comes when no timer is to be had: the error box says so.
    const Bytes first { 1, 2, 3 }, second { 4, 5 };
    setWindowText(form.Memo1, "-");
    {
        timerWindow = form.handle();
        BoxWatcher watcher;
        REQUIRE(device.send(first));
        // The box's own loop runs inside the notification, which has returned when it is seen.
        REQUIRE(pumpUntil([&] { return watcher.boxes.size() == 1; }));
        CHECK_EQ(watcher.boxes[0].text, "Not enough timers available.");
        CHECK_FALSE(form.Timer1Enabled());
        timerWindow = nullptr;
    }
    // The line is still watched: the next bytes start the gate, whose tick shows them all.
    REQUIRE(device.send(second));
    CHECK(pumpUntil([&] { return fixture.memo() == ",01,02,03,04,05"; }));
    timerPatch = nullptr;
}

TEST_CASE("reception goes on when the port's message to the window is refused")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());
    ImportPatch patch("user32.dll", "PostMessageW", reinterpret_cast<void *>(&failingPostMessage));
    postPatch = &patch;
    REQUIRE(patch.active());
    for (const int refused : { 1, 3 }) {
        CAPTURE(refused);
        postsToRefuse = refused;
        const Bytes burst = byteRun(10 * refused, 5);
        CHECK(fixture.sendBurst(burst));
        CHECK_EQ(postsToRefuse.load(), 0);
    }
    postsToRefuse = 0;
    postPatch = nullptr;
}

TEST_CASE("a status frame fills the fields and the relay flags")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());
    SendMessageW(form.CheckBox2, BM_SETCHECK, BST_CHECKED, 0); // ticked by the operator
    REQUIRE(fixture.sendBurst(statusFrame));
    CHECK(fixture.fields() == statusFields);
    const int checked[16] = { 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1 };
    const auto boxes = form.relayFlags();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        CAPTURE(i);
        CHECK_EQ(
            SendMessageW(boxes[i], BM_GETCHECK, 0, 0), checked[i] ? BST_CHECKED : BST_UNCHECKED);
    }
}

// What the window sends to a control while it shows a burst: new text (WM_SETTEXT), a check
// box's state (BM_SETCHECK), and the repaints that follow (WM_PAINT). Counted by a subclass
// of each control, removed again before the controls go. A box is judged by BM_SETCHECK:
// Wine repaints a box only when its state flips, where Windows may repaint one set to the
// state it has, so under Wine the repaints alone would not show a box set again.
class ControlTouches {
public:
    struct Count {
        int setText = 0, setCheck = 0, paint = 0;
    };

    ControlTouches(TForm1 &form, const std::vector<std::string> &names)
        : m_form(form)
        , m_names(names)
        , m_counts(names.size())
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            SetWindowSubclass(form.control(names[i]), &ControlTouches::count, id,
                reinterpret_cast<DWORD_PTR>(&m_counts[i]));
    }
    ~ControlTouches()
    {
        for (const std::string &name : m_names)
            RemoveWindowSubclass(m_form.control(name), &ControlTouches::count, id);
    }
    ControlTouches(const ControlTouches &) = delete;
    ControlTouches &operator=(const ControlTouches &) = delete;

    // Every repaint already due is done, and counting starts afresh.
    void restart()
    {
        flushPaints();
        std::fill(m_counts.begin(), m_counts.end(), Count {});
    }
    // The repaints that what was sent made due, done now, while counting.
    void flushPaints()
    {
        for (const std::string &name : m_names)
            UpdateWindow(m_form.control(name));
        UpdateWindow(m_form.handle());
    }
    const Count &of(const std::string &name) const
    {
        return m_counts[std::size_t(
            std::find(m_names.begin(), m_names.end(), name) - m_names.begin())];
    }

private:
    static constexpr UINT_PTR id = 7;
    static LRESULT CALLBACK count(
        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
    {
        Count &counted = *reinterpret_cast<Count *>(data);
        counted.setText += message == WM_SETTEXT;
        counted.setCheck += message == BM_SETCHECK;
        counted.paint += message == WM_PAINT;
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }

    TForm1 &m_form;
    std::vector<std::string> m_names;
    std::vector<Count> m_counts;
};

// A frame with one byte changed.
Bytes changed(Bytes frame, std::size_t at, std::uint8_t value)
{
    frame[at] = value;
    return frame;
}

TEST_CASE("a burst touches only the controls whose reading changed")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());
    int shown = 0;
    form.OnBurstShown.push_back(
        [&](const BurstGate::Burst &, std::chrono::system_clock::time_point) { ++shown; });

    // The strip, every field (Edit11, the calibration the operator types, is never a reading)
    // and every relay flag.
    std::vector<std::string> watched { "Memo1" };
    for (int i = 1; i <= 11; ++i)
        watched.push_back("Edit" + std::to_string(i));
    for (int i = 1; i <= 16; ++i)
        watched.push_back("CheckBox" + std::to_string(i));
    ControlTouches touches(form, watched);

    // Umax (byte 6, Edit5) from 250 to 251; then the second relay flag (byte 15, CheckBox2)
    // raised as well.
    const Bytes umax = changed(statusFrame, 6, 251);
    const Bytes flag = changed(umax, 15, 0x43);
    struct Step {
        std::string what;
        std::function<void()> before; // what the operator does first
        Bytes frame;
        std::vector<std::string> touched; // the only controls the burst may touch
    };
    const std::vector<Step> steps {
        { "the first frame", [] {}, statusFrame,
            { "Memo1", "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7", "Edit8",
                "Edit9", "Edit10", "CheckBox1", "CheckBox7", "CheckBox9", "CheckBox16" } },
        { "the same frame again", [] {}, statusFrame, {} },
        { "Umax changed", [] {}, umax, { "Memo1", "Edit5" } },
        { "a relay flag raised", [] {}, flag, { "Memo1", "CheckBox2" } },
        { "the same frame after the operator typed a calibration",
            [&] { setWindowText(form.Edit11, "200"); }, flag, {} },
        { "the same frame after \"clear\"", [&] { fixture.click(form.clear); }, flag, { "Memo1" } },
        { "the same frame after the operator ticked a flag the relay does not raise",
            [&] { fixture.click(form.CheckBox3); }, flag, { "CheckBox3" } },
    };
    for (const Step &step : steps) {
        CAPTURE(step.what);
        step.before();
        touches.restart();
        const int before = shown;
        REQUIRE(device.send(step.frame));
        REQUIRE(pumpUntil([&] { return shown > before; }));
        touches.flushPaints();

        for (const std::string &name : watched) {
            CAPTURE(name);
            const ControlTouches::Count &count = touches.of(name);
            const bool box = name.rfind("CheckBox", 0) == 0;
            if (std::find(step.touched.begin(), step.touched.end(), name) != step.touched.end()) {
                // What changed is shown, and repainted: the counting sees what it counts.
                CHECK_EQ(box ? count.setCheck : count.setText, 1);
                if (!box)
                    CHECK_GE(count.paint, 1);
            } else {
                CHECK_EQ(count.setText, 0);
                CHECK_EQ(count.setCheck, 0);
                CHECK_EQ(count.paint, 0);
            }
        }
        CHECK_EQ(fixture.memo(), dumpText(step.frame));
        CHECK_EQ(windowText(form.Edit5), std::to_string(step.frame[6]));
        const auto boxes = form.relayFlags();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            CAPTURE(i);
            const bool raised = step.frame[15 + i / 8] >> (i % 8) & 1;
            CHECK_EQ(
                SendMessageW(boxes[i], BM_GETCHECK, 0, 0), raised ? BST_CHECKED : BST_UNCHECKED);
        }
    }
    CHECK_EQ(windowText(form.Edit11), "200");
}

TEST_CASE("the calibration write sends one byte a press")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;

    // With the port closed nothing is sent and nothing is shown.
    {
        BoxWatcher watcher;
        fixture.click(form.Button1);
        CHECK(watcher.boxes.empty());
    }
    REQUIRE(fixture.openPort());
    CHECK(device.receive(500).empty());

    fixture.click(form.Button1);
    CHECK(device.receive() == Bytes { 0x97 });
    for (const char *text : { " 151", "0x97", "$97", "-105" }) {
        INFO(text);
        setWindowText(form.Edit11, text);
        fixture.click(form.Button1);
        CHECK(device.receive() == Bytes { 0x97 });
    }
    setWindowText(form.Edit11, "151");
    fixture.click(form.Button1);
    fixture.click(form.Button1);
    CHECK(device.receive() == Bytes { 0x97, 0x97 });
    // The relay buttons send nothing.
    fixture.click(form.Button2);
    fixture.click(form.Button3);
    CHECK(device.receive(500).empty());
}

TEST_CASE("the calibration write on a stopped line: every press returns at once, frames go on")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());
    if (!StoppedLine::available()) {
        MESSAGE("skipped: a stopped line (nothing here holds COM1's handshake line back)");
        return;
    }
    StoppedLine line;
    REQUIRE_MESSAGE(line.held(), "comlink did not stop COM1's output");
    int writesDone = 0; // the window ignores how a write ended; the test counts them
    form.Comm1.OnWriteDone = [&](int) {
        ++writesDone;
    };

    for (int press = 1; press <= 5; ++press) {
        CAPTURE(press);
        const ULONGLONG pressed = GetTickCount64();
        fixture.click(form.Button1);
        CHECK_MESSAGE(GetTickCount64() - pressed < 500, "the press waited for the stopped line");
        // The device speaks meanwhile: its frame is shown by its tick, writes or no writes.
        if (press == 2)
            REQUIRE(device.send(statusFrame));
    }
    CHECK(pumpUntil([&] { return fixture.memo() == dumpText(statusFrame); }));
    CHECK(fixture.fields() == statusFields);

    // The presses' bytes never went out; once the line moves, none of them follows late, and the
    // next press sends its byte alone.
    REQUIRE_MESSAGE(pumpUntil([&] { return writesDone == 5; }), "the writes never ended");
    REQUIRE(line.release());
    CHECK(device.receive(1000).empty());
    fixture.click(form.Button1);
    CHECK(device.receive() == Bytes { 0x97 });
    // And the line is still watched.
    CHECK(fixture.sendBurst({ 5, 6, 7 }));
}

TEST_CASE("a text that is no integer gives the error box, and bursts go on behind it")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    REQUIRE(fixture.openPort());
    REQUIRE(fixture.primeGate());

    for (const char *text : { "abc", "151 ", "1.5", "-", "" }) {
        INFO(text);
        setWindowText(form.Edit11, text);
        BoxWatcher watcher;
        fixture.click(form.Button1);
        REQUIRE_EQ(watcher.boxes.size(), 1u);
        CHECK_EQ(
            watcher.boxes[0].text, "'" + std::string(text) + "' is not a valid integer value.");
        CHECK_EQ(watcher.boxes[0].title, "tst_win_window");
        CHECK(watcher.boxes[0].okOnly);
        CHECK(watcher.boxes[0].errorIcon);
    }
    CHECK(device.receive(500).empty());

    // While the box is open, arrivals and ticks are still handled: the burst sent then shows.
    setWindowText(form.Edit11, "abc");
    setWindowText(form.Memo1, "-");
    BoxWatcher watcher;
    bool sent = false;
    const ULONGLONG giveUp = GetTickCount64() + 20000;
    watcher.until = [&] {
        if (!sent)
            sent = device.send({ 4, 5, 6 });
        return fixture.memo() == ",04,05,06" || GetTickCount64() > giveUp;
    };
    fixture.click(form.Button1);
    CHECK_EQ(watcher.boxes.size(), 1u);
    CHECK_EQ(fixture.memo(), ",04,05,06");
}

TEST_CASE("closing the window closes the port")
{
    FormFixture fixture;
    DevicePort &device = fixture.device;
    REQUIRE(device.isOpen());
    TForm1 &form = *fixture.form;
    REQUIRE(fixture.openPort());
    REQUIRE(device.send(byteRun(1, 18)));
    SendMessageW(form.handle(), WM_CLOSE, 0, 0);
    CHECK_FALSE(form.Comm1.Enabled());
    CHECK_FALSE(IsWindow(form.handle()));
    // The loop ends with code 0.
    MSG quit {};
    CHECK(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    CHECK_EQ(quit.wParam, 0u);
    // The port is free again.
    TComm other;
    other.DeviceName = "Com1";
    CHECK_NOTHROW(other.Open());
}
