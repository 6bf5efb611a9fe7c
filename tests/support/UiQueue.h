// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A stand-in for a UI thread's event queue, with no toolkit: other threads post closures, the
// test thread runs them while it waits. This is what TComm's owner provides in the window.
class UiQueue {
public:
    using Closure = std::function<void()>;

    void post(Closure closure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(closure));
        ++m_posted;
        m_changed.notify_all();
    }

    // Waits, without running anything, until n closures have been posted in all.
    bool waitForPosts(int n, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return m_posted >= n; });
    }

    // Runs posted closures until done() holds or timeoutMs pass; returns done().
    template<typename Done>
    bool runUntil(Done done, int timeoutMs = 10000)
    {
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [&] { return !m_queue.empty(); }))
                return done();
            Closure next = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            next();
        }
        return true;
    }

    // Runs whatever arrives within ms milliseconds. For checks that something does not happen.
    void runFor(int ms)
    {
        runUntil([] { return false; }, ms);
    }

    // Drops what is queued, as a toolkit drops calls to an owner that is gone.
    void discard()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Closure> m_queue;
    int m_posted = 0;
};
