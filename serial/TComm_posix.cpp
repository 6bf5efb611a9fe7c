// SPDX-License-Identifier: MIT
// The serial-port component on Linux: termios for the line, epoll for the background thread,
// and the locks that Linux serial programs share to keep a port to one program.
#include "TComm.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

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

// A driver may apply part of a change and still report success: speed, size, parity and stop
// bits must read back as asked.
bool settingsTook(const termios &wanted, const termios &got)
{
    const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    return ::cfgetispeed(&got) == ::cfgetispeed(&wanted)
        && ::cfgetospeed(&got) == ::cfgetospeed(&wanted)
        && (got.c_cflag & frame) == (wanted.c_cflag & frame);
}

int queued(int fd, unsigned long request)
{
    int count = 0;
    if (fd < 0 || ::ioctl(fd, request, &count) != 0 || count < 0)
        return 0;
    return count;
}

// The directories where Linux serial programs leave their UUCP-style locks: "LCK..ttyS0" holding
// the holder's process number.
const char *const lockDirectories[] = { "/var/lock", "/run/lock" };

bool processAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The process number in a lock file, in the usual ten-column text or the old binary form;
// 0 when there is none.
pid_t lockHolder(const std::string &lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary;
    }
    return n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

// "ttyS0" for /dev/ttyS0, "pts_3" for /dev/pts/3: the device's real path below /dev, with no
// slashes left.
std::string lockName(const std::string &realPath)
{
    std::string name = realPath.rfind("/dev/", 0) == 0 ? realPath.substr(5) : realPath;
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    return "LCK.." + name;
}

// Takes the lock file of the device, or learns that another live process has it (false). Where
// no lock directory is writable, locks of others are still honoured. A lock whose process is
// gone is stale and replaced.
bool takeLockFile(const std::string &realPath, std::string &taken)
{
    const std::string name = lockName(realPath);
    for (const char *directory : lockDirectories) {
        const pid_t holder = lockHolder(std::string(directory) + "/" + name);
        if (holder != 0 && processAlive(holder))
            return false;
    }
    for (const char *directory : lockDirectories) {
        if (::access(directory, W_OK) != 0)
            continue;
        const std::string lockPath = std::string(directory) + "/" + name;
        const std::string temporary
            = std::string(directory) + "/LCK.." + std::to_string(::getpid()) + ".new";
        const int fd
            = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            continue;
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
        ::close(fd);
        for (int attempt = 0; written && attempt < 2; ++attempt) {
            // link() never replaces a lock that somebody else made first.
            if (::link(temporary.c_str(), lockPath.c_str()) == 0) {
                ::unlink(temporary.c_str());
                taken = lockPath;
                return true;
            }
            if (errno != EEXIST)
                break;
            if (processAlive(lockHolder(lockPath))) {
                ::unlink(temporary.c_str());
                return false;
            }
            ::unlink(lockPath.c_str()); // stale
        }
        ::unlink(temporary.c_str());
    }
    return true;
}

// Whether another process has the device open, as far as /proc lets us see.
bool openElsewhere(const std::string &realPath)
{
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return false;
    const pid_t self = ::getpid();
    bool found = false;
    while (!found) {
        const dirent *process = ::readdir(processes);
        if (!process)
            break;
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string fdDirectory = std::string("/proc/") + process->d_name + "/fd";
        DIR *fds = ::opendir(fdDirectory.c_str());
        if (!fds)
            continue;
        while (const dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            const std::string link = fdDirectory + "/" + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0
                && realPath.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(processes);
    return found;
}

} // namespace

std::string commDevicePath(const std::string &deviceName)
{
    const unsigned long number = comPortNumber(deviceName);
    if (number == 0)
        return deviceName;
    if (number == 1) {
        const char *override = std::getenv("RELAYMON_COM1");
        if (override && *override)
            return override;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

struct TComm::Platform {
    int fd = -1;
    int wakeFd = -1;
    int epollFd = -1;
    bool exclusive = false;
    bool flocked = false;
    std::string lockFile;
    bool hold = false;
    std::atomic<bool> gone { false }; // the device went away; the line is not watched again

    // Undoes whatever part of an open was done.
    void release()
    {
        if (fd >= 0) {
            // Unread input is discarded; what is still being sent is left to go out.
            ::tcflush(fd, TCIFLUSH);
            if (exclusive)
                ::ioctl(fd, TIOCNXCL);
            if (flocked)
                ::flock(fd, LOCK_UN);
            ::close(fd);
        }
        fd = -1;
        if (!lockFile.empty())
            ::unlink(lockFile.c_str());
        lockFile.clear();
        if (wakeFd >= 0)
            ::close(wakeFd);
        wakeFd = -1;
        if (epollFd >= 0)
            ::close(epollFd);
        epollFd = -1;
    }

    ~Platform() { release(); }

    [[noreturn]] void fail(const char *what, int code)
    {
        release();
        throw ECommError(what, code);
    }

    unsigned lineEvents() const { return EPOLLIN | EPOLLET | (hold ? EPOLLONESHOT : 0u); }
};

void TComm::PlatformDeleter::operator()(Platform *platform) const
{
    delete platform;
}

void TComm::openDevice(const std::string &path)
{
    std::unique_ptr<Platform, PlatformDeleter> platform(new Platform);
    Platform &p = *platform;
    p.hold = HoldRxChar;

    // The path is only ever opened: no shell, no expansion.
    p.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.fd < 0)
        throw ECommError("Error accessing specified device", errno);

    // A held port is reported with one code, whoever holds it and however we learn it: the
    // code a later opener gets from the exclusive flag.
    if (::flock(p.fd, LOCK_EX | LOCK_NB) != 0)
        p.fail("Error accessing specified device", errno == EWOULDBLOCK ? EBUSY : errno);
    p.flocked = true;

    struct stat info { };
    if (::fstat(p.fd, &info) != 0 || !S_ISCHR(info.st_mode))
        p.fail("Invalid device handle, access denied", -1);

    // flock keeps out only programs that take it too, and the exclusive flag only those that
    // open after us (and never root): a terminal program that has the port open already is
    // found by the lock file it left, or in /proc.
    // Only terminals are looked after this way: a character device such as /dev/null is open
    // everywhere and is refused later, by its line settings.
    char real[PATH_MAX];
    const std::string realPath = ::realpath(path.c_str(), real) ? std::string(real) : path;
    if (::isatty(p.fd) && (!takeLockFile(realPath, p.lockFile) || openElsewhere(realPath)))
        p.fail("Error accessing specified device", EBUSY);
    p.exclusive = ::ioctl(p.fd, TIOCEXCL) == 0;

    // The thread waits on an epoll set: its own wake-up descriptor from the start, the line
    // once its settings are in place (changing the settings of a watched pseudo-terminal can
    // report the next arrival twice).
    p.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    p.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake {};
    wake.events = EPOLLIN;
    wake.data.fd = p.wakeFd;
    if (p.wakeFd < 0 || p.epollFd < 0
        || ::epoll_ctl(p.epollFd, EPOLL_CTL_ADD, p.wakeFd, &wake) != 0)
        p.fail("Error accessing specified device", errno);

    const std::shared_ptr<HandOver> shared = newHandOver();
    const bool notify = MonitorEvents & evRxChar;
    try {
        m_thread = std::thread([this, shared, notify, &p] {
            for (;;) {
                epoll_event events[2];
                const int n = ::epoll_wait(p.epollFd, events, 2, -1);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    // Cannot watch any more: sleep until close wakes us.
                    pollfd wakeUp { p.wakeFd, POLLIN, 0 };
                    while (::poll(&wakeUp, 1, -1) < 0 && errno == EINTR) { }
                    return;
                }
                bool received = false;
                bool gone = false;
                for (int i = 0; i < n; ++i) {
                    if (events[i].data.fd == p.wakeFd)
                        return;
                    received = received || (events[i].events & EPOLLIN);
                    gone = gone || (events[i].events & (EPOLLHUP | EPOLLERR));
                }
                if (received && notify)
                    handOver(shared);
                if (gone) {
                    // The device went away (an adapter unplugged, the far end of a
                    // pseudo-terminal closed). Stop watching the line and sleep until the
                    // port is closed.
                    p.gone = true;
                    ::epoll_ctl(p.epollFd, EPOLL_CTL_DEL, p.fd, nullptr);
                }
            }
        });
    } catch (const std::system_error &e) {
        m_handOver.reset();
        p.fail("Error accessing specified device", e.code().value());
    }
    m_platform = std::move(platform);
}

void TComm::applySettings()
{
    Platform &p = *m_platform;
    termios tio {};
    if (::tcgetattr(p.fd, &tio) != 0)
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
        // The hardware handshake stays as the driver has it. Software flow control does not:
        // a Linux terminal starts with XON/XOFF on, which would take every 17 and 19 out of
        // the binary frames and stop our output at the first 19 received.
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        break;
    case fcNone:
        tio.c_cflag &= ~tcflag_t(CRTSCTS);
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        break;
    case fcRtsCts:
        tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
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
        || ::tcsetattr(p.fd, TCSANOW, &tio) != 0)
        throw ECommError("Error updating DataControlBlock", errno);
    termios got {};
    if (::tcgetattr(p.fd, &got) != 0)
        throw ECommError("Error updating DataControlBlock", errno);
    if (!settingsTook(tio, got))
        throw ECommError("Error updating DataControlBlock", EINVAL);

    // Linux tty queues are fixed by the kernel and reads here never wait, so only a request
    // that is not positive can be refused.
    if (ReadBufSize <= 0 || WriteBufSize <= 0)
        throw ECommError("Error initializing Read/Write Buffers", EINVAL);
    if (CharsTimeOut < 0)
        throw ECommError("Error updating CommTimeouts", EINVAL);

    // Edge-triggered: an event comes when new bytes arrive, not again and again for bytes the
    // handler left unread, so the thread never spins on them. Bytes that are already waiting
    // are reported at once. With HoldRxChar the line is disarmed after each event until the
    // owner resumes it.
    epoll_event line {};
    line.events = p.lineEvents();
    line.data.fd = p.fd;
    if (::epoll_ctl(p.epollFd, EPOLL_CTL_ADD, p.fd, &line) != 0)
        throw ECommError("Error accessing specified device", errno);
}

void TComm::watchLine()
{
    Platform &p = *m_platform;
    if (!p.hold || p.gone)
        return;
    epoll_event line {};
    line.events = p.lineEvents();
    line.data.fd = p.fd;
    ::epoll_ctl(p.epollFd, EPOLL_CTL_MOD, p.fd, &line);
}

void TComm::stopThread()
{
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    while (::write(m_platform->wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    m_thread.join();
}

void TComm::releaseDevice()
{
    m_platform->release();
}

int TComm::InQueCount() const
{
    return m_platform ? queued(m_platform->fd, FIONREAD) : 0;
}

int TComm::Read(void *buffer, int n)
{
    if (!m_platform || n < 0 || (n > 0 && !buffer))
        return -1;
    if (n == 0)
        return 0;
    const int fd = m_platform->fd;
    if (queued(fd, FIONREAD) < n)
        return -1;
    auto *bytes = static_cast<unsigned char *>(buffer);
    int got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, bytes + got, static_cast<size_t>(n - got));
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
    if (!m_platform || n < 0 || (n > 0 && !buffer))
        return -1;
    const int fd = m_platform->fd;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs);
    auto msLeft = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
            .count();
    };
    int written = 0;
    while (written < n) {
        const ssize_t r = ::write(fd, bytes + written, static_cast<size_t>(n - written));
        if (r > 0) {
            written += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return written > 0 ? written : -1;
        const auto left = msLeft();
        if (left <= 0)
            break;
        pollfd out { fd, POLLOUT, 0 };
        ::poll(&out, 1, static_cast<int>(left));
    }
    // The bytes count as sent once they have left the driver. On a stopped line (CTS low) they
    // would sit in its queue, and closing the port would then wait for them for half a minute.
    int unsent = queued(fd, TIOCOUTQ);
    while (unsent > 0 && msLeft() > 0) {
        ::usleep(1000);
        unsent = queued(fd, TIOCOUTQ);
    }
    if (written < n || unsent > 0)
        ::tcflush(fd, TCOFLUSH); // the write gave up: nothing of it stays queued
    return written > unsent ? written - unsent : 0;
}
