// SPDX-License-Identifier: MIT
#include "HangGuard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

// A second thread sleeps until the destructor sets m_finished and wakes it, or aborts the process
// at the limit.
HangGuard::HangGuard(std::string what, int limitMs)
    : m_watcher([this, what = std::move(what), limitMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before sleeping, so a scope that ends before this thread gets
        // here is not missed.
        if (m_done.wait_for(
                lock, std::chrono::milliseconds(limitMs), [this] { return m_finished; }))
            return;
        std::fprintf(stderr, "FAIL: %s did not return within %d ms: a hang; ending the test run\n",
            what.c_str(), limitMs);
        std::fflush(stderr);
        std::abort();
    })
{
}

HangGuard::~HangGuard()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_watcher.join();
}
