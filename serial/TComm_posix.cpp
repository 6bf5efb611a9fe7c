// SPDX-License-Identifier: MIT
// The serial-port component on Linux: termios for the line, epoll for the background thread.
// Before the device is opened, the lock file that Linux serial programs share and the search
// of /proc keep us off a port that another program holds.
#include "TComm.h"

#include "LineSettings_posix.h"
#include "PortHolders_posix.h"
#include "PortLock_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

int queued(int fd, unsigned long request)
{
    int count = 0;
    if (fd < 0 || ::ioctl(fd, request, &count) != 0 || count < 0)
        return 0;
    return count;
}

using Clock = std::chrono::steady_clock;

// The longest a close lets the line take the bytes of the writes still in hand.
constexpr auto closingDrain = std::chrono::milliseconds(100);

// Whole milliseconds until a time, rounded up so that a wait never ends just short of it and
// spins; at least 0.
int msUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// The same descriptor, moved to 3 or above when it landed on 0, 1 or 2: a standard stream that
// was closed must never become the port, where every stray message would reach the device.
int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// Whether the character device numbered `device` is a terminal, by the kernel's table of
// terminal drivers (/proc/tty/drivers: name, node, major number, minor numbers, kind). Asked
// before the device is opened, since opening a terminal already starts its echo. Where the
// table cannot be read every character device is taken for a terminal, so that none goes
// unlooked-after.
bool isTerminalDevice(dev_t device)
{
    std::FILE *table = std::fopen("/proc/tty/drivers", "re");
    if (!table)
        return true;
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, table)) {
        // The driver's name may be anything; the last three fields are the numbers and the kind.
        const char *fields[16];
        int count = 0;
        for (char *field = std::strtok(line, " \t\n"); field && count < 16;
             field = std::strtok(nullptr, " \t\n"))
            fields[count++] = field;
        if (count < 4)
            continue;
        char *end = nullptr;
        const unsigned long major = std::strtoul(fields[count - 3], &end, 10);
        if (*end != '\0' || major != major(device))
            continue;
        const unsigned long first = std::strtoul(fields[count - 2], &end, 10);
        const unsigned long last = *end == '-' ? std::strtoul(end + 1, &end, 10) : first;
        found = *end == '\0' && minor(device) >= first && minor(device) <= last;
    }
    std::fclose(table);
    return found;
}

// The checks that keep us off a device that another program holds without flock or the
// terminal's exclusive flag: its lock file (ours taken in its place), then /proc.
bool heldElsewhere(const std::string &path, dev_t device, PortLock &lock)
{
    char real[PATH_MAX];
    const std::string realPath = ::realpath(path.c_str(), real) ? std::string(real) : path;
    return !lock.take(realPath, device) || heldByAnotherProcess(device);
}

// Makes a terminal line raw as soon as it is ours: no echo (every byte sent back to the device
// would be a byte it acts on), no line editing, signals or character translation either way,
// and no flow control that would take bytes of the frames. The full settings follow.
void makeRaw(int fd, termios tio)
{
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_iflag &= ~tcflag_t(
        IXON | IXOFF | IXANY | IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IMAXBEL);
    ::tcsetattr(fd, TCSANOW, &tio);
}

// What the system says of the line: the error that a write of nothing gets there, EIO once it
// has hung up (an adapter unplugged, the far end of a pseudo-terminal closed); 0 for a line
// that still takes it.
int lineError(int fd)
{
    const char nothing = 0;
    if (::write(fd, &nothing, 0) < 0 && errno != EAGAIN && errno != EINTR)
        return errno;
    return 0;
}

// For a line that the kernel reports hung up.
int hangUpError(int fd)
{
    const int error = lineError(fd);
    return error != 0 ? error : EIO;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Watches the folders whose entries lead to the device: the folder of the path as given (where
// a stable name such as /dev/serial/by-id/... or another symbolic link stands) and the folder
// of the device node itself, for entries made, removed or renamed there. So a node that goes,
// or a path that comes to name another device, is seen when it happens, with no polling. The
// inotify descriptor, or -1 where nothing can be watched (the port then learns of a lost device
// from its line alone).
int watchNode(const std::string &path)
{
    const int fd = aboveStandardStreams(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd < 0)
        return -1;
    std::vector<std::string> folders { folderOf(path) };
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) && folderOf(real) != folders.front())
        folders.push_back(folderOf(real));
    const std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
        | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    bool watched = false;
    for (const std::string &folder : folders)
        watched = ::inotify_add_watch(fd, folder.c_str(), changes) >= 0 || watched;
    if (!watched) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// 0 while the path still leads to the device that was opened; otherwise the error that says
// why not: the path's own (ENOENT when the node has gone) or ENODEV when it names another
// device now. A path we may no longer look at (EACCES) is not taken for a device gone.
int pathLost(const std::string &path, dev_t device)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ENODEV || errno == ENXIO ? errno : 0;
    return S_ISCHR(info.st_mode) && info.st_rdev == device ? 0 : ENODEV;
}

} // namespace

bool commDevicePresent(const std::string &path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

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
    int nodeWatch = -1; // inotify: changes in the folders that lead to the device
    std::string path; // as opened
    dev_t device = 0; // the device node opened
    bool exclusive = false;
    bool flocked = false;
    bool ours = false; // the open got past every check: the line is ours to set up and empty
    PortLock lock;
    bool hold = false;
    std::atomic<bool> gone { false }; // the device went away; the line is not watched again
    std::atomic<bool> stopping { false };

    // The write the thread has in hand, and how many of its bytes the driver has taken. Touched
    // by the thread while it runs, and by the close once it has ended.
    bool writing = false;
    PendingWrite current;
    std::size_t handed = 0;
    std::uint64_t handedInAll = 0; // bytes handed to the driver by all writes, to see progress

    // Undoes whatever part of an open was done. A device that turned out to be somebody else's
    // is closed untouched: no byte of its input discarded, nothing set or sent.
    void release()
    {
        if (fd >= 0) {
            if (ours)
                ::tcflush(fd, TCIFLUSH); // unread input; what is being sent was seen to before
            if (exclusive)
                ::ioctl(fd, TIOCNXCL);
            if (flocked)
                ::flock(fd, LOCK_UN);
            ::close(fd);
        }
        fd = -1;
        ours = exclusive = flocked = false;
        lock.release();
        if (wakeFd >= 0)
            ::close(wakeFd);
        wakeFd = -1;
        if (epollFd >= 0)
            ::close(epollFd);
        epollFd = -1;
        if (nodeWatch >= 0)
            ::close(nodeWatch);
        nodeWatch = -1;
    }

    ~Platform() { release(); }

    [[noreturn]] void fail(const char *what, int code)
    {
        release();
        throw ECommError(what, code);
    }

    unsigned lineEvents() const { return EPOLLIN | EPOLLET | (hold ? EPOLLONESHOT : 0u); }

    enum class WriteWait { nothing, room, drain };
    WriteWait moveWrites(TComm &owner, const std::shared_ptr<HandOver> &shared);
    void lose(TComm &owner, const std::shared_ptr<HandOver> &shared, int error);
    void endWrite(TComm &owner, const std::shared_ptr<HandOver> &shared);
    void run(TComm &owner, const std::shared_ptr<HandOver> &shared, bool notify);
    void offerWrites(std::deque<PendingWrite> writes);
};

void TComm::PlatformDeleter::operator()(Platform *platform) const
{
    delete platform;
}

// Moves the writes on as far as the line lets them, without waiting: hands the bytes of the
// write in hand to the driver, ends it once they have left or its time is up, and takes the
// next. Returns what the write in hand waits for.
TComm::Platform::WriteWait TComm::Platform::moveWrites(
    TComm &owner, const std::shared_ptr<HandOver> &shared)
{
    for (;;) {
        if (!writing) {
            if (!takeWrite(*shared, current))
                return WriteWait::nothing;
            writing = true;
            handed = 0;
        }
        // A write whose time ran out, also while an earlier one held the line, sends no more;
        // nor does one for a device that has gone, even where the line would still take it.
        if (gone || Clock::now() >= current.deadline) {
            endWrite(owner, shared);
            continue;
        }
        bool failed = false;
        while (handed < current.bytes.size()) {
            const ssize_t r
                = ::write(fd, current.bytes.data() + handed, current.bytes.size() - handed);
            if (r > 0) {
                handed += static_cast<std::size_t>(r);
                handedInAll += static_cast<std::uint64_t>(r);
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else {
                failed = r < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
        }
        if (failed) {
            endWrite(owner, shared); // the device has gone
            continue;
        }
        if (handed < current.bytes.size())
            return WriteWait::room;
        // The bytes count as sent once they have left the driver: on a stopped line (CTS low)
        // they sit in its queue.
        if (queued(fd, TIOCOUTQ) > 0)
            return WriteWait::drain;
        endWrite(owner, shared);
    }
}

// Ends the write in hand and reports how many of its bytes went out. Whatever of it the driver
// still holds is discarded, so that no stale byte reaches the device once the line moves again.
void TComm::Platform::endWrite(TComm &owner, const std::shared_ptr<HandOver> &shared)
{
    const std::size_t unsent = handed > 0 ? std::size_t(queued(fd, TIOCOUTQ)) : 0;
    if (unsent > 0)
        ::tcflush(fd, TCOFLUSH);
    const std::size_t sent = handed > unsent ? handed - unsent : 0;
    writing = false;
    current.bytes.clear();
    owner.writeDone(shared, static_cast<int>(sent));
}

// The device has gone: the line and its path are watched no more, and the owner is told once.
void TComm::Platform::lose(TComm &owner, const std::shared_ptr<HandOver> &shared, int error)
{
    if (gone)
        return;
    gone = true;
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    if (nodeWatch >= 0)
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, nodeWatch, nullptr);
    owner.deviceLost(shared, error);
}

// The port's thread: waits for the line, for changes on the way to its device node and for
// writes, hands notifications over, carries the writes. It sleeps while there is nothing to
// do; while a write is in hand it wakes for room on the line, at the write's deadline, and now
// and then to see whether the driver has sent it.
void TComm::Platform::run(TComm &owner, const std::shared_ptr<HandOver> &shared, bool notify)
{
    bool roomPromised = false;
    int drainPollMs = 1;
    for (;;) {
        const std::uint64_t handedBefore = handedInAll;
        const WriteWait wait = moveWrites(owner, shared);
        // A line that said it had room and then took nothing is not asked again at once: the
        // write waits by the clock for a round, so that the thread never spins on it.
        const bool askForRoom
            = wait == WriteWait::room && !(roomPromised && handedInAll == handedBefore);
        roomPromised = false;
        int timeoutMs = -1;
        if (wait == WriteWait::nothing) {
            drainPollMs = 1;
        } else {
            timeoutMs = msUntil(current.deadline);
            if (!askForRoom) {
                // Nothing tells when the driver's queue has emptied: look again after 1, 2, 4...
                // ms, at most every 16 ms.
                timeoutMs = std::min(timeoutMs, drainPollMs);
                drainPollMs = std::min(drainPollMs * 2, 16);
            }
        }

        epoll_event events[3];
        int n = 0;
        if (askForRoom) {
            pollfd fds[2] = { { epollFd, POLLIN, 0 }, { fd, POLLOUT, 0 } };
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno != EINTR)
                n = -1;
            roomPromised = ready > 0 && (fds[1].revents & POLLOUT);
            if (ready > 0 && (fds[1].revents & (POLLHUP | POLLERR)))
                lose(owner, shared, hangUpError(fd));
            if (ready > 0 && (fds[0].revents & POLLIN))
                n = ::epoll_wait(epollFd, events, 3, 0);
        } else {
            n = ::epoll_wait(epollFd, events, 3, timeoutMs);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Cannot watch any more: sleep until close wakes us.
            while (!stopping) {
                pollfd wakeUp { wakeFd, POLLIN, 0 };
                if (::poll(&wakeUp, 1, -1) > 0) {
                    std::uint64_t count = 0;
                    (void)!::read(wakeFd, &count, sizeof count);
                }
            }
            return;
        }
        bool received = false;
        bool hungUp = false;
        bool pathChanged = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == wakeFd) {
                std::uint64_t count = 0;
                (void)!::read(wakeFd, &count, sizeof count);
                if (stopping)
                    return;
                continue;
            }
            if (events[i].data.fd == nodeWatch) {
                alignas(inotify_event) char changes[4096];
                while (::read(nodeWatch, changes, sizeof changes) > 0) { }
                pathChanged = true;
                continue;
            }
            received = received || (events[i].events & EPOLLIN);
            hungUp = hungUp || (events[i].events & (EPOLLHUP | EPOLLERR));
        }
        // Bytes that came before the end are handed over first, so they are read.
        if (received && notify && !gone)
            owner.handOver(shared);
        // The device went away: an adapter unplugged or the far end of a pseudo-terminal closed
        // hang the line up; a node removed, or another device put at its path, shows on the way
        // to it. The thread then sleeps until the port is closed, waking only for writes, which
        // end at once.
        if (hungUp) {
            lose(owner, shared, hangUpError(fd));
        } else if (pathChanged && !gone) {
            // An unplugged adapter takes its node with it: what the dead line says comes first,
            // as the cause. (The hang-up itself is not reported while the owner holds the line
            // back.)
            if (const int error = pathLost(path, device)) {
                const int line = lineError(fd);
                lose(owner, shared, line != 0 ? line : error);
            }
        }
    }
}

void TComm::openDevice(const std::string &path)
{
    std::unique_ptr<Platform, PlatformDeleter> platform(new Platform);
    Platform &p = *platform;
    p.hold = HoldRxChar;

    // Everything that needs only the path is done before the device is opened: from the
    // moment it is open, a terminal at its defaults echoes to the device whatever the device
    // sends, and every byte of that echo would be a byte the device acts on.
    // flock keeps out only programs that take it too, and the exclusive flag only those that
    // open after us (and never root): a program that has the port open already is found by the
    // lock file it left, or in /proc. Only terminals are looked after this way: a character
    // device such as /dev/null is open everywhere and is refused later, by its line settings.
    struct stat before { };
    const bool looked = ::stat(path.c_str(), &before) == 0 && S_ISCHR(before.st_mode)
        && isTerminalDevice(before.st_rdev);
    // Which device this is, told while it stands there: another than the one asked for is left
    // unopened, and so is one put at the path meanwhile (the device number is checked again
    // once it is open).
    const std::string identity = identityToOpen(path, ENODEV);
    if (looked && heldElsewhere(path, before.st_rdev, p.lock))
        p.fail("Error accessing specified device", EBUSY);

    // The path is only ever opened: no shell, no expansion.
    p.fd = aboveStandardStreams(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (p.fd < 0)
        p.fail("Error accessing specified device", errno);

    // A held port is reported with one code, whoever holds it and however we learn it: the
    // code a later opener gets from the exclusive flag.
    if (::flock(p.fd, LOCK_EX | LOCK_NB) != 0)
        p.fail("Error accessing specified device", errno == EWOULDBLOCK ? EBUSY : errno);
    p.flocked = true;

    struct stat info { };
    if (::fstat(p.fd, &info) != 0 || !S_ISCHR(info.st_mode))
        p.fail("Invalid device handle, access denied", -1);
    termios line {};
    const bool terminal = ::tcgetattr(p.fd, &line) == 0;
    if (terminal && (looked || !RequiredIdentity.empty()) && info.st_rdev != before.st_rdev)
        p.fail("Error accessing specified device", EAGAIN); // the path changed under us
    // A terminal that the kernel's table did not list is looked after now, still untouched.
    if (terminal && !looked && heldElsewhere(path, info.st_rdev, p.lock))
        p.fail("Error accessing specified device", EBUSY);
    p.ours = true;
    p.path = path;
    p.device = info.st_rdev;
    if (terminal) {
        makeRaw(p.fd, line);
        p.exclusive = ::ioctl(p.fd, TIOCEXCL) == 0;
        if (const auto &hook = testHookBetweenOpenSteps())
            hook("line made raw");
    }

    // The thread waits on an epoll set: its own wake-up descriptor from the start, the line
    // once its settings are in place (changing the settings of a watched pseudo-terminal can
    // report the next arrival twice).
    p.wakeFd = aboveStandardStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    p.epollFd = aboveStandardStreams(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event wake {};
    wake.events = EPOLLIN;
    wake.data.fd = p.wakeFd;
    if (p.wakeFd < 0 || p.epollFd < 0
        || ::epoll_ctl(p.epollFd, EPOLL_CTL_ADD, p.wakeFd, &wake) != 0)
        p.fail("Error accessing specified device", errno);
    p.nodeWatch = watchNode(path);
    epoll_event node {};
    node.events = EPOLLIN;
    node.data.fd = p.nodeWatch;
    if (p.nodeWatch >= 0 && ::epoll_ctl(p.epollFd, EPOLL_CTL_ADD, p.nodeWatch, &node) != 0) {
        ::close(p.nodeWatch);
        p.nodeWatch = -1;
    }

    const std::shared_ptr<HandOver> shared = newHandOver();
    const bool notify = MonitorEvents & evRxChar;
    try {
        m_thread = std::thread([this, shared, notify, &p] { p.run(*this, shared, notify); });
    } catch (const std::system_error &e) {
        m_handOver.reset();
        p.fail("Error accessing specified device", e.code().value());
    }
    m_openedIdentity = identity;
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
    m_platform->stopping = true;
    const std::uint64_t one = 1;
    while (::write(m_platform->wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    m_thread.join();
}

void TComm::wakeWriter()
{
    const std::uint64_t one = 1;
    while (::write(m_platform->wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
}

// At close, after the thread has ended: the bytes of the writes still in hand that are not yet
// out of time go to the driver once more, in order, as far as it takes them without waiting.
// The line then has a moment to send what it holds, never past the writes' own time.
void TComm::Platform::offerWrites(std::deque<PendingWrite> writes)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now;
    for (const PendingWrite &write : writes) {
        if (write.deadline <= now)
            continue;
        std::size_t done = 0;
        while (done < write.bytes.size()) {
            const ssize_t r = ::write(fd, write.bytes.data() + done, write.bytes.size() - done);
            if (r > 0)
                done += static_cast<std::size_t>(r);
            else if (!(r < 0 && errno == EINTR))
                break;
        }
        // The write that was in hand may have all its bytes in the driver already.
        if (done > 0 || write.bytes.empty())
            until = std::max(until, write.deadline);
        if (done < write.bytes.size())
            break; // the driver is full: a later write must not overtake this one
    }
    until = std::min(until, now + closingDrain);
    while (queued(fd, TIOCOUTQ) > 0 && Clock::now() < until)
        ::usleep(1000);
    // What the line has not taken by now is discarded, so the close never waits for it. (Only
    // then: on a pseudo-terminal the flush would take back what the device has not read yet.)
    if (queued(fd, TIOCOUTQ) > 0)
        ::tcflush(fd, TCOFLUSH);
}

void TComm::releaseDevice()
{
    Platform &p = *m_platform;
    if (p.fd >= 0 && p.ours) {
        std::deque<PendingWrite> writes = takeAllWrites();
        if (p.writing) {
            PendingWrite rest = std::move(p.current);
            rest.bytes.erase(rest.bytes.begin(), rest.bytes.begin() + std::ptrdiff_t(p.handed));
            writes.push_front(std::move(rest));
            p.writing = false;
        }
        p.offerWrites(std::move(writes));
    }
    p.release();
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
