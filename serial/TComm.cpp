// SPDX-License-Identifier: MIT
#include "TComm.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string formatCommError(const char *what, int code)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s (Error: %d) ", what, code);
    return text;
}

speed_t speedOf(TBaudRate rate)
{
    switch (rate) {
    case cbr110:
        return B110;
    case cbr300:
        return B300;
    case cbr600:
        return B600;
    case cbr1200:
        return B1200;
    case cbr2400:
        return B2400;
    case cbr4800:
        return B4800;
    case cbr9600:
        return B9600;
    case cbr19200:
        return B19200;
    case cbr38400:
        return B38400;
    case cbr57600:
        return B57600;
    case cbr115200:
        return B115200;
    }
    return B9600;
}

tcflag_t sizeOf(TDatabits bits)
{
    switch (bits) {
    case da5:
        return CS5;
    case da6:
        return CS6;
    case da7:
        return CS7;
    case da8:
        return CS8;
    }
    return CS8;
}

// The Count of a notification: bytes waiting in the driver's input queue right now.
int bytesWaiting(int fd)
{
    int count = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return count;
}

} // namespace

ECommError::ECommError(const char *what, int code)
    : std::runtime_error(formatCommError(what, code))
    , m_code(code)
{
}

std::string commDevicePath(const std::string &deviceName)
{
    const bool comPrefix = deviceName.size() > 3
        && std::tolower(static_cast<unsigned char>(deviceName[0])) == 'c'
        && std::tolower(static_cast<unsigned char>(deviceName[1])) == 'o'
        && std::tolower(static_cast<unsigned char>(deviceName[2])) == 'm';
    if (!comPrefix)
        return deviceName;
    unsigned long number = 0;
    for (std::size_t i = 3; i < deviceName.size(); ++i) {
        const char c = deviceName[i];
        if (c < '0' || c > '9' || number > 1000000)
            return deviceName;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0)
        return deviceName;
    if (number == 1) {
        const char *override = std::getenv("RELAYMON_COM1");
        if (override && *override)
            return override;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

// What the background thread and the UI thread share about hand-overs. A fresh one is made at
// every open, so a closure posted for an earlier open finds nothing to do.
struct TComm::HandOver {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t posted = 0; // number of the latest hand-over
    std::uint64_t handled = 0; // number of the latest hand-over handled
    bool pending = false; // the latest hand-over waits to be taken up
    bool stopping = false;
    bool threadDone = false;
    TComm *owner = nullptr; // touched on the UI thread only
};

TComm::TComm() = default;

TComm::~TComm()
{
    try {
        Close();
    } catch (...) {
        // A handler that failed while the port was closing has nobody left to tell.
    }
    if (m_handOver)
        m_handOver->owner = nullptr;
}

void TComm::Open()
{
    Close();

    const std::string path = commDevicePath(DeviceName);
    // The path is only ever opened: no shell, no expansion.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ECommError("Error accessing specified device", errno);
    // flock refuses a second holder even when it runs as root; TIOCEXCL keeps out other
    // programs that open the tty without taking the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throw ECommError("Error accessing specified device", error);
    }
    m_exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    m_fd = fd;

    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        release();
        throw ECommError("Invalid device handle, access denied", -1);
    }

    // The thread waits on an epoll set: its own wake-up descriptor from the start, the line
    // once its settings are in place (changing the settings of a watched pseudo-terminal can
    // report the next arrival twice).
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake {};
    wake.events = EPOLLIN;
    wake.data.fd = m_wakeFd;
    if (m_wakeFd < 0 || m_epollFd < 0
        || ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &wake) != 0) {
        const int error = errno;
        release();
        throw ECommError("Error accessing specified device", error);
    }
    m_handOver = std::make_shared<HandOver>();
    m_handOver->owner = this;
    try {
        m_thread = std::thread(&TComm::threadMain, this, m_handOver, m_epollFd, m_fd, m_wakeFd);
    } catch (const std::system_error &e) {
        release();
        throw ECommError("Error accessing specified device", e.code().value());
    }

    // A port whose settings were refused is closed again before the failure is reported, so
    // no burst arrives from a port that the window shows as closed.
    try {
        applyLineSettings();
        if (ReadBufSize <= 0 || WriteBufSize <= 0)
            throw ECommError("Error initializing Read/Write Buffers", EINVAL);
        if (CharsTimeOut < 0)
            throw ECommError("Error updating CommTimeouts", EINVAL);
        // Edge-triggered: an event comes when new bytes arrive, not again and again for bytes
        // the handler left unread, so the thread never spins on them. Bytes that are already
        // waiting are reported at once.
        epoll_event line {};
        line.events = EPOLLIN | EPOLLET;
        line.data.fd = m_fd;
        if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_fd, &line) != 0)
            throw ECommError("Error accessing specified device", errno);
    } catch (...) {
        Close();
        throw;
    }
}

void TComm::applyLineSettings()
{
    termios tio {};
    if (::tcgetattr(m_fd, &tio) != 0)
        throw ECommError("Error updating DataControlBlock", errno);

    // Raw bytes both ways: no line editing, echo, signals or character translation.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IMAXBEL);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= sizeOf(Databits) | CREAD;

    switch (Parity) {
    case paNone:
        break;
    case paOdd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case paEven:
        tio.c_cflag |= PARENB;
        break;
    case paMark:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case paSpace:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (Stopbits != sb10)
        tio.c_cflag |= CSTOPB;
    if (Options & coParityCheck)
        tio.c_iflag |= INPCK;
    else
        tio.c_iflag &= ~tcflag_t(INPCK);
    // Without DSR sensitivity the modem lines neither block nor hang up the port.
    if (Options & coDsrSensitivity)
        tio.c_cflag &= ~tcflag_t(CLOCAL);
    else
        tio.c_cflag |= CLOCAL;

    switch (FlowControl) {
    case fcDefault:
        break; // as the driver reports it
    case fcNone:
        tio.c_cflag &= ~tcflag_t(CRTSCTS);
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF);
        break;
    case fcRtsCts:
        tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF);
        break;
    case fcXonXoff:
        tio.c_cflag &= ~tcflag_t(CRTSCTS);
        tio.c_iflag |= IXON | IXOFF;
        break;
    }
    tio.c_cc[VSTART] = EventChars.XonChar;
    tio.c_cc[VSTOP] = EventChars.XoffChar;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    if (::cfsetispeed(&tio, speedOf(BaudRate)) != 0 || ::cfsetospeed(&tio, speedOf(BaudRate)) != 0
        || ::tcsetattr(m_fd, TCSANOW, &tio) != 0)
        throw ECommError("Error updating DataControlBlock", errno);
}

void TComm::Close()
{
    if (m_fd < 0)
        return;

    std::exception_ptr handlerFailure;
    if (m_thread.joinable()) {
        const std::shared_ptr<HandOver> handOver = m_handOver;
        {
            std::lock_guard<std::mutex> lock(handOver->mutex);
            handOver->stopping = true;
        }
        const std::uint64_t one = 1;
        while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }

        // The thread may be waiting for a notification to be handled; the UI thread is here,
        // so take it up here instead of waiting on a thread that waits on us.
        for (;;) {
            std::unique_lock<std::mutex> lock(handOver->mutex);
            handOver->changed.wait(lock, [&] { return handOver->pending || handOver->threadDone; });
            if (!handOver->pending)
                break;
            const std::uint64_t number = handOver->posted;
            lock.unlock();
            try {
                takeUp(handOver, number);
            } catch (...) {
                handlerFailure = std::current_exception();
            }
        }
        m_thread.join();
    }
    release();
    if (handlerFailure)
        std::rethrow_exception(handlerFailure);
}

void TComm::release()
{
    // Unread input is discarded; what is still being sent is left to go out.
    ::tcflush(m_fd, TCIFLUSH);
    if (m_exclusive)
        ::ioctl(m_fd, TIOCNXCL);
    m_exclusive = false;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_wakeFd = -1;
    if (m_epollFd >= 0)
        ::close(m_epollFd);
    m_epollFd = -1;
    if (m_handOver)
        m_handOver->owner = nullptr;
    m_handOver.reset();
}

void TComm::threadMain(std::shared_ptr<HandOver> shared, int epollFd, int fd, int wakeFd)
{
    for (;;) {
        epoll_event events[2];
        const int n = ::epoll_wait(epollFd, events, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Cannot watch any more: sleep until close wakes us.
            pollfd wake { wakeFd, POLLIN, 0 };
            while (::poll(&wake, 1, -1) < 0 && errno == EINTR) { }
            break;
        }
        bool received = false;
        bool gone = false;
        bool stop = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == wakeFd) {
                stop = true;
            } else {
                received = received || (events[i].events & EPOLLIN);
                gone = gone || (events[i].events & (EPOLLHUP | EPOLLERR));
            }
        }
        if (stop)
            break;
        if (received && (MonitorEvents & evRxChar))
            handOver(shared);
        if (gone) {
            // The device went away (an adapter unplugged, the far end of a pseudo-terminal
            // closed). Stop watching the line and sleep until the port is closed.
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        }
    }

    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->threadDone = true;
    shared->changed.notify_all();
}

void TComm::handOver(const std::shared_ptr<HandOver> &handOver)
{
    std::unique_lock<std::mutex> lock(handOver->mutex);
    if (handOver->stopping)
        return;
    const std::uint64_t number = ++handOver->posted;
    handOver->pending = true;
    handOver->changed.notify_all();
    lock.unlock();

    if (m_post) {
        std::weak_ptr<HandOver> weak = handOver;
        m_post([weak, number] {
            const std::shared_ptr<HandOver> alive = weak.lock();
            if (alive && alive->owner)
                alive->owner->takeUp(alive, number);
        });
    }

    lock.lock();
    handOver->changed.wait(lock, [&] { return handOver->handled >= number || handOver->stopping; });
}

void TComm::takeUp(const std::shared_ptr<HandOver> &handOver, std::uint64_t number)
{
    // A closure posted for an earlier opening of the port finds nothing to do.
    if (handOver != m_handOver)
        return;
    {
        std::lock_guard<std::mutex> lock(handOver->mutex);
        if (!handOver->pending || handOver->posted != number)
            return;
        handOver->pending = false;
    }
    // The thread goes back to waiting once the handler has finished, whether it failed or not.
    struct Handled {
        HandOver &handOver;
        std::uint64_t number;
        ~Handled()
        {
            std::lock_guard<std::mutex> lock(handOver.mutex);
            handOver.handled = number;
            handOver.changed.notify_all();
        }
    } handled { *handOver, number };

    const int count = bytesWaiting(m_fd);
    if (OnRxChar)
        OnRxChar(count);
}

int TComm::Read(void *buffer, int n)
{
    if (m_fd < 0 || n < 0 || (n > 0 && !buffer))
        return -1;
    if (n == 0)
        return 0;
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0 || waiting < n)
        return -1;
    auto *bytes = static_cast<unsigned char *>(buffer);
    int got = 0;
    while (got < n) {
        const ssize_t r = ::read(m_fd, bytes + got, static_cast<size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // Bytes already taken are never thrown away: a short read reports what it has.
    return got > 0 ? got : -1;
}

int TComm::Write(const void *buffer, int n)
{
    if (m_fd < 0 || n < 0 || (n > 0 && !buffer))
        return -1;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMs);
    int written = 0;
    while (written < n) {
        const ssize_t r = ::write(m_fd, bytes + written, static_cast<size_t>(n - written));
        if (r > 0) {
            written += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return written > 0 ? written : -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd out { m_fd, POLLOUT, 0 };
        ::poll(&out, 1, static_cast<int>(left));
    }
    return written;
}
