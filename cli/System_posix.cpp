// SPDX-License-Identifier: MIT
#include "System.h"

#include "ProcessStart.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stop signals the program takes: those not ignored when it started.
sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int stop : { SIGINT, SIGTERM, SIGHUP }) {
        if (!signalIgnored(stop))
            sigaddset(&set, stop);
    }
    return set;
}

void notify(int eventFd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

// The most a write hands over at once. A pipe that reports room has at least this much (one
// page), so a write of it after poll() never blocks; a terminal that reports room takes a line
// of ours whole.
constexpr std::size_t writeChunk = 4096;

} // namespace

// The signals stay blocked in every thread; the thread reads them from a descriptor. Each one
// also marks `stopped`, which a write waiting for room watches.
struct StopSignals::Waiter {
    std::function<void()> onStop;
    int signals = -1; // signalfd
    int wake = -1; // eventfd: the destructor's call to end the thread
    int stopped = -1; // eventfd: readable from the first stop signal on
    std::thread thread;

    ~Waiter()
    {
        for (int fd : { signals, wake, stopped }) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void run()
    {
        for (;;) {
            pollfd fds[2] = { { wake, POLLIN, 0 }, { signals, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR || errno == ENOMEM)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            signalfd_siginfo info;
            if (::read(signals, &info, sizeof info) != ssize_t(sizeof info))
                continue;
            notify(stopped);
            onStop();
        }
    }
};

StopSignals::StopSignals(std::function<void()> onStop)
    : m_waiter(std::make_unique<Waiter>())
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    m_waiter->onStop = std::move(onStop);
    const sigset_t set = stopSet();
    const int blocked = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (blocked != 0)
        throw std::system_error(blocked, std::generic_category(), "cannot block stop signals");
    m_waiter->signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    m_waiter->wake = ::eventfd(0, EFD_CLOEXEC);
    m_waiter->stopped = ::eventfd(0, EFD_CLOEXEC);
    if (m_waiter->signals < 0 || m_waiter->wake < 0 || m_waiter->stopped < 0)
        throw std::system_error(errno, std::generic_category(), "cannot watch for stop signals");
    Waiter *waiter = m_waiter.get();
    m_waiter->thread = std::thread([waiter] { waiter->run(); });
}

StopSignals::~StopSignals()
{
    // A stop signal that comes later stays pending, blocked, until the process ends.
    notify(m_waiter->wake);
    m_waiter->thread.join();
}

int writeText(std::FILE *file, const std::string &text)
{
    errno = 0;
    if (std::fputs(text.c_str(), file) >= 0 && std::fflush(file) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

LineOutput::LineOutput(std::FILE *file, const StopSignals &stop)
    : m_file(file)
    , m_stop(stop)
{
    struct stat info { };
    m_regularFile = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

// poll() for room, and write(2) only what the output has said it can take: a blocking write
// could not be interrupted, as the stop signals are blocked in this thread. The descriptor is
// left as it was given (never made non-blocking: a terminal shares that with the shell).
int LineOutput::write(const std::string &line)
{
    const int fd = ::fileno(m_file);
    const std::string text = line + '\n';
    const off_t lineStart = m_regularFile ? ::lseek(fd, 0, SEEK_CUR) : -1;
    std::size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        pollfd fds[2] = { { fd, POLLOUT, 0 }, { m_stop.m_waiter->stopped, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR && errno != ENOMEM)
                error = errno;
            continue;
        }
        if (fds[0].revents & POLLNVAL) {
            error = EBADF;
        } else if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t written
                = ::write(fd, text.data() + done, std::min(text.size() - done, writeChunk));
            if (written > 0)
                done += std::size_t(written);
            else if (written == 0 || (errno != EINTR && errno != EAGAIN))
                error = written == 0 ? EIO : errno;
        } else if (fds[1].revents & POLLIN) {
            error = stopped;
        }
    }
    // A line cut short in a file is taken back, so that the file ends with a whole line.
    if (error != 0 && done > 0 && lineStart >= 0) {
        [[maybe_unused]] const int truncated = ::ftruncate(fd, lineStart);
    }
    return error;
}
