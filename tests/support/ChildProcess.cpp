// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <utility>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

void dieWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl: then nobody would kill us.
    if (::getppid() != parent)
        ::_exit(127);
}

ChildProcess::~ChildProcess()
{
    kill();
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : m_pid(std::exchange(other.m_pid, 0))
    , m_status(std::exchange(other.m_status, noStatus))
{
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept
{
    if (this != &other) {
        kill();
        m_pid = std::exchange(other.m_pid, 0);
        m_status = std::exchange(other.m_status, noStatus);
    }
    return *this;
}

ChildProcess ChildProcess::fork(const std::function<int()> &body)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0) {
        dieWithParent(parent);
        ::_exit(body());
    }
    return ChildProcess(pid);
}

ChildProcess ChildProcess::spawn(const std::vector<std::string> &args, int in, int out, int err)
{
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> copies = args;
    std::vector<char *> argv;
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    return fork([&] {
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            return 127;
        ::execv(argv[0], argv.data());
        return 127;
    });
}

void ChildProcess::signal(int sig) const
{
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

int ChildProcess::wait(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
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

void ChildProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    m_pid = 0;
}
