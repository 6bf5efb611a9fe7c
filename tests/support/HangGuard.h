// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// For a check that a call returns at all (a close, a hand-over, a write on a line that does
// not drain): when the guarded scope has not finished within limitMs, the test process ends
// there and then, with a message naming what hung. A deadlock thus fails its test within
// seconds instead of at the watchdog minutes later. The process cannot go on past a hang, since
// the stuck call still works on the test's objects; children started through ForkedChild die
// with it.
class HangGuard {
public:
    explicit HangGuard(std::string what, int limitMs = 10000);
    ~HangGuard();
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watcher;
};

// Runs call under a HangGuard and returns what it returns.
template<typename Call>
auto mustReturn(const char *what, Call &&call, int limitMs = 10000)
{
    const HangGuard guard(what, limitMs);
    return call();
}
