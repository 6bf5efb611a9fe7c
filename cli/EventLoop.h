// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// The command line's event loop: closures posted from other threads (the port's notifications,
// stop signals) and timers, all run one at a time on the thread that calls exec(). It plays
// the part the window's event loop plays for the window, so the port's and the gate's state
// belong to one thread and need no locks.
class EventLoop {
public:
    using Closure = std::function<void()>;
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    // Runs closure on the loop's thread, soon. Any thread may call it.
    void post(Closure closure);

    // The rest is for the loop's own thread.
    // Runs closure once, after the given time; returns a handle for stopTimer.
    TimerId startTimer(Clock::duration after, Closure closure);
    // Stopping a timer that has fired or was stopped does nothing.
    void stopTimer(TimerId id);

    // Ends exec() with this code once the running closure returns.
    void quit(int code);
    int exec();

private:
    struct Timer {
        TimerId id;
        Clock::time_point due;
        Closure closure;
    };

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Closure> m_queue;
    // The loop's thread only.
    std::vector<Timer> m_timers;
    TimerId m_lastTimer = 0;
    bool m_quit = false;
    int m_code = 0;
};
