// SPDX-License-Identifier: MIT
#pragma once

#include "ForkedChild.h"

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A program the test starts, its standard output and error read through pipes. It belongs to
// the test: the destructor ends it (SIGTERM, then SIGKILL after stopGraceMs) if it is still
// running, whether the test passed or failed, and the kernel kills it if the test process dies
// first.
class ChildProcess {
public:
    struct Setup {
        // The child's whole standard input; it reads /dev/null when this is empty.
        std::string input;
        // "NAME=value" entries added to the test's environment, replacing a variable of the
        // same name; "NAME" alone removes it.
        std::vector<std::string> environment;
        // The longest any wait below lasts, in milliseconds.
        int limitMs = 10000;
        // Standard descriptors (0, 1, 2) the child starts with closed, as after `>&-`.
        std::vector<int> closed {};
        // Signals the child starts with ignored, as nohup (SIGHUP) or a shell's background job
        // (SIGINT) leaves them.
        std::vector<int> ignoredSignals {};
        // A descriptor of the test's that the child gets as its standard output instead of the
        // pipe (a file, a FIFO, a terminal); out() then stays empty.
        int output = -1;
        // The largest file the child may write (RLIMIT_FSIZE), in bytes; none when negative.
        long long fileSizeLimit = -1;
        // Run as this user and group, with no other groups, as a user's login gives them
        // (needs root); the test's own when negative.
        long user = -1;
        long group = -1;
    };

    ChildProcess(const std::string &program, const std::vector<std::string> &args);
    ChildProcess(
        const std::string &program, const std::vector<std::string> &args, const Setup &setup);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_child.pid(); }
    const std::string &out() const { return m_outText; }
    const std::string &err() const { return m_errText; }
    // The complete lines printed on standard output so far.
    std::vector<std::string> outLines() const;

    // Waits until the child has printed this whole line.
    bool printed(const std::string &line);
    // The rest of the first line printed that starts with prefix, once printed whole.
    std::optional<std::string> lineStartingWith(const std::string &prefix);
    // Waits until the complete lines printed so far satisfy done, at most timeoutMs (by
    // default the limit).
    bool outputShows(
        const std::function<bool(const std::vector<std::string> &lines)> &done, int timeoutMs = -1);
    // Waits until the child has written this text to its standard error.
    bool errShows(const std::string &text);

    // Closes the reading end of the child's standard output: a reader that has had enough.
    void closeOut();
    void stop(int signal = SIGTERM);

    // How long the destructor gives a child that is still running to end after SIGTERM.
    static constexpr int stopGraceMs = 3000;

    static constexpr int noStatus = -1;
    // The exit status once the child has ended (it closes its output then); noStatus when it
    // has not ended within timeoutMs (by default the limit) or ended through a signal.
    int exitStatus(int timeoutMs = -1);

private:
    std::optional<std::string> waitForLine(const std::function<bool(const std::string &)> &match);
    // Reads what the child wrote, waiting up to timeoutMs for anything. False when nothing came.
    bool pump(int timeoutMs);

    ForkedChild m_child;
    int m_out = -1;
    int m_err = -1;
    int m_limitMs = 10000;
    std::string m_outText;
    std::string m_errText;
};
