// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

// Runs a program as a child with its standard streams on pipes, and gathers what it prints so that
// a test can wait for it. The constructor forks, writes the whole input and closes that pipe; from
// then on the text moves only when a waiting method calls pump, which polls both output pipes and
// appends to m_outText and m_errText. The waiting methods turn their timeout into a steady-clock
// deadline and pump until their condition holds, time runs out or both streams have ended. A
// descriptor of -1 marks a stream that is closed.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all. A deadline that has
// passed gives 0, which still picks up what is ready.
int msLeft(Clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// A change "LANG=C" replaces the inherited entry, and "LANG" without an equals sign only removes
// it.
std::vector<std::string> environmentWith(const std::vector<std::string> &changes)
{
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    for (const std::string &change : changes) {
        const std::string name = change.substr(0, change.find('='));
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                              [&](const std::string &entry) {
                                  // The equals sign is part of the comparison, so that changing
                                  // "PATH" leaves "PATH_INFO=x" alone.
                                  return entry.compare(0, name.size() + 1, name + "=") == 0;
                              }),
            environment.end());
        if (change.find('=') != std::string::npos)
            environment.push_back(change);
    }
    return environment;
}

// The pointers lead into the strings themselves: texts must outlive them and stay unchanged. The
// closing null is how execve finds the end of the array.
std::vector<char *> pointersTo(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads once, and only after poll has reported the descriptor, so it does not block. A hang-up is
// read too, since text may still be waiting in the pipe; the end or an error closes the descriptor
// and sets it to -1.
void readFrom(const pollfd &ready, int &fd, std::string &text)
{
    if (fd < 0 || !(ready.revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char chunk[4096];
    const ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r > 0) {
        text.append(chunk, static_cast<std::size_t>(r));
    } else {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args)
    : ChildProcess(program, args, Setup {})
{
}

ChildProcess::ChildProcess(
    const std::string &program, const std::vector<std::string> &args, const Setup &setup)
    : m_limitMs(setup.limitMs)
{
    int in[2] = { -1, -1 };
    int out[2] = { -1, -1 };
    int err[2] = { -1, -1 };
    // Close-on-exec drops the child's spare copies, while the ones dup2 makes stay open. Otherwise
    // the child would hold the write end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make pipes: ") + std::strerror(errno));
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = environmentWith(setup.environment);
    std::vector<char *> argvPointers = pointersTo(argv);
    std::vector<char *> environmentPointers = pointersTo(environment);
    // Checked before the fork, so that a program that cannot be run becomes an exception with its
    // reason.
    const int startable = ::access(program.c_str(), X_OK) == 0 ? 0 : errno;
    if (startable == 0) {
        m_child = ForkedChild([&] {
            if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
                return 127;
            // Takes the place of the pipe on standard output, so m_out then reaches its end
            // without any text.
            if (setup.output >= 0 && ::dup2(setup.output, 1) < 0)
                return 127;
            // Comes after the dup2 calls, which would otherwise open 0, 1 or 2 again.
            for (int fd : setup.closed)
                ::close(fd);
            // An ignored signal stays ignored across execve.
            for (int signal : setup.ignoredSignals)
                ::signal(signal, SIG_IGN);
            if (setup.fileSizeLimit >= 0) {
                const rlimit limit { rlim_t(setup.fileSizeLimit), rlim_t(setup.fileSizeLimit) };
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return 127;
            }
            if (setup.user >= 0) {
                // The kernel forgets that the child is to die with the test when its user
                // changes: it is told again.
                const pid_t parent = ::getppid();
                const gid_t group = gid_t(setup.group >= 0 ? setup.group : setup.user);
                // The user goes last: once it has changed, the right to set groups may be gone.
                // Without a group, user 1000 gets group 1000.
                if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0
                    || ::setuid(uid_t(setup.user)) != 0)
                    return 127;
                dieWithParent(parent);
            }
            ::execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
            return 127;
        });
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The destructor does not run when this constructor throws, so the remaining ends are closed
    // here.
    if (startable != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(startable));
    }
    // Inputs are far smaller than a pipe's buffer: written whole before the child reads.
    std::size_t done = 0;
    // Nothing reads the child's output during this loop. Closing the pipe afterwards is what tells
    // the child that its input has ended.
    while (done < setup.input.size()) {
        const ssize_t r = ::write(in[1], setup.input.data() + done, setup.input.size() - done);
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    ::close(in[1]);
    m_out = out[0];
    m_err = err[0];
}

ChildProcess::~ChildProcess()
{
    // Stopped by a signal it may handle, so that it can clean up; killed if it will not go
    // within a few seconds. A test that failed because the child hangs has said so already: it
    // does not wait the whole limit again here, into the watchdog's time.
    if (m_child.running() && exitStatus(0) == noStatus) {
        m_child.signal(SIGTERM);
        // Waiting through exitStatus keeps emptying the pipes, so a child blocked on a full one
        // can still finish.
        exitStatus(std::min(m_limitMs, stopGraceMs));
    }
    m_child.kill();
    if (m_out >= 0)
        ::close(m_out);
    if (m_err >= 0)
        ::close(m_err);
}

// Only finished lines count: "a\nb" gives "a" until the newline after "b" arrives.
std::vector<std::string> ChildProcess::outLines() const
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = m_outText.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(m_outText.substr(at, end - at));
    return lines;
}

bool ChildProcess::printed(const std::string &line)
{
    return waitForLine([&](const std::string &text) { return text == line; }).has_value();
}

// Returns what follows the prefix: "port " with the line "port 8080" gives "8080". Nothing comes
// back if no such line appears in time.
std::optional<std::string> ChildProcess::lineStartingWith(const std::string &prefix)
{
    const std::optional<std::string> line = waitForLine(
        [&](const std::string &text) { return text.compare(0, prefix.size(), prefix) == 0; });
    if (!line)
        return std::nullopt;
    return line->substr(prefix.size());
}

// The condition sees all lines so far, including those from before the call. A negative timeout
// means m_limitMs.
bool ChildProcess::outputShows(
    const std::function<bool(const std::vector<std::string> &lines)> &done, int timeoutMs)
{
    const Clock::time_point deadline
        = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? m_limitMs : timeoutMs);
    for (;;) {
        if (done(outLines()))
            return true;
        if (!pump(msLeft(deadline)))
            return done(outLines());
    }
}

// Searches the raw text, so unlike outLines it also finds a match in an unfinished line.
bool ChildProcess::errShows(const std::string &text)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_limitMs);
    for (;;) {
        if (m_errText.find(text) != std::string::npos)
            return true;
        if (!pump(msLeft(deadline)))
            return m_errText.find(text) != std::string::npos;
    }
}

std::optional<std::string> ChildProcess::waitForLine(
    const std::function<bool(const std::string &)> &match)
{
    std::optional<std::string> found;
    outputShows([&](const std::vector<std::string> &lines) {
        const auto line = std::find_if(lines.begin(), lines.end(), match);
        if (line != lines.end())
            found = *line;
        return found.has_value();
    });
    return found;
}

// Text already gathered stays available; pump passes over the closed stream.
void ChildProcess::closeOut()
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
}

void ChildProcess::stop(int signal)
{
    m_child.signal(signal);
}

// Reads both streams while the child runs, before waiting for it, since a child blocked on a full
// pipe would never exit. Gives noStatus if the streams are still open at the deadline.
int ChildProcess::exitStatus(int timeoutMs)
{
    const Clock::time_point deadline
        = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? m_limitMs : timeoutMs);
    while (m_child.running() && (m_out >= 0 || m_err >= 0)) {
        const bool read = pump(msLeft(deadline));
        // The clock is checked as well, because a child that prints without pause makes every pump
        // succeed.
        if ((!read || Clock::now() >= deadline) && (m_out >= 0 || m_err >= 0))
            return noStatus;
    }
    return m_child.wait(msLeft(deadline));
}

// True means that poll reported something, which may be just the end of a stream; false means a
// timeout, a failed poll or no open stream.
bool ChildProcess::pump(int timeoutMs)
{
    if (m_out < 0 && m_err < 0)
        return false;
    // poll skips a negative descriptor, so one closed stream does not disturb the other.
    pollfd fds[2] = { { m_out, POLLIN, 0 }, { m_err, POLLIN, 0 } };
    int ready;
    while ((ready = ::poll(fds, 2, std::max(timeoutMs, 0))) < 0 && errno == EINTR) { }
    if (ready <= 0)
        return false;
    readFrom(fds[0], m_out, m_outText);
    readFrom(fds[1], m_err, m_errText);
    return true;
}
