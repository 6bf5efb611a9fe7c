// SPDX-License-Identifier: MIT
#include "System.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

namespace {

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

// The signals stay blocked in every thread and wait, pending, until this thread takes them.
struct StopSignals::Waiter {
    std::function<void()> onStop;
    std::atomic<bool> ending { false };
    std::thread thread;
};

StopSignals::StopSignals(std::function<void()> onStop)
    : m_waiter(std::make_unique<Waiter>())
{
    ::signal(SIGPIPE, SIG_IGN);
    m_waiter->onStop = std::move(onStop);
    const sigset_t set = stopSet();
    const int blocked = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (blocked != 0)
        throw std::system_error(blocked, std::generic_category(), "cannot block stop signals");
    Waiter *waiter = m_waiter.get();
    m_waiter->thread = std::thread([waiter, set] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0)
                continue;
            if (waiter->ending)
                return;
            waiter->onStop();
        }
    });
}

StopSignals::~StopSignals()
{
    // Wakes the waiting thread with a signal meant for it alone. A stop signal that comes
    // later stays pending, blocked, until the process ends.
    m_waiter->ending = true;
    ::pthread_kill(m_waiter->thread.native_handle(), SIGHUP);
    m_waiter->thread.join();
}

DevicePresence::DevicePresence(const std::string &path)
    : m_path(path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) == 0) {
        m_device = info.st_rdev;
        m_known = true;
    }
}

bool DevicePresence::present() const
{
    struct stat info { };
    if (::stat(m_path.c_str(), &info) != 0)
        return errno != ENOENT && errno != ENODEV && errno != ENXIO;
    return !m_known || info.st_rdev == m_device;
}
