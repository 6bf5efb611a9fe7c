// SPDX-License-Identifier: MIT
#include "EventLoop.h"

#include <algorithm>

// Runs closures on the thread inside exec(): a pass takes at most one, a posted one ahead of a due
// timer, and calls it with the mutex released, so it may itself post, start or stop timers, or
// quit. The mutex guards the queue alone, not the timers or the quit state.
void EventLoop::post(Closure closure)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(closure));
    m_posted.notify_one();
}

EventLoop::TimerId EventLoop::startTimer(Clock::duration after, Closure closure)
{
    const TimerId id = ++m_lastTimer;
    m_timers.push_back({ id, Clock::now() + after, std::move(closure) });
    return id;
}

void EventLoop::stopTimer(TimerId id)
{
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                       [id](const Timer &timer) { return timer.id == id; }),
        m_timers.end());
}

void EventLoop::quit(int code)
{
    // The first call decides the exit code; later ones change nothing.
    if (m_quit)
        return;
    m_quit = true;
    m_code = code;
}

int EventLoop::exec()
{
    while (!m_quit) {
        const auto next = std::min_element(m_timers.begin(), m_timers.end(),
            [](const Timer &a, const Timer &b) { return a.due < b.due; });
        Closure run;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto posted = [this] {
                return !m_queue.empty();
            };
            if (next == m_timers.end())
                m_posted.wait(lock, posted);
            else
                m_posted.wait_until(lock, next->due, posted);
            if (!m_queue.empty()) {
                run = std::move(m_queue.front());
                m_queue.pop_front();
            }
        }
        // next still holds: closures alone change m_timers, and none has run since the search.
        if (!run && next != m_timers.end() && Clock::now() >= next->due) {
            run = std::move(next->closure);
            m_timers.erase(next);
        }
        if (run)
            run();
    }
    return m_code;
}
