// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include <sys/types.h>

// A process started by a test belongs to that test: it must not outlive it, whether the test
// passes, fails a check before it lets the child go, or is cut short by the watchdog or by
// CTest. A child left behind holds CTest's output pipe open and keeps running after the suite.

// In a freshly forked child: asks the kernel to kill this process when the thread that forked
// it ends (the test process dying, for any reason), and ends at once if that has already
// happened. Only system calls: safe between fork and exec.
void dieWithParent(pid_t parent);

// A forked child process, killed and reaped when the handle goes, and killed by the kernel if
// the test process dies first. Fork from the test's own thread: the kernel watches the thread
// that forked, not the whole process.
class ForkedChild {
public:
    ForkedChild() = default;
    // Runs body in the child, which exits with what it returns. The test process has other
    // threads, whose locks the child inherits held: body makes system calls only (no
    // allocation, no stdio, no Qt) until it execs.
    explicit ForkedChild(const std::function<int()> &body);
    ~ForkedChild();
    ForkedChild(ForkedChild &&other) noexcept;
    ForkedChild &operator=(ForkedChild &&other) noexcept;
    ForkedChild(const ForkedChild &) = delete;
    ForkedChild &operator=(const ForkedChild &) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }
    void signal(int sig) const;

    static constexpr int noStatus = -1;
    // Waits up to timeoutMs for the child to end and reaps it. Its exit status; noStatus
    // while it runs or when a signal ended it.
    int wait(int timeoutMs);
    // Kills the child, if it still runs, and reaps it.
    void kill();

private:
    pid_t m_pid = 0;
    int m_status = noStatus;
};
