// SPDX-License-Identifier: MIT
// relaymon-cli's Windows part: the console's stop events reach the program's own code, and
// what a handler still uses outlives the handler.
#include "System.h"

#include "doctest.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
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
