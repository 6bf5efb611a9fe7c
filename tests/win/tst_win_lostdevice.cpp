// SPDX-License-Identifier: MIT
// The Win32 window when its device goes away while frames stream, and when it comes back: the
// window in this process with its port chooser, driven with window messages, COM1 as its port
// and the device played on COM2. comlink pulls the pseudo-terminal behind COM1 out on request
// (the window's line hangs up, as an unplugged adapter's does) and plugs a new one in at the
// same link.
#include "doctest.h"

#include "DeviceIdentity.h"
#include "LostDevice.h"
#include "PortMenu.h"
#include "TForm1.h"
#include "WinChecks.h"
#include "WinTest.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr int waitMs = 20000;

// A status frame carrying this calibration constant.
Bytes frameWith(std::uint8_t calibration)
{
    return { 0xF4, 0x01, 2, 0, 7, 0, 250, 0, 190, 0, 19, 0, 0, 0, 3, 0, 0, calibration };
}

// The window as relaymon.exe makes it on COM1, with COM1 and COM2 among the ports its menu
// lists.
struct Bench {
    ChoiceAside aside;
    DevicePort device; // COM2, the far end of the window's COM1
    std::unique_ptr<TForm1> form;
    std::unique_ptr<PortMenu> menu;
    std::unique_ptr<LostDevice> lost;

    Bench()
        : form(std::make_unique<TForm1>(GetModuleHandleW(nullptr)))
    {
        menu = std::make_unique<PortMenu>(*form, std::nullopt, [] {
            WindowsPortView view;
            view.serialComm = { { "\\Device\\Serial0", "COM1" }, { "\\Device\\Serial1", "COM2" } };
            return portsFromWindowsView(view);
        });
        lost = std::make_unique<LostDevice>(*form);
        ShowWindow(form->handle(), SW_SHOWNORMAL);
        SetForegroundWindow(form->handle());
        pumpUntil([&] { return GetActiveWindow() == form->handle(); }, 5000);
    }
    ~Bench()
    {
        lost.reset();
        menu.reset();
        form.reset();
    }

    void click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
    bool portOpen() const
    {
        return form->Comm1.Enabled() && !IsWindowEnabled(form->open)
            && IsWindowEnabled(form->close);
    }
    bool portClosed() const
    {
        return !form->Comm1.Enabled() && IsWindowEnabled(form->open)
            && !IsWindowEnabled(form->close);
    }
    // Opens the port and waits until frames are decoded (the first burst after start-up is
    // discarded).
    bool openAndStream()
    {
        click(form->open);
        return portOpen() && device.send({ 0xEE })
            && pumpUntil([&] { return windowText(form->Memo1).empty(); }, waitMs)
            && frameShown(151);
    }
    bool frameShown(std::uint8_t calibration)
    {
        return device.send(frameWith(calibration))
            && pumpUntil(
                [&] { return windowText(form->Edit7) == std::to_string(calibration); }, waitMs);
    }
    // The menu of the caption, with the entry at position choose picked.
    void choose(int entry)
    {
        MenuWatcher watcher;
        watcher.choose = entry;
        RECT rect;
        GetWindowRect(form->Label1, &rect);
        SendMessageW(form->Label1, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form->Label1),
            MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
    }
};

// The code in the box's text "Error accessing specified device (Error: N) ", or 0 for any other
// text.
int lostCode(const std::string &text)
{
    const std::string prefix = "Error accessing specified device (Error: ";
    if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 3
        || text.compare(text.size() - 2, 2, ") ") != 0)
        return 0;
    return std::atoi(text.c_str() + prefix.size());
}

} // namespace

TEST_CASE("the device goes: the port closes and the box says so; back, it opens by itself")
{
    if (!canUnplug())
        return;
    for (const bool boxUp : { true, false }) {
        INFO(std::string(boxUp ? "back while the box is up" : "back after the box was dismissed"));
        Bench bench;
        REQUIRE_MESSAGE(bench.openAndStream(), "no frame was decoded");

        BoxWatcher watcher;
        ULONGLONG pulled = 0;
        ULONGLONG boxAfterMs = 0;
        bool closedBehindTheBox = false;
        bool pluggedIn = false;
        bool pressedByTheTest = false;
        watcher.until = [&] {
            if (boxAfterMs == 0) {
                boxAfterMs = GetTickCount64() - pulled + 1;
                closedBehindTheBox = bench.portClosed();
            }
            if (!boxUp)
                return true;
            if (!pluggedIn)
                pluggedIn = plugInCom1();
            // Pressed only when the window has not closed it by itself in good time.
            pressedByTheTest = GetTickCount64() - pulled > ULONGLONG(waitMs);
            return pressedByTheTest;
        };
        pulled = GetTickCount64();
        REQUIRE(unplugCom1());
        pulled = GetTickCount64();
        REQUIRE_MESSAGE(pumpUntil([&] { return !watcher.boxes.empty(); }, waitMs),
            "no box came when the device went away");
        // The one timed check: the operator learns of it within a second.
        CHECK_MESSAGE(boxAfterMs <= 1000, "the box came after " << boxAfterMs << " ms");
        CHECK_EQ(watcher.boxes.size(), 1u);
        MESSAGE("the box said: " << watcher.boxes[0].text);
        CHECK_NE(lostCode(watcher.boxes[0].text), 0);
        CHECK(watcher.boxes[0].okOnly);
        CHECK(watcher.boxes[0].errorIcon);
        CHECK_MESSAGE(closedBehindTheBox, "the port was still open behind the box");

        if (boxUp) {
            CHECK(pluggedIn);
            CHECK_MESSAGE(!pressedByTheTest, "the box stayed up when the device came back");
        } else {
            CHECK(bench.portClosed());
            CHECK(bench.lost->watching());
            REQUIRE(plugInCom1());
        }
        REQUIRE_MESSAGE(pumpUntil([&] { return bench.portOpen(); }, waitMs),
            "the port was not opened again when the device came back");
        CHECK_FALSE(bench.lost->watching());
        CHECK_MESSAGE(bench.frameShown(77), "no frame was decoded after the device came back");
        CHECK_EQ(watcher.boxes.size(), 1u);
    }
}

// The adapter goes just as the port's thread starts its next read, after a frame, and the read
// is refused at its start: the window learns of it all the same, closes the port and says so.
TEST_CASE("the device goes as the port's thread starts a read: the box says so")
{
    DeviceGoesAtNextRead goes;
    if (!canUnplug())
        return;
    REQUIRE(goes.active());
    Bench bench;
    REQUIRE_MESSAGE(bench.openAndStream(), "no frame was decoded");
    BoxWatcher watcher;
    // The next read the port's thread starts finds the device gone: the one after the frame
    // just shown, once the window has read it, or the one after this frame.
    goes.arm();
    REQUIRE(bench.device.send(frameWith(88)));
    REQUIRE_MESSAGE(pumpUntil([&] { return !watcher.boxes.empty(); }, waitMs),
        "no box came when the device went as the read started");
    REQUIRE(goes.happened());
    CHECK_EQ(watcher.boxes.size(), 1u);
    CHECK_EQ(lostCode(watcher.boxes[0].text), int(goes.error()));
    CHECK(pumpUntil([&] { return bench.portClosed(); }, waitMs));
    CHECK(bench.lost->watching());
}

TEST_CASE("the operator's open, or another port chosen, ends the watch")
{
    if (!canUnplug())
        return;
    for (const bool open : { true, false }) {
        INFO(std::string(open ? "\"open\" pressed" : "another port chosen"));
        Bench bench;
        REQUIRE(bench.openAndStream());
        BoxWatcher watcher;
        REQUIRE(unplugCom1());
        REQUIRE(pumpUntil([&] { return !watcher.boxes.empty(); }, waitMs));
        REQUIRE(bench.lost->watching());
        if (open) {
            bench.click(bench.form->open); // nothing there: it fails, with its own box
            CHECK_EQ(watcher.boxes.size(), 2u);
        } else {
            bench.choose(2); // "Com1", COM1, COM2
            CHECK_EQ(bench.form->Comm1.DeviceName, "COM2");
        }
        CHECK_MESSAGE(pumpUntil([&] { return !bench.lost->watching(); }, waitMs),
            "the window went on watching after the operator acted");
        REQUIRE(plugInCom1());
        pumpUntil([] { return false; }, 3000);
        CHECK_MESSAGE(bench.portClosed(), "the port was opened though the operator had acted");
    }
}

namespace {

// Whether a message box of this thread is up.
bool boxUp()
{
    struct Search {
        bool found = false;
    } search;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM data) -> BOOL {
            wchar_t name[16] {};
            GetClassNameW(hwnd, name, 16);
            if (std::wstring(name) == L"#32770" && IsWindowVisible(hwnd)) {
                reinterpret_cast<Search *>(data)->found = true;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A key pressed and let go, as the keyboard sends it: to the window with the focus, through
// the program's own loop, whose dialog keys turn Enter on a button into its press.
void pressKey(HWND form, WORD key)
{
    HWND target = GetFocus();
    if (!target)
        target = GetActiveWindow() ? GetActiveWindow() : form;
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, key, LPARAM(1 | (scan << 16)));
    PostMessageW(target, WM_KEYUP, key, LPARAM(1 | (scan << 16) | (1u << 30) | (1u << 31)));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (IsDialogMessageW(form, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

// The operator had tabbed to "Запись"; the device goes and the box comes up. Whether the box
// closes by itself when the device is back or the operator closes it, the Space and Enter meant
// for the box, going wherever the focus is, send the relay nothing.
TEST_CASE("a key meant for the box of a lost device sends nothing")
{
    if (!canUnplug())
        return;
    for (const bool closesItself : { true, false }) {
        INFO(std::string(closesItself ? "the box closed itself when the device came back"
                                      : "the box dismissed by the operator"));
        Bench bench;
        TForm1 &form = *bench.form;
        REQUIRE(bench.openAndStream());
        SetFocus(form.Button1);
        REQUIRE_EQ(GetFocus(), form.Button1);

        BoxWatcher watcher;
        bool pluggedIn = false;
        const ULONGLONG pulled = GetTickCount64();
        watcher.until = [&] {
            if (!closesItself)
                return true;
            if (!pluggedIn)
                pluggedIn = plugInCom1();
            // Pressed only when the window has not closed it by itself in good time.
            return GetTickCount64() - pulled > ULONGLONG(waitMs);
        };
        REQUIRE(unplugCom1());
        REQUIRE(pumpUntil([&] { return !watcher.boxes.empty(); }, waitMs));
        if (!closesItself)
            REQUIRE(plugInCom1());
        REQUIRE_MESSAGE(pumpUntil([&] { return bench.portOpen() && !boxUp(); }, waitMs),
            "the port was not opened again when the device came back");
        MESSAGE("not shown under Wine: the activation a window manager gives the window when the "
                "box goes (there is none here); the window settles its focus when the box has "
                "closed as well, and that is what this shows");

        for (const WORD key : { VK_SPACE, VK_RETURN })
            pressKey(form.handle(), key);
        CHECK_NE(GetFocus(), form.Button1);
        CHECK_EQ(watcher.boxes.size(), 1u);
        // The keys may have pressed "close", which sends nothing. Then 77 with "Запись" clicked:
        // it is the only byte the device gets.
        if (!bench.portOpen())
            bench.click(form.open);
        REQUIRE(bench.portOpen());
        setWindowText(form.Edit11, "77");
        bench.click(form.Button1);
        CHECK(bench.device.receive() == Bytes { 77 });
    }
}

TEST_CASE("a USB adapter is opened again only when it is the same one")
{
    if (!canUnplug())
        return;
    if (deviceIdentity("\\\\.\\COM1").empty())
        MESSAGE("skipped: a real adapter's identity from its device instance ID (Wine lists no "
                "device of the Ports class, so COM1 has none, and the window takes whatever "
                "stands at its name); the rule is shown with made-up identities");
    Bench bench;
    // What the made-up system says stands at COM1.
    const std::string ours = "USB\\VID_0403&PID_6001\\A50285BI";
    std::string standing = ours;
    bench.form->Comm1.IdentifyDevice = [&](const std::string &path) {
        return path == "\\\\.\\COM1" ? standing : std::string();
    };
    REQUIRE(bench.openAndStream());
    CHECK_EQ(bench.form->Comm1.OpenedIdentity(), ours);
    BoxWatcher watcher;
    REQUIRE(unplugCom1());
    REQUIRE(pumpUntil([&] { return !watcher.boxes.empty(); }, waitMs));
    REQUIRE(bench.lost->watching());

    // Another adapter of its kind is given the name: left alone, while the window watches on.
    standing = "USB\\VID_0403&PID_6001\\A9K3LQ2X";
    REQUIRE(plugInCom1());
    pumpUntil([] { return false; }, 3 * DeviceWatch::refusedRetryMs);
    CHECK_MESSAGE(bench.portClosed(), "another adapter was opened for the one that went away");
    CHECK(bench.lost->watching());
    CHECK(bench.device.receive(300).empty());

    // The same adapter, under the same name again: opened, and frames come.
    standing = ours;
    REQUIRE_MESSAGE(pumpUntil([&] { return bench.portOpen(); }, waitMs),
        "the same adapter back was not opened again");
    CHECK_FALSE(bench.lost->watching());
    CHECK(bench.frameShown(42));
}

TEST_CASE("twenty losses keep no handle, and the window sleeps while the device is away")
{
    if (!canUnplug())
        return;
    Bench bench;
    REQUIRE(bench.openAndStream());
    BoxWatcher watcher;
    // Counted after the first loss, when the box has been shown once.
    std::optional<HandleTally> handles;
    for (std::size_t loss = 1; loss <= 21; ++loss) {
        INFO("loss " << loss);
        REQUIRE(unplugCom1());
        REQUIRE(pumpUntil([&] { return watcher.boxes.size() == loss; }, waitMs));
        if (loss == 1) {
            const double cpu = processCpuSeconds();
            pumpUntil([] { return false; }, 2000);
            const double spent = processCpuSeconds() - cpu;
            CHECK_MESSAGE(spent < 0.3, spent << " s of CPU in 2 s away");
        }
        REQUIRE(plugInCom1());
        REQUIRE(pumpUntil([&] { return bench.portOpen(); }, waitMs));
        if (loss == 1)
            handles.emplace();
    }
    handles->checkNoneKept("the losses");
    CHECK(bench.frameShown(99));
    for (const BoxWatcher::Box &box : watcher.boxes)
        CHECK_NE(lostCode(box.text), 0);
}
