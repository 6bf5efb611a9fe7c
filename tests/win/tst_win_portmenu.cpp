// SPDX-License-Identifier: MIT
// Choosing the port in the Win32 window, driven with window messages as the operator's clicks
// and keys would drive it: the context menu lists "Com1" and the ports present (made up here:
// Wine has no device of the Ports class), the one chosen is what "open" opens and what the
// caption names, and it is the port at the next start unless --port or RELAYMON_COM1 names
// another. The ports: COM1 and COM2 joined like a null-modem cable; here the window takes COM2
// from the menu and the device plays on COM1.
#include "doctest.h"

#include "FormDesign.h"
#include "PortMenu.h"
#include "TForm1.h"
#include "WinTest.h"

#include <commctrl.h>

#include <memory>
#include <optional>

namespace {

// What SetupAPI would say of a machine with COM1 on the board and an adapter on COM2.
std::vector<PortInfo> madeUpPorts()
{
    WindowsPortView view;
    view.devices = {
        { "COM1", "Communications Port (COM1)", "Communications Port", "(Standard port types)",
            "ACPI\\PNP0501\\0" },
        { "COM2", "USB Serial Port (COM2)", "USB Serial Port", "FTDI",
            "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" },
        { "LPT1", "Printer Port (LPT1)", "Printer Port", "(Standard port types)",
            "ACPI\\PNP0400\\0" },
    };
    view.serialComm = { { "\\Device\\Serial0", "COM1" }, { "\\Device\\VCP0", "COM2" } };
    return portsFromWindowsView(view);
}

// The window as relaymon.exe makes it, started again and again on the same kept choice.
struct Chooser {
    ChoiceAside aside;
    std::vector<PortInfo> present = madeUpPorts();
    int listings = 0;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<PortMenu> menu;

    ~Chooser() { stop(); }

    // Starts the window (again), as `relaymon.exe [--port NAME]` does.
    void start(const std::optional<std::string> &portOption = std::nullopt)
    {
        stop();
        form = std::make_unique<TForm1>(GetModuleHandleW(nullptr));
        menu = std::make_unique<PortMenu>(*form, portOption, [this] {
            ++listings;
            return present;
        });
        ShowWindow(form->handle(), SW_SHOWNORMAL);
        SetForegroundWindow(form->handle());
        pumpUntil([&] { return GetActiveWindow() == form->handle(); }, 5000);
    }
    void stop()
    {
        menu.reset();
        form.reset();
    }

    // The centre of a control, on the screen.
    static POINT centreOf(HWND control)
    {
        RECT rect;
        GetWindowRect(control, &rect);
        return { (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2 };
    }

    // Asks for the context menu as Windows does for a right-click: WM_CONTEXTMENU to the window
    // that had the click, with the point on the screen. A disabled control has no clicks: they
    // go to the window. Returns when the menu is closed.
    void rightClick(HWND to, POINT at)
    {
        SendMessageW(to, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(to), MAKELPARAM(at.x, at.y));
    }
    // As Windows does for Shift+F10 and the menu key: WM_CONTEXTMENU to the control with the
    // focus, with no point.
    void keyboardRequest(HWND focus)
    {
        SetFocus(focus);
        SendMessageW(focus, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(focus), LPARAM(-1));
    }

    // The menu of the caption: its entries, after picking the one at position choose (-1: none).
    std::vector<MenuWatcher::Entry> menuOfCaption(int choose = -1)
    {
        MenuWatcher watcher;
        watcher.choose = choose;
        rightClick(form->Label1, centreOf(form->Label1));
        return watcher.menus.size() == 1 ? watcher.menus.front()
                                         : std::vector<MenuWatcher::Entry> {};
    }

    std::string caption() const { return windowText(form->Label1); }
};

std::vector<std::string> texts(const std::vector<MenuWatcher::Entry> &entries)
{
    std::vector<std::string> shown;
    for (const auto &entry : entries)
        shown.push_back(entry.text + (entry.checked ? "*" : "") + (entry.grayed ? "-" : ""));
    return shown;
}

// Sends a burst from the device on COM1 and waits until the strip shows it, past the first
// burst after start-up, which is discarded.
bool shows(Chooser &chooser, DevicePort &device)
{
    TForm1 &form = *chooser.form;
    if (!device.send({ 0xEE }) || !pumpUntil([&] { return windowText(form.Memo1).empty(); }))
        return false;
    return device.send({ 1, 17, 255 })
        && pumpUntil([&] { return windowText(form.Memo1) == ",01,17,255"; });
}

} // namespace

TEST_CASE("the designed window, with the caption's tooltip")
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    CHECK_EQ(chooser.caption(), "RS232-COM1-19200");
    CHECK_EQ(form.Comm1.DeviceName, "Com1");
    CHECK_EQ(chooser.listings, 0); // nothing is listed until the menu opens
    // No control is added: the window's children are the design's.
    int children = 0;
    EnumChildWindows(
        form.handle(),
        [](HWND, LPARAM count) -> BOOL {
            ++*reinterpret_cast<int *>(count);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    CHECK_EQ(children, int(formControlCount));

    // The tooltip of the caption says how to choose.
    HWND tooltip = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM found) -> BOOL {
            wchar_t name[32] {};
            GetClassNameW(hwnd, name, 32);
            if (std::wstring(name) == TOOLTIPS_CLASSW) {
                *reinterpret_cast<HWND *>(found) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tooltip));
    REQUIRE(tooltip);
    CHECK_EQ(GetWindow(tooltip, GW_OWNER), form.handle());
    wchar_t text[128] {};
    TTTOOLINFOW tool {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.lpszText = text;
    REQUIRE(SendMessageW(tooltip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool)));
    CHECK_EQ(reinterpret_cast<HWND>(tool.uId), form.Label1);
    CHECK_EQ(std::wstring(text), L"Правый щелчок или Shift+F10: выбор порта");
}

TEST_CASE("the menu lists Com1 and the ports present, and opens where it is asked for")
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    const std::vector<std::string> expected {
        "Com1\tCOM1*",
        "COM1\tCommunications Port (COM1)",
        "COM2\tUSB Serial Port (COM2)",
    };
    CHECK(texts(chooser.menuOfCaption()) == expected);
    // Read afresh each time it opens: an adapter plugged in meanwhile shows.
    chooser.present.push_back({ "COM10", "\\\\.\\COM10", "USB Serial Port (COM10)", {}, {} });
    const auto entries = texts(chooser.menuOfCaption());
    REQUIRE_EQ(entries.size(), 4u);
    CHECK_EQ(entries.back(), "COM10\tUSB Serial Port (COM10)");
    CHECK_EQ(chooser.listings, 2);

    const struct {
        const char *name;
        HWND to; // the window that has the click, or the focus
        HWND at; // the control under the click; nullptr for a request from the keyboard
        bool opens;
    } rows[] = {
        { "right-click on the caption", form.Label1, form.Label1, true },
        { "right-click on the dump strip (disabled)", form.handle(), form.Memo1, true },
        { "right-click on open", form.open, form.open, true },
        { "right-click on a reading (disabled)", form.handle(), form.Edit1, false },
        { "right-click on a relay flag", form.CheckBox1, form.CheckBox1, false },
        { "right-click in the new value", form.Edit11, form.Edit11, false },
        { "Shift+F10 or the menu key on open", form.open, nullptr, true },
        { "Shift+F10 or the menu key on a relay flag", form.CheckBox5, nullptr, true },
        { "Shift+F10 or the menu key in the new value", form.Edit11, nullptr, true },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        MenuWatcher watcher;
        if (row.at)
            chooser.rightClick(row.to, Chooser::centreOf(row.at));
        else
            chooser.keyboardRequest(row.to);
        const bool portMenu = !watcher.menus.empty() && !watcher.menus.front().empty()
            && watcher.menus.front().front().text.rfind("Com1\t", 0) == 0;
        CHECK_EQ(portMenu, row.opens);
    }

    // The window's free area, right of the controls.
    MenuWatcher watcher;
    RECT client;
    GetClientRect(form.handle(), &client);
    POINT free { client.right - 20, form.scaled(420) };
    ClientToScreen(form.handle(), &free);
    chooser.rightClick(form.handle(), free);
    REQUIRE_EQ(watcher.menus.size(), 1u);
    CHECK_EQ(watcher.menus.front().size(), 4u);
}

TEST_CASE("the port chosen is what open opens, and the caption names it")
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    DevicePort device(L"\\\\.\\COM1");
    REQUIRE(device.isOpen());

    chooser.menuOfCaption(2); // COM2
    CHECK_EQ(form.Comm1.DeviceName, "COM2");
    CHECK_EQ(chooser.caption(), "RS232-COM2-19200");
    CHECK_EQ(PortSettings().recall(), "COM2");
    const std::vector<std::string> marked {
        "Com1\tCOM1",
        "COM1\tCommunications Port (COM1)",
        "COM2\tUSB Serial Port (COM2)*",
    };
    CHECK(texts(chooser.menuOfCaption()) == marked);

    SendMessageW(form.open, BM_CLICK, 0, 0);
    REQUIRE(form.Comm1.Enabled());
    CHECK(shows(chooser, device));
}

TEST_CASE("while the port is open, nothing can be chosen")
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    chooser.menuOfCaption(2);
    REQUIRE_EQ(form.Comm1.DeviceName, "COM2");
    SendMessageW(form.open, BM_CLICK, 0, 0);
    REQUIRE(form.Comm1.Enabled());

    const std::vector<std::string> grayed {
        "Com1\tCOM1-",
        "COM1\tCommunications Port (COM1)-",
        "COM2\tUSB Serial Port (COM2)*-",
    };
    CHECK(texts(chooser.menuOfCaption(0)) == grayed); // and an attempt at "Com1"
    CHECK_EQ(form.Comm1.DeviceName, "COM2");
    CHECK_EQ(chooser.caption(), "RS232-COM2-19200");
    CHECK_EQ(PortSettings().recall(), "COM2");

    // Closed again, the port can be chosen again.
    SendMessageW(form.close, BM_CLICK, 0, 0);
    REQUIRE_FALSE(form.Comm1.Enabled());
    chooser.menuOfCaption(0);
    CHECK_EQ(form.Comm1.DeviceName, "Com1");
    CHECK_EQ(chooser.caption(), "RS232-COM1-19200");
}

TEST_CASE("the choice is the port at the next start; --port and RELAYMON_COM1 win for their run")
{
    Chooser chooser;
    chooser.start();
    chooser.menuOfCaption(2);
    REQUIRE_EQ(PortSettings().recall(), "COM2");

    chooser.start();
    CHECK_EQ(chooser.form->Comm1.DeviceName, "COM2");
    CHECK_EQ(chooser.caption(), "RS232-COM2-19200");
    {
        DevicePort device(L"\\\\.\\COM1");
        REQUIRE(device.isOpen());
        SendMessageW(chooser.form->open, BM_CLICK, 0, 0);
        REQUIRE(chooser.form->Comm1.Enabled());
        CHECK(shows(chooser, device));
    }

    // --port: the device back on COM2, the window on COM1.
    chooser.start(std::string("COM1"));
    CHECK_EQ(chooser.form->Comm1.DeviceName, "COM1");
    CHECK_EQ(chooser.caption(), "RS232-COM1-19200");
    {
        DevicePort device;
        REQUIRE(device.isOpen());
        SendMessageW(chooser.form->open, BM_CLICK, 0, 0);
        REQUIRE(chooser.form->Comm1.Enabled());
        CHECK(shows(chooser, device));
    }

    // RELAYMON_COM1 names what "Com1" stands for, and the menu says so.
    {
        PortOverride port("COM2");
        chooser.start();
        CHECK_EQ(chooser.form->Comm1.DeviceName, "Com1");
        CHECK_EQ(chooser.caption(), "RS232-COM1-19200");
        const auto entries = texts(chooser.menuOfCaption());
        REQUIRE_FALSE(entries.empty());
        CHECK_EQ(entries.front(), "Com1\tCOM2*");
        DevicePort device(L"\\\\.\\COM1");
        REQUIRE(device.isOpen());
        SendMessageW(chooser.form->open, BM_CLICK, 0, 0);
        REQUIRE(chooser.form->Comm1.Enabled());
        CHECK(shows(chooser, device));
    }

    // Neither touched the choice kept.
    CHECK_EQ(PortSettings().recall(), "COM2");
    chooser.start();
    CHECK_EQ(chooser.form->Comm1.DeviceName, "COM2");
}

TEST_CASE("through the system's input: a right-click, Shift+F10 and the menu key")
{
    Chooser chooser;
    chooser.start();
    TForm1 &form = *chooser.form;
    SetFocus(form.open);
    const auto mouse = [](DWORD flags) {
        INPUT input {};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flags;
        return input;
    };
    const auto key = [](WORD code, bool up) {
        INPUT input {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        return input;
    };
    const struct {
        const char *name;
        HWND at; // for a right-click
        std::vector<INPUT> input;
    } rows[] = {
        { "right-click on the caption", form.Label1,
            { mouse(MOUSEEVENTF_RIGHTDOWN), mouse(MOUSEEVENTF_RIGHTUP) } },
        { "right-click on the dump strip (disabled)", form.Memo1,
            { mouse(MOUSEEVENTF_RIGHTDOWN), mouse(MOUSEEVENTF_RIGHTUP) } },
        { "Shift+F10", nullptr,
            { key(VK_SHIFT, false), key(VK_F10, false), key(VK_F10, true), key(VK_SHIFT, true) } },
        { "the menu key", nullptr, { key(VK_APPS, false), key(VK_APPS, true) } },
    };
    for (const auto &row : rows) {
        INFO(row.name);
        if (row.at) {
            const POINT at = Chooser::centreOf(row.at);
            SetCursorPos(at.x, at.y);
        }
        MenuWatcher watcher;
        std::vector<INPUT> input = row.input;
        CHECK_EQ(SendInput(UINT(input.size()), input.data(), sizeof(INPUT)), input.size());
        CHECK(pumpUntil([&] { return !watcher.menus.empty(); }, 5000));
        if (!watcher.menus.empty())
            CHECK(texts(watcher.menus.front())
                == std::vector<std::string> { "Com1\tCOM1*", "COM1\tCommunications Port (COM1)",
                    "COM2\tUSB Serial Port (COM2)" });
    }

    // The pointer resting on the caption brings up its tooltip.
    HWND tooltip = nullptr;
    const POINT away = Chooser::centreOf(form.Edit4);
    SetCursorPos(away.x, away.y);
    pumpUntil([] { return false; }, 200); // the pointer leaves: nothing to wait for
    const POINT caption = Chooser::centreOf(form.Label1);
    SetCursorPos(caption.x, caption.y);
    CHECK(pumpUntil(
        [&] {
            tooltip = FindWindowW(TOOLTIPS_CLASSW, nullptr);
            return tooltip && IsWindowVisible(tooltip);
        },
        10000));
    CHECK_EQ(windowText(tooltip), "Правый щелчок или Shift+F10: выбор порта");
}
