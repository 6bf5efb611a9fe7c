// SPDX-License-Identifier: MIT
// relaymon-cli's Windows part: the console's stop events reach the program's own code, and
// what a handler still uses outlives the handler; text reaches a console as characters.
#include "System.h"

#include "doctest.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

// Waits up to timeoutMs for the condition; returns it.
template<typename Done>
bool waitFor(Done done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A console of its own, so that Ctrl-C can be raised in it; the handlers of the test's
// process group get it.
bool haveConsole()
{
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return true;
    FreeConsole();
    return AllocConsole();
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

// Windows runs the console's handler on a thread of its own. The program's end may come
// while a handler is still at work (a Ctrl-C just as a watch ends): StopSignals must not free
// what the handler uses until it has returned.
TEST_CASE("StopSignals goes only once a handler at work has returned")
{
    if (!haveConsole()) {
        MESSAGE("skipped: no console to raise Ctrl-C in");
        return;
    }
    std::atomic<bool> entered { false };
    std::atomic<bool> finished { false };
    auto signals = std::make_unique<StopSignals>([&] {
        entered = true;
        // Still at work when the program goes on to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    });
    REQUIRE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    if (!waitFor([&] { return entered.load(); })) {
        MESSAGE("skipped: the console's Ctrl-C did not reach the handler");
        return;
    }
    signals.reset();
    CHECK_MESSAGE(finished.load(), "StopSignals was gone while its handler still ran");
    // Wine's SetConsoleCtrlHandler, removing a handler, itself waits for one that runs, so
    // there the check holds even without StopSignals' own wait.
    if (underWine())
        MESSAGE("not shown under Wine: StopSignals' own wait for a running handler (Wine waits "
                "for it when the handler is removed)");
}

// The name Windows gives a USB adapter's port on a Russian system, as `ports` lists it.
const char russianPort[] = "COM5  Последовательный порт USB (COM5)\n";
const wchar_t russianPortWide[] = L"COM5  Последовательный порт USB (COM5)";

// A console shows what it is given as characters in its code page: UTF-8 bytes in a console
// whose code page is not UTF-8 come out as other letters. The list of ports reaches it as the
// characters it holds, whatever the code page; a pipe gets the UTF-8 bytes as they are.
TEST_CASE("text reaches a console as characters, a pipe as UTF-8")
{
    if (!haveConsole()) {
        MESSAGE("skipped: no console to write to");
        return;
    }
    const UINT codePage = GetConsoleOutputCP();
    SetConsoleOutputCP(866); // Cyrillic DOS, a console's code page on a Russian system
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(screen != INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO info {};
    REQUIRE(GetConsoleScreenBufferInfo(screen, &info));
    // On a line of its own.
    if (info.dwCursorPosition.X != 0) {
        DWORD written = 0;
        WriteConsoleW(screen, L"\n", 1, &written, nullptr);
    }
    GetConsoleScreenBufferInfo(screen, &info);
    const COORD line { 0, info.dwCursorPosition.Y };

    HANDLE duplicate = nullptr;
    REQUIRE(DuplicateHandle(GetCurrentProcess(), screen, GetCurrentProcess(), &duplicate, 0, FALSE,
        DUPLICATE_SAME_ACCESS));
    std::FILE *console = _fdopen(_open_osfhandle(intptr_t(duplicate), _O_WRONLY), "w");
    REQUIRE(console);
    CHECK_EQ(writeText(console, russianPort), 0);
    std::fclose(console);
    std::wstring shown(std::wcslen(russianPortWide), L'\0');
    DWORD read = 0;
    REQUIRE(ReadConsoleOutputCharacterW(screen, shown.data(), DWORD(shown.size()), line, &read));
    CHECK(shown == russianPortWide);
    SetConsoleOutputCP(codePage);
    CloseHandle(screen);

    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    REQUIRE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    std::FILE *pipe = _fdopen(_open_osfhandle(intptr_t(writeEnd), _O_WRONLY | _O_BINARY), "wb");
    REQUIRE(pipe);
    CHECK_EQ(writeText(pipe, russianPort), 0);
    std::fclose(pipe);
    std::string bytes(256, '\0');
    DWORD got = 0;
    REQUIRE(ReadFile(readEnd, bytes.data(), DWORD(bytes.size()), &got, nullptr));
    bytes.resize(got);
    CHECK_EQ(bytes, std::string(russianPort));
    CloseHandle(readEnd);
}
