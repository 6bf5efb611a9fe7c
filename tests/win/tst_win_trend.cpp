// SPDX-License-Identifier: MIT
// The trend beside the Win32 window, driven with window messages as the operator's clicks and
// keys would drive it: "Trend…" in the port menu opens it; Esc closes it; whether it is open,
// its size and its span are kept for the next start. The window's port is COM1; the device
// plays on COM2.
#include "doctest.h"

#include "LostDevice.h"
#include "PortMenu.h"
#include "Recorder.h"
#include "TForm1.h"
#include "TrendSettings.h"
#include "TrendWindow.h"
#include "WideText.h"
#include "WinChecks.h"
#include "WinTest.h"

#include <commctrl.h>
#include <windowsx.h>

#include <memory>
#include <optional>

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
            kept.there = RegGetValueW(HKEY_CURRENT_USER, TrendSettings::key, kept.name,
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
                RegSetKeyValueW(HKEY_CURRENT_USER, TrendSettings::key, kept.name, REG_DWORD,
                    &kept.number, sizeof kept.number);
        }
    }
    void forget()
    {
        for (const Kept &kept : m_kept)
            RegDeleteKeyValueW(HKEY_CURRENT_USER, TrendSettings::key, kept.name);
    }

private:
    struct Kept {
        const wchar_t *name;
        DWORD number = 0;
        bool there = false;
    };
    Kept m_kept[4] { { TrendSettings::openValue }, { TrendSettings::widthValue },
        { TrendSettings::heightValue }, { TrendSettings::spanValue } };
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
        trend = std::make_unique<TrendWindow>(*form);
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
    HWND state = bench.trend->stateLine();
    CHECK_EQ(className(state), "Static");
    CHECK_EQ(GetParent(state), trend);
    // The span's choice, one of them checked: the middle one at the first start.
    for (std::size_t i = 0; i < TrendWindow::spans.size(); ++i) {
        HWND button = bench.trend->spanButton(i);
        CHECK_EQ(windowText(button), std::to_string(TrendWindow::spans[i]) + " min");
        CHECK_EQ(Button_GetCheck(button) == BST_CHECKED, TrendWindow::spans[i] == 5);
    }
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
    CHECK_EQ(bench.trend->spanMinutes(), 15);

    // Open at the end of the run: open again at the start of the next, as it was, and the main
    // window keeps the keyboard.
    bench.start();
    CHECK(bench.trend->isOpen());
    CHECK_EQ(outerSize(bench.trend->handle()).cx, chosen.cx);
    CHECK_EQ(outerSize(bench.trend->handle()).cy, chosen.cy);
    CHECK_EQ(bench.trend->spanMinutes(), 15);
    CHECK_EQ(Button_GetCheck(bench.trend->spanButton(2)), BST_CHECKED);
    CHECK_EQ(GetActiveWindow(), bench.form->handle());

    // Closed: closed at the next start, its size and span kept all the same.
    SendMessageW(bench.trend->handle(), WM_CLOSE, 0, 0);
    bench.start();
    CHECK_FALSE(bench.trend->isOpen());
    REQUIRE(bench.openTrend());
    CHECK_EQ(outerSize(bench.trend->handle()).cx, chosen.cx);
    CHECK_EQ(bench.trend->spanMinutes(), 15);

    // What cannot be a size or a span is not taken.
    bench.stop();
    const DWORD seven = 7, none = 0;
    RegSetKeyValueW(HKEY_CURRENT_USER, TrendSettings::key, TrendSettings::spanValue, REG_DWORD,
        &seven, sizeof seven);
    RegSetKeyValueW(HKEY_CURRENT_USER, TrendSettings::key, TrendSettings::widthValue, REG_DWORD,
        &none, sizeof none);
    bench.start();
    CHECK_EQ(bench.trend->spanMinutes(), 5);
    CHECK_EQ(outerSize(bench.trend->handle()).cx, first.cx);
}
