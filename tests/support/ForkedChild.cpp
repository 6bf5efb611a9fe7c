// SPDX-License-Identifier: MIT
#include "ForkedChild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <utility>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child and follows it through m_pid, which is positive only until the child is reaped.
// wait and kill both set it to zero after reaping, so a later signal cannot reach a stranger that
// was given the same number. A move leaves zero behind, so only one handle ends the child.
void dieWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl: then nobody would kill us.
    if (::getppid() != parent)
        ::_exit(127);
}

ForkedChild::ForkedChild(const std::function<int()> &body)
{
    // Read before the fork: in the child, getppid could already name a new parent.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
        m_pid = 0;
        throw std::runtime_error("cannot fork");
    }
    if (m_pid == 0) {
        dieWithParent(parent);
        ::_exit(body());
    }
}

ForkedChild::~ForkedChild()
{
    kill();
}

ForkedChild::ForkedChild(ForkedChild &&other) noexcept
    : m_pid(std::exchange(other.m_pid, 0))
    , m_status(std::exchange(other.m_status, noStatus))
{
}

ForkedChild &ForkedChild::operator=(ForkedChild &&other) noexcept
{
    if (this != &other) {
        // The child held so far is ended before its pid is overwritten and lost.
        kill();
        m_pid = std::exchange(other.m_pid, 0);
        m_status = std::exchange(other.m_status, noStatus);
    }
    return *this;
}

void ForkedChild::signal(int sig) const
{
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

int ForkedChild::wait(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        // waitpid gives 0 while the child runs. An exit with 3 stores 3; a signal or a waitpid
        // error stores noStatus.
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_pid = 0;
            m_status = (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : noStatus;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return noStatus;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

void ForkedChild::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    m_pid = 0;
}
