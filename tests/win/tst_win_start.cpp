// SPDX-License-Identifier: MIT
// Start-up on Windows: the application's window and the main window it owns, a failure while
// the window is made, and what relaymon.exe says of its command line (--help, a bad option),
// where there is no console to say it in and into pipes.
#include "doctest.h"

#include "Application.h"
#include "StartOptions.h"
#include "TForm1.h"
#include "WinTest.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// What the start-up showed, looked at from inside its message loop.
struct Shown {
    bool seen = false;
    std::string caption, applicationTitle;
    bool applicationVisible = false, applicationOwned = true, applicationSized = true,
         toolWindow = true, appWindow = true, activeAfter = false;
};
Shown *shown = nullptr;

void CALLBACK lookAtStart(HWND, UINT, UINT_PTR, DWORD)
{
    HWND form = FindWindowW(TForm1::className, nullptr);
    if (!shown || !form || !IsWindowVisible(form))
        return;
    HWND application = GetWindow(form, GW_OWNER);
    if (shown->seen) {
        // The look after the activation below.
        shown->activeAfter = GetActiveWindow() == form;
        PostMessageW(form, WM_CLOSE, 0, 0);
        return;
    }
    shown->seen = true;
    shown->caption = windowText(form);
    shown->applicationTitle = windowText(application);
    shown->applicationVisible = IsWindowVisible(application);
    shown->applicationOwned = GetWindow(application, GW_OWNER) != nullptr;
    RECT place;
    GetWindowRect(application, &place);
    shown->applicationSized = !IsRectEmpty(&place);
    shown->toolWindow = GetWindowLongW(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW;
    shown->appWindow = GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_APPWINDOW;
    // The taskbar button or Alt+Tab activates the application's window: the main window
    // takes over, with the keyboard.
    SetActiveWindow(application);
}

// Start-up with a control whose creation Windows refuses, by a hook on window creation.
HWND refusedParent = nullptr;

LRESULT CALLBACK refuseEdit11(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW *create = reinterpret_cast<CBT_CREATEWNDW *>(lParam)->lpcs;
        wchar_t parentClass[16] {};
        GetClassNameW(create->hwndParent, parentClass, 16);
        if (std::wstring(parentClass) == TForm1::className && create->lpszName
            && std::wstring(create->lpszName) == L"151") {
            refusedParent = create->hwndParent;
            return 1; // refused
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Windows destroys a window whose WM_CREATE failed with WM_DESTROY and then WM_NCDESTROY;
// Wine sends only WM_NCDESTROY. Where the system sent none, WM_DESTROY is sent here just
// before WM_NCDESTROY, as Windows would have sent it.
bool destroySeen = false, destroySentHere = false;

LRESULT CALLBACK destroyAsWindowsDoes(int code, WPARAM wParam, LPARAM lParam)
{
    const auto *call = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && refusedParent && call->hwnd == refusedParent) {
        if (call->message == WM_DESTROY)
            destroySeen = true;
        if (call->message == WM_NCDESTROY && !destroySeen) {
            destroySentHere = destroySeen = true;
            SendMessageW(call->hwnd, WM_DESTROY, 0, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// relaymon.exe, as Windows names it.
std::wstring relaymonExe()
{
    const char *path = std::getenv("RELAYMON_EXE");
    if (!path || !*path)
        return {};
    std::wstring name = L"Z:";
    for (const char *c = path; *c; ++c)
        name += *c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*c));
    return name;
}

// The visible message box of the process, if it shows one.
HWND boxOf(DWORD process)
{
    struct Search {
        DWORD process;
        HWND box;
    } search { process, nullptr };
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto &search = *reinterpret_cast<Search *>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[16] {};
            GetClassNameW(hwnd, name, 16);
            if (owner == search.process && std::wstring(name) == L"#32770"
                && IsWindowVisible(hwnd)) {
                search.box = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
}

std::string textAcross(HWND hwnd)
{
    wchar_t text[1024] {};
    SendMessageW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    std::string utf8(4096, '\0');
    utf8.resize(std::size_t(WideCharToMultiByte(
        CP_UTF8, 0, text, -1, utf8.data(), int(utf8.size()), nullptr, nullptr)));
    if (!utf8.empty())
        utf8.pop_back();
    return utf8;
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Whether a box of another process shows this one of the system's icons. Windows shares the
// system's icons among processes, one handle each; Wine gives every process handles of its own,
// so there it cannot be told: the test says so.
void checkIcon(HICON shown, LPCWSTR icon, const char *name)
{
    if (underWine()) {
        MESSAGE("not shown under Wine: that the box shows the ", name,
            " icon (each process has its own handles of the system's icons there)");
        return;
    }
    CHECK_EQ(shown, LoadIcon(nullptr, icon));
}

// The icon a box shows.
HICON iconOf(HWND box)
{
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            return reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    }
    return nullptr;
}

// What relaymon.exe did when started with a command line.
struct Ran {
    DWORD exitCode = STILL_ACTIVE;
    std::string out, err; // with pipes
    bool boxShown = false; // with no console
    std::string boxTitle, boxText;
    HICON boxIcon = nullptr;
};

// Reads a pipe to its end.
std::string readAll(HANDLE readEnd)
{
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

// relaymon.exe with these arguments. With pipes, its standard output and error go into them,
// as in `relaymon.exe --help | more`; without, it is started as from a shortcut: no standard
// handles, and a parent with no console. A box it shows is looked at, then its OK pressed.
Ran runRelaymon(const std::wstring &exe, const std::wstring &arguments, bool pipes)
{
    Ran ran;
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (pipes) {
        SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
        if (!CreatePipe(&outRead, &outWrite, &inherit, 1 << 16)
            || !CreatePipe(&errRead, &errWrite, &inherit, 1 << 16))
            return ran;
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
    }
    PROCESS_INFORMATION process {};
    const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, pipes, 0,
        nullptr, nullptr, &startup, &process);
    if (pipes) {
        CloseHandle(outWrite);
        CloseHandle(errWrite);
    }
    if (!started) {
        if (pipes) {
            CloseHandle(outRead);
            CloseHandle(errRead);
        }
        return ran;
    }
    if (pipes) {
        // Far less than a pipe holds: read once the program has ended.
        WaitForSingleObject(process.hProcess, 20000);
        ran.out = readAll(outRead);
        ran.err = readAll(errRead);
        CloseHandle(outRead);
        CloseHandle(errRead);
    } else {
        HWND box = nullptr;
        pumpUntil([&] {
            box = boxOf(process.dwProcessId);
            return box || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        });
        if (box) {
            ran.boxShown = true;
            ran.boxTitle = textAcross(box);
            ran.boxText = textAcross(GetDlgItem(box, 0xFFFF));
            ran.boxIcon = iconOf(box);
            // It waits for the user.
            if (WaitForSingleObject(process.hProcess, 500) != DWORD(WAIT_TIMEOUT))
                ran.boxTitle += " (gone by itself)";
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        }
        WaitForSingleObject(process.hProcess, 20000);
    }
    GetExitCodeProcess(process.hProcess, &ran.exitCode);
    if (ran.exitCode == STILL_ACTIVE)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ran;
}

} // namespace

TEST_CASE("start-up shows the window owned by the application's window, which has the title")
{
    ChoiceAside aside;
    Shown seen;
    shown = &seen;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, lookAtStart);
    const int code = runApplication(GetModuleHandleW(nullptr), std::nullopt, SW_SHOWNORMAL);
    KillTimer(nullptr, timer);
    shown = nullptr;
    CHECK_EQ(code, 0);
    REQUIRE(seen.seen);
    CHECK_EQ(seen.caption, "Form1");
    // What Windows needs to give the application's window the taskbar button and the Alt+Tab
    // entry: visible, owned by nobody, no tool window. It has no size, so it is never seen;
    // the main window is owned, and gets no button of its own.
    CHECK_EQ(seen.applicationTitle, "tst_win_start");
    CHECK(seen.applicationVisible);
    CHECK_FALSE(seen.applicationOwned);
    CHECK_FALSE(seen.toolWindow);
    CHECK_FALSE(seen.applicationSized);
    CHECK_FALSE(seen.appWindow);
    CHECK(seen.activeAfter);
    MESSAGE("not shown here: the taskbar button and Alt+Tab themselves (Wine under Xvfb has "
            "neither)");
}

TEST_CASE("a control that cannot be made: the Application Error box stays until dismissed, "
          "exit code 1")
{
    ChoiceAside aside;
    refusedParent = nullptr;
    destroySeen = destroySentHere = false;
    HHOOK refuse = SetWindowsHookExW(WH_CBT, refuseEdit11, nullptr, GetCurrentThreadId());
    HHOOK destroy
        = SetWindowsHookExW(WH_CALLWNDPROC, destroyAsWindowsDoes, nullptr, GetCurrentThreadId());
    REQUIRE(refuse);
    REQUIRE(destroy);
    BoxWatcher watcher;
    // The box is looked at several times before OK is pressed: a box that a waiting quit
    // message ended would be gone before that.
    int looks = 0;
    watcher.until = [&] {
        return ++looks >= 5;
    };
    const int code = runApplication(GetModuleHandleW(nullptr), std::nullopt, SW_SHOWNORMAL);
    UnhookWindowsHookEx(destroy);
    UnhookWindowsHookEx(refuse);

    CHECK(refusedParent);
    CHECK_EQ(code, 1);
    REQUIRE_EQ(watcher.boxes.size(), 1u);
    CHECK_EQ(watcher.boxes[0].title, "Application Error");
    CHECK_EQ(watcher.boxes[0].text, "Control Edit11 not created.");
    CHECK(watcher.boxes[0].errorIcon);
    CHECK_GE(looks, 5);
    // And nothing is left that would end the next loop.
    MSG quit;
    CHECK_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    if (destroySentHere)
        MESSAGE("WM_DESTROY was sent by the test, as Windows sends it when WM_CREATE fails: "
                "the system here (Wine) sends only WM_NCDESTROY");
}

TEST_CASE("a bad command line with no console: what was wrong and the usage in a box titled "
          "relaymon, exit code 2")
{
    const std::wstring exe = relaymonExe();
    if (exe.empty()) {
        MESSAGE("skipped: RELAYMON_EXE does not name relaymon.exe");
        return;
    }
    if (GetConsoleWindow()) {
        MESSAGE("skipped: the suite has a console, which relaymon.exe would write to");
        return;
    }
    // From a shortcut there is nowhere to type --help: the box shows the usage under the
    // problem.
    const Ran ran = runRelaymon(exe, L"-port COM5", false);
    CHECK_MESSAGE(ran.boxShown, "relaymon.exe showed no box");
    CHECK_EQ(ran.boxTitle, "relaymon");
    CHECK_EQ(ran.boxText.substr(0, ran.boxText.find('\n')), "unknown option '-port'");
    CHECK_NE(ran.boxText.find("usage: relaymon [--port NAME]"), std::string::npos);
    checkIcon(ran.boxIcon, IDI_ERROR, "error");
    CHECK_EQ(ran.exitCode, 2u);
}

TEST_CASE("--help with no console: the usage in an information box titled relaymon, exit code 0")
{
    const std::wstring exe = relaymonExe();
    if (exe.empty()) {
        MESSAGE("skipped: RELAYMON_EXE does not name relaymon.exe");
        return;
    }
    if (GetConsoleWindow()) {
        MESSAGE("skipped: the suite has a console, which relaymon.exe would write to");
        return;
    }
    // Asked for from a shortcut or the Run box, the usage shows rather than nowhere.
    const Ran ran = runRelaymon(exe, L"--help", false);
    CHECK_MESSAGE(ran.boxShown, "relaymon.exe showed no box");
    CHECK_EQ(ran.boxTitle, "relaymon");
    CHECK_EQ(ran.boxText.rfind("usage: relaymon [--port NAME]", 0), 0u);
    CHECK_NE(ran.boxText.find("--version"), std::string::npos);
    checkIcon(ran.boxIcon, IDI_INFORMATION, "information");
    CHECK_EQ(ran.exitCode, 0u);
}

TEST_CASE("into pipes: --help prints the usage on standard output, a bad command line one line "
          "on standard error")
{
    const std::wstring exe = relaymonExe();
    if (exe.empty()) {
        MESSAGE("skipped: RELAYMON_EXE does not name relaymon.exe");
        return;
    }
    const std::string usage = startUsage("relaymon");
    const struct {
        std::wstring arguments;
        DWORD exitCode;
        std::string out, err;
    } rows[] = {
        { L"--help", 0, usage, "" },
        { L"-h", 0, usage, "" },
        { L"--port COM5 --help", 0, usage, "" },
        { L"--baud 9600", 2, "", "relaymon: unknown option '--baud' (see relaymon --help)\n" },
        { L"COM5", 2, "",
            "relaymon: unexpected 'COM5' (a port is named with --port COM5) (see relaymon "
            "--help)\n" },
        { L"--port", 2, "", "relaymon: --port needs a port name (see relaymon --help)\n" },
    };
    for (const auto &row : rows) {
        INFO(std::string(row.arguments.begin(), row.arguments.end()));
        const Ran ran = runRelaymon(exe, row.arguments, true);
        CHECK_EQ(ran.exitCode, row.exitCode);
        CHECK_EQ(ran.out, row.out);
        CHECK_EQ(ran.err, row.err);
    }
}
