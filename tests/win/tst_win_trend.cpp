// SPDX-License-Identifier: MIT
// The trend beside the Win32 window, driven with window messages as the operator's clicks and
// keys would drive it: "Trend…" in the port menu opens it; Esc closes it; whether it is open,
// its size and its span are kept for the next start. The window's port is COM1; the device
// plays on COM2.
#include "doctest.h"

#include "KeptTrend.h"
#include "LostDevice.h"
#include "PortMenu.h"
#include "Recorder.h"
#include "TForm1.h"
#include "TrendWindow.h"
#include "WideText.h"
#include "WinChecks.h"
#include "WinTest.h"

#include <commctrl.h>
#include <windowsx.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int waitMs = 20000;

// The trend's values kept by the user running the tests, put aside for the test and put back
// after.
class TrendAside {
public:
    TrendAside()
    {
        for (Kept &kept : m_kept) {
            DWORD bytes = sizeof kept.number;
            kept.there = RegGetValueW(HKEY_CURRENT_USER, KeptTrend::key, kept.name,
                             RRF_RT_REG_DWORD, nullptr, &kept.number, &bytes)
                == ERROR_SUCCESS;
        }
        forget();
    }
    ~TrendAside()
    {
        forget();
        for (const Kept &kept : m_kept) {
            if (kept.there)
                RegSetKeyValueW(HKEY_CURRENT_USER, KeptTrend::key, kept.name, REG_DWORD,
                    &kept.number, sizeof kept.number);
        }
    }
    void forget()
    {
        for (const Kept &kept : m_kept)
            RegDeleteKeyValueW(HKEY_CURRENT_USER, KeptTrend::key, kept.name);
    }

private:
    struct Kept {
        const wchar_t *name;
        DWORD number = 0;
        bool there = false;
    };
    Kept m_kept[4] { { KeptTrend::openValue }, { KeptTrend::widthValue },
        { KeptTrend::heightValue }, { KeptTrend::spanValue } };
};

// The window as relaymon.exe makes it, with the port menu (no port listed but "Com1"), the
// recorder, the watch for a lost device and the trend; started again and again on the same
// kept state.
struct Bench {
    ChoiceAside aside;
    TrendAside trendAside;
    DevicePort device; // COM2, the far end of the window's COM1
    std::unique_ptr<TForm1> form;
    std::unique_ptr<PortMenu> menu;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<LostDevice> lost;
    std::unique_ptr<TrendWindow> trend;

    Bench() { start(); }
    ~Bench() { stop(); }

    // As relaymon.exe starts.
    void start()
    {
        stop();
        form = std::make_unique<TForm1>(GetModuleHandleW(nullptr));
        menu = std::make_unique<PortMenu>(
            *form, std::nullopt, [] { return std::vector<PortInfo>(); });
        recorder = std::make_unique<Recorder>(
            *form, [](const std::string &) { return std::optional<std::string>(); });
        menu->setRecorder(*recorder);
        lost = std::make_unique<LostDevice>(*form);
        trend = std::make_unique<TrendWindow>(*form, *lost);
        menu->setTrend(*trend);
        ShowWindow(form->handle(), SW_SHOWNORMAL);
        SetForegroundWindow(form->handle());
        pumpUntil([&] { return GetActiveWindow() == form->handle(); }, 5000);
        trend->reopenIfKept();
    }
    // As relaymon.exe ends: the window closed, and what went with it.
    void stop()
    {
        if (form && form->handle())
            SendMessageW(form->handle(), WM_CLOSE, 0, 0);
        trend.reset();
        lost.reset();
        recorder.reset();
        menu.reset();
        form.reset();
        // The quit message the window's end posts would end the next loop at once.
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) { }
    }

    // The caption's menu as a right-click opens it: its entries, after picking the one at
    // position choose (counted without the separators; -1: none).
    std::vector<MenuWatcher::Entry> menuOfCaption(int choose = -1)
    {
        MenuWatcher watcher;
        watcher.choose = choose;
        RECT rect;
        GetWindowRect(form->Label1, &rect);
        SendMessageW(form->Label1, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form->Label1),
            MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
        return watcher.menus.size() == 1 ? watcher.menus.front()
                                         : std::vector<MenuWatcher::Entry> {};
    }
    // "Trend…": "Com1", "Record to file…", "Stop recording", then it.
    bool openTrend()
    {
        menuOfCaption(3);
        return trend->isOpen();
    }
};

std::string className(HWND hwnd)
{
    wchar_t name[64] {};
    GetClassNameW(hwnd, name, 64);
    return utf8Text(name);
}

SIZE outerSize(HWND hwnd)
{
    RECT rect;
    GetWindowRect(hwnd, &rect);
    return { rect.right - rect.left, rect.bottom - rect.top };
}

} // namespace

TEST_CASE("Trend… at the end of the port menu opens the trend, owned by the window")
{
    Bench bench;
    const auto entries = bench.menuOfCaption();
    REQUIRE_FALSE(entries.empty());
    CHECK_EQ(entries.back().text, "Trend…");
    CHECK_FALSE(entries.back().grayed);
    CHECK_FALSE(bench.trend->isOpen());

    REQUIRE(bench.openTrend());
    HWND trend = bench.trend->handle();
    CHECK_EQ(GetWindow(trend, GW_OWNER), bench.form->handle());
    CHECK_EQ(windowText(trend), "Trend");
    CHECK(pumpUntil([&] { return GetActiveWindow() == trend; }, 5000));
    // The state line is text, as a screen reader reads a label.
    MESSAGE("not shown under Wine: a screen reader reading the trend (no accessibility client "
            "runs here); its name and state line are checked as the window texts they read");
    HWND state = bench.trend->stateLine();
    CHECK_EQ(className(state), "Static");
    CHECK_EQ(GetParent(state), trend);
    // The span's choice, one of them checked: the middle one at the first start.
    for (std::size_t i = 0; i < std::size(trend::spans); ++i) {
        HWND button = bench.trend->spanButton(i);
        CHECK_EQ(windowText(button), std::to_string(int(trend::spans[i])) + " min");
        CHECK_EQ(
            Button_GetCheck(button) == BST_CHECKED, trend::spans[i] == trend::Span::fiveMinutes);
    }
    // The drawing is named for a screen reader, and draws.
    HWND plot = bench.trend->plot().handle();
    CHECK_EQ(GetParent(plot), trend);
    CHECK_EQ(windowText(plot), "Voltage, current and relay flags over time");
    CHECK(bench.trend->plot().view());
    // The main window is as designed: still where it was, nothing added to it.
    CHECK(IsWindowVisible(bench.form->handle()));

    // Opened again while open: the same window, brought forward.
    SetActiveWindow(bench.form->handle());
    REQUIRE(bench.openTrend());
    CHECK_EQ(bench.trend->handle(), trend);
    CHECK(pumpUntil([&] { return GetActiveWindow() == trend; }, 5000));
}

namespace {

// A key pressed and let go, as the keyboard sends it: to the window with the focus, through
// the loop given.
void pressKey(WORD key, const std::function<bool(MSG &)> &dialogKeys)
{
    HWND target = GetFocus();
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, key, LPARAM(1 | (scan << 16)));
    PostMessageW(target, WM_KEYUP, key, LPARAM(1 | (scan << 16) | (1u << 30) | (1u << 31)));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (dialogKeys(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

TEST_CASE("Esc closes the trend, and the main window has the keyboard again")
{
    Bench bench;
    TrendWindow &trend = *bench.trend;
    const struct {
        const char *name;
        bool programsLoop; // the dialog keys of relaymon.exe's own loop
    } rows[] = {
        { "through relaymon.exe's loop, whose dialog keys make Esc a cancel", true },
        { "through a loop of no dialog keys (a box's, a menu's)", false },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        REQUIRE(bench.openTrend());
        REQUIRE(pumpUntil([&] { return GetActiveWindow() == trend.handle(); }, 5000));
        // The keyboard is on the span chosen.
        CHECK_EQ(GetFocus(), trend.spanButton(1));
        pressKey(VK_ESCAPE, [&](MSG &message) {
            return row.programsLoop && IsDialogMessageW(trend.handle(), &message);
        });
        CHECK_FALSE(trend.isOpen());
        CHECK_EQ(GetActiveWindow(), bench.form->handle());
        // Nothing of its drawing is kept or woken while it is closed.
        CHECK_FALSE(trend.plot().view());
        CHECK_FALSE(trend.stateTimerRunning());
    }
    // The close box does the same.
    REQUIRE(bench.openTrend());
    SendMessageW(trend.handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    CHECK_FALSE(trend.isOpen());
    CHECK(IsWindow(trend.handle()));
}

TEST_CASE("whether the trend is open, its size and its span are kept for the next start")
{
    Bench bench;
    REQUIRE(bench.openTrend());
    const SIZE first = outerSize(bench.trend->handle());
    const SIZE chosen { first.cx + 100, first.cy + 60 };
    SetWindowPos(bench.trend->handle(), nullptr, 0, 0, chosen.cx, chosen.cy,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(bench.trend->spanButton(2), BM_CLICK, 0, 0);
    CHECK_EQ(bench.trend->span(), trend::Span::fifteenMinutes);

    // Open at the end of the run: open again at the start of the next, as it was, and the main
    // window keeps the keyboard.
    bench.start();
    CHECK(bench.trend->isOpen());
    CHECK_EQ(outerSize(bench.trend->handle()).cx, chosen.cx);
    CHECK_EQ(outerSize(bench.trend->handle()).cy, chosen.cy);
    CHECK_EQ(bench.trend->span(), trend::Span::fifteenMinutes);
    CHECK_EQ(Button_GetCheck(bench.trend->spanButton(2)), BST_CHECKED);
    CHECK_EQ(GetActiveWindow(), bench.form->handle());

    // Closed: closed at the next start, its size and span kept all the same.
    SendMessageW(bench.trend->handle(), WM_CLOSE, 0, 0);
    bench.start();
    CHECK_FALSE(bench.trend->isOpen());
    REQUIRE(bench.openTrend());
    CHECK_EQ(outerSize(bench.trend->handle()).cx, chosen.cx);
    CHECK_EQ(bench.trend->span(), trend::Span::fifteenMinutes);

    // What cannot be a size or a span is not taken.
    bench.stop();
    const DWORD seven = 7, none = 0;
    RegSetKeyValueW(
        HKEY_CURRENT_USER, KeptTrend::key, KeptTrend::spanValue, REG_DWORD, &seven, sizeof seven);
    RegSetKeyValueW(
        HKEY_CURRENT_USER, KeptTrend::key, KeptTrend::widthValue, REG_DWORD, &none, sizeof none);
    bench.start();
    CHECK_EQ(bench.trend->span(), trend::Span::fiveMinutes);
    CHECK_EQ(outerSize(bench.trend->handle()).cx, first.cx);
}

namespace {

// An 18-byte status frame from the device: voltage in volts on a phase (1, 2 or 3), Umax 250,
// Umin 190, calibration 151.
Bytes frameOf(int volts, int phase)
{
    const int raw = int(volts / 0.549 + 0.5);
    return { std::uint8_t(raw), std::uint8_t(raw >> 8), 16, 0, std::uint8_t(phase), 0, 250, 0, 190,
        0, 50, 0, 0, 0, std::uint8_t(phase), 0, 0, 151 };
}

// The bench with the trend open and the port open, the first burst after start-up (which the
// window discards) sent.
struct Streaming : Bench {
    Streaming()
    {
        REQUIRE(openTrend());
        SendMessageW(form->open, BM_CLICK, 0, 0);
        REQUIRE(form->Comm1.Enabled());
        REQUIRE(device.send({ 0xEE }));
        REQUIRE(pumpUntil([&] { return windowText(form->Memo1).empty(); }, waitMs));
    }
    std::string state() const { return windowText(trend->stateLine()); }
    bool says(const std::string &words) const { return state().find(words) != std::string::npos; }
    // One frame sent, and waited for until the trend has it.
    bool frameShown(int volts, int phase)
    {
        const auto before = trend->recent().port().framesSinceOpen();
        return device.send(frameOf(volts, phase))
            && pumpUntil([&] { return trend->recent().port().framesSinceOpen() > before; }, waitMs);
    }
};

// How many pixels of the window's client area have the colour, as it stands on the screen.
int pixelsOf(HWND hwnd, COLORREF colour)
{
    UpdateWindow(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    HDC dc = GetDC(hwnd);
    int count = 0;
    for (int y = client.top; y < client.bottom; ++y) {
        for (int x = client.left; x < client.right; ++x)
            count += GetPixel(dc, x, y) == colour;
    }
    ReleaseDC(hwnd, dc);
    return count;
}

COLORREF colourRef(trend::Colour colour)
{
    return RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

} // namespace

TEST_CASE("frames from the device appear in the trend, and its state line follows the port")
{
    Streaming bench;
    CHECK_MESSAGE(bench.says("COM1"), bench.state());
    CHECK_MESSAGE(bench.says(": open"), bench.state());
    // Three phases, three frames each.
    for (int i = 0; i < 9; ++i)
        REQUIRE_MESSAGE(bench.frameShown(226 + i, i % 3 + 1), "frame " << i << " was not shown");
    CHECK_MESSAGE(
        pumpUntil([&] { return bench.says("9 frames since open"); }, waitMs), bench.state());
    const trend::View *view = bench.trend->plot().view();
    REQUIRE(view);
    CHECK_EQ(view->picture().voltage.size(), 3u);
    // Each phase on the screen in its colour, as the report draws it.
    HWND plot = bench.trend->plot().handle();
    for (const trend::Colour colour : phases::colours) {
        CAPTURE(colour);
        CHECK_GT(pixelsOf(plot, colourRef(colour)), 0);
    }
    // A calibration constant written: a mark at it, from the constant the frames showed.
    setWindowText(bench.form->Edit11, "77");
    SendMessageW(bench.form->Button1, BM_CLICK, 0, 0);
    CHECK_EQ(bench.device.receive(), Bytes { 77 });
    REQUIRE_FALSE(view->picture().calibrations.empty());
    CHECK_EQ(view->picture().calibrations.back().from, 151);
    CHECK_EQ(view->picture().calibrations.back().to, 77);
    // Live, the state line is not marked as a warning, and the trend wakes for it.
    CHECK_FALSE(view->stateLine().warning());
    CHECK(bench.trend->stateTimerRunning());

    SUBCASE("after close it says the port is closed, and sleeps")
    {
        SendMessageW(bench.form->close, BM_CLICK, 0, 0);
        CHECK_MESSAGE(bench.says("port closed"), bench.state());
        CHECK(bench.trend->plot().view()->stateLine().warning());
        CHECK_FALSE(bench.trend->stateTimerRunning());
        // Nothing wakes it while the port is closed: two seconds of the loop, no wake-up.
        const long wakes = bench.trend->wakes();
        pumpUntil([] { return false; }, 2000);
        CHECK_EQ(bench.trend->wakes(), wakes);
        CHECK_MESSAGE(bench.says("port closed"), bench.state());
    }
    SUBCASE("idle with the port open, it wakes at most once a second")
    {
        const long wakes = bench.trend->wakes();
        const ULONGLONG from = GetTickCount64();
        CHECK(pumpUntil([&] { return bench.trend->wakes() >= wakes + 3; }, waitMs));
        const ULONGLONG seconds = (GetTickCount64() - from) / 1000;
        CHECK_LE(bench.trend->wakes() - wakes, long(seconds) + 1);
        CHECK_MESSAGE(bench.says("9 frames since open"), bench.state());
        // Silent past the usual steps between frames: plainly marked stale.
        CHECK_MESSAGE(pumpUntil([&] { return bench.says("no frame for"); }, waitMs), bench.state());
        CHECK(bench.trend->plot().view()->stateLine().warning());
    }
}

TEST_CASE("after an unplug the state line says the device is lost, and back it is open again")
{
    if (!canUnplug())
        return;
    Streaming bench;
    REQUIRE(bench.frameShown(230, 1));
    std::string behindTheBox;
    BoxWatcher watcher;
    watcher.until = [&] {
        behindTheBox = bench.state();
        return true;
    };
    REQUIRE(unplugCom1());
    REQUIRE_MESSAGE(pumpUntil([&] { return !watcher.boxes.empty(); }, waitMs),
        "no box came when the device went away");
    // Already while the box is up, and after it.
    CHECK_MESSAGE(
        behindTheBox.find("device lost — waiting for it") != std::string::npos, behindTheBox);
    CHECK_MESSAGE(bench.says("device lost — waiting for it"), bench.state());
    CHECK(bench.trend->plot().view()->stateLine().warning());
    CHECK_FALSE(bench.trend->stateTimerRunning());

    REQUIRE(plugInCom1());
    CHECK_MESSAGE(pumpUntil([&] { return bench.says(": open"); }, waitMs), bench.state());
    CHECK_MESSAGE(bench.frameShown(231, 2), "no frame was shown after the device came back");
}

namespace {

// SystemParametersInfoW, reporting a high-contrast theme switched on, and GetSysColor giving
// that theme's colours (white on black): Wine cannot switch one on.
BOOL WINAPI highContrastOn(UINT action, UINT size, void *data, UINT flags);
DWORD WINAPI highContrastColour(int index);
ImportPatch *contrastPatch = nullptr, *colourPatch = nullptr;

BOOL WINAPI highContrastOn(UINT action, UINT size, void *data, UINT flags)
{
    using Original = BOOL(WINAPI *)(UINT, UINT, void *, UINT);
    const BOOL done
        = reinterpret_cast<Original>(contrastPatch->original())(action, size, data, flags);
    if (action == SPI_GETHIGHCONTRAST && done)
        static_cast<HIGHCONTRASTW *>(data)->dwFlags |= HCF_HIGHCONTRASTON;
    return done;
}

DWORD WINAPI highContrastColour(int index)
{
    if (index == COLOR_WINDOW)
        return RGB(0, 0, 0);
    if (index == COLOR_WINDOWTEXT)
        return RGB(255, 255, 255);
    return reinterpret_cast<DWORD(WINAPI *)(int)>(colourPatch->original())(index);
}

} // namespace

TEST_CASE("in a high-contrast theme the trend is drawn on the theme's background")
{
    std::optional<ImportPatch> contrast, colours;
    contrast.emplace(
        "user32.dll", "SystemParametersInfoW", reinterpret_cast<void *>(&highContrastOn));
    contrastPatch = &*contrast;
    colours.emplace("user32.dll", "GetSysColor", reinterpret_cast<void *>(&highContrastColour));
    colourPatch = &*colours;
    REQUIRE(contrast->active());
    REQUIRE(colours->active());
    MESSAGE("not shown under Wine: a high-contrast theme switched on by the system; the "
            "program's SystemParametersInfoW and GetSysColor report one");

    Bench bench;
    REQUIRE(bench.openTrend());
    HWND plot = bench.trend->plot().handle();
    RECT client;
    GetClientRect(plot, &client);
    const int all = (client.right - client.left) * (client.bottom - client.top);
    // Most of it is background: black, and no white of the report's page.
    CHECK_GT(pixelsOf(plot, RGB(0, 0, 0)), all / 2);
    CHECK_EQ(pixelsOf(plot, RGB(255, 255, 255)) < all / 10, true);

    // Switched off again: the report's white, once the system says its colours changed.
    colours.reset();
    contrast.reset();
    contrastPatch = colourPatch = nullptr;
    SendMessageW(bench.trend->handle(), WM_SYSCOLORCHANGE, 0, 0);
    CHECK_GT(pixelsOf(plot, RGB(255, 255, 255)), all / 2);
}

namespace {

// InvalidateRect, noting what the trend's drawing is given to paint again.
BOOL WINAPI noteInvalidated(HWND hwnd, const RECT *rect, BOOL erase);
ImportPatch *invalidatePatch = nullptr;
HWND watchedPlot = nullptr;
std::vector<RECT> invalidated; // a null rectangle noted as the whole client area

BOOL WINAPI noteInvalidated(HWND hwnd, const RECT *rect, BOOL erase)
{
    if (hwnd == watchedPlot) {
        RECT all {};
        GetClientRect(hwnd, &all);
        invalidated.push_back(rect ? *rect : all);
    }
    using Original = BOOL(WINAPI *)(HWND, const RECT *, BOOL);
    return reinterpret_cast<Original>(invalidatePatch->original())(hwnd, rect, erase);
}

} // namespace

TEST_CASE("frame by frame, only the newest columns of the drawing are painted again")
{
    Streaming bench;
    // All three phases and the range of the values to come first: a phase seen for the first
    // time, or a value beyond the scale, changes the whole drawing, rightly.
    for (int i = 0; i < 6; ++i)
        REQUIRE(bench.frameShown(i < 3 ? 225 : 235, i % 3 + 1));
    HWND plot = bench.trend->plot().handle();
    UpdateWindow(plot);
    RECT client;
    GetClientRect(plot, &client);

    ImportPatch patch("user32.dll", "InvalidateRect", reinterpret_cast<void *>(&noteInvalidated));
    REQUIRE(patch.active());
    invalidatePatch = &patch;
    watchedPlot = plot;
    invalidated.clear();
    for (int i = 0; i < 6; ++i)
        REQUIRE(bench.frameShown(228 + i % 5, i % 3 + 1));
    watchedPlot = nullptr;
    invalidatePatch = nullptr;

    // Each frame changes the newest column at least; nothing wider than a few columns and the
    // labels beside them is painted again, never the whole drawing.
    CHECK_FALSE(invalidated.empty());
    for (const RECT &rect : invalidated) {
        CAPTURE(rect.left);
        CAPTURE(rect.right);
        CHECK_LE(rect.right - rect.left, client.right / 4);
    }
}
