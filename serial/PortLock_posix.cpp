// SPDX-License-Identifier: MIT
// UUCP-style lock files of serial ports, as Linux serial programs share them.
#include "PortLock_posix.h"

#include "PortHolders_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where Linux serial programs leave their locks ("/var/lock" is most often a link to the other).
const char *const lockDirectories[] = { "/var/lock", "/run/lock" };

// "LCK..ttyS0" for /dev/ttyS0, "LCK..pts_3" for /dev/pts/3: the device's real path below /dev,
// with no slashes left.
std::string lockName(const std::string &realPath)
{
    std::string name = realPath.rfind("/dev/", 0) == 0 ? realPath.substr(5) : realPath;
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    return "LCK.." + name;
}

// What stands at a lock path.
struct LockFile {
    bool present = false;
    bool readable = false; // a regular file whose contents we could read
    pid_t pid = 0; // the number in it; 0 when there is none
    struct stat info { }; // of the file itself (never of what a link leads to)
};

// The process number in the usual ten-column text, or in the old binary form of four bytes.
LockFile readLock(const std::string &path)
{
    LockFile lock;
    // Never follows a link and never waits, whatever has been put at the path (a FIFO, say).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        lock.present = ::lstat(path.c_str(), &lock.info) == 0;
        // A link is no lock of the protocol, and holds no number; a file we may not read might.
        lock.readable = lock.present && S_ISLNK(lock.info.st_mode);
        return lock;
    }
    lock.present = ::fstat(fd, &lock.info) == 0;
    lock.readable = lock.present;
    if (lock.present && S_ISREG(lock.info.st_mode)) {
        char text[32] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        char *end = nullptr;
        const long number = n > 0 ? std::strtol(text, &end, 10) : 0;
        // Text holds no NUL: four bytes whose number stops at one are the binary form.
        if (n > 0 && end != text && (end == text + n || *end == '\n' || *end == ' ')) {
            if (number > 0 && number < 0x7fffffff)
                lock.pid = static_cast<pid_t>(number);
        } else if (n == sizeof(int)) {
            int binary = 0;
            std::memcpy(&binary, text, sizeof binary);
            lock.pid = binary > 0 ? binary : 0;
        }
    }
    ::close(fd);
    return lock;
}

std::int64_t nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::int64_t clockNow(clockid_t clock)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return nanoseconds(now);
}

// When process `pid` started, on the wall clock the file times use (ns), and whether it has
// already ended (a zombie that nobody has reaped yet); nothing when /proc does not tell.
struct ProcessStart {
    std::int64_t wallNs = 0;
    bool ended = false;
};
std::optional<ProcessStart> processStart(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, spaces and parentheses too, so
    // the fields are counted from its last ')'. The 3rd is the state, the 20th the number of
    // threads, the 22nd the start time in clock ticks since the machine started (its time
    // asleep included).
    const char *at = std::strrchr(text, ')');
    if (!at)
        return std::nullopt;
    char state = 0;
    unsigned long long threads = 0;
    unsigned long long ticks = 0;
    int field = 2;
    bool complete = false;
    for (const char *c = at + 1; *c && !complete; ++c) {
        if (*c != ' ')
            continue;
        ++field;
        char *end = nullptr;
        if (field == 3)
            state = c[1];
        else if (field == 20)
            threads = std::strtoull(c + 1, &end, 10);
        else if (field == 22)
            ticks = std::strtoull(c + 1, &end, 10);
        if (end == c + 1)
            return std::nullopt;
        complete = field == 22;
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!complete || hz <= 0)
        return std::nullopt;
    ProcessStart start;
    // A process whose first thread has ended shows as a zombie while its other threads run on.
    start.ended = (state == 'Z' || state == 'X' || state == 'x') && threads <= 1;
    // Ticks since boot, put on the wall clock through the clocks' offset now.
    const std::int64_t sinceBootNs = std::int64_t(ticks) * (1000000000 / hz);
    start.wallNs = clockNow(CLOCK_REALTIME) - clockNow(CLOCK_BOOTTIME) + sinceBootNs;
    return start;
}

// Whether a lock keeps the device (numbered `device`) to its process.
bool lockStands(const LockFile &lock, dev_t device)
{
    if (!lock.present)
        return false;
    // One we cannot read may name a live process: honoured.
    if (!lock.readable)
        return true;
    const std::int64_t written = nanoseconds(lock.info.st_mtim);
    if (lock.pid <= 0)
        return clockNow(CLOCK_REALTIME) - written
            < std::int64_t(PortLock::unwrittenLockMs) * 1000000;
    // Ours: left by an earlier run that had our number, unless this program holds the device
    // elsewhere (where our own flock keeps the port all the same).
    if (lock.pid == ::getpid())
        return processHolds(lock.pid, device) == Holding::yes;
    if (::kill(lock.pid, 0) != 0 && errno == ESRCH)
        return false;
    const std::optional<ProcessStart> start = processStart(lock.pid);
    if (!start)
        return true;
    if (start->ended)
        return false;
    // A process that started after its lock was written cannot have written it: the number has
    // been reused. Unless that process has the device open: what it holds is its own, whatever
    // a clock set forward since may make its start look like.
    if (start->wallNs > written + std::int64_t(PortLock::startAfterLockSlackMs) * 1000000)
        return processHolds(lock.pid, device) == Holding::yes;
    return true;
}

enum class Removal { removed, changed, refused };

// Removes the file at path if it is still the one described by `judged` (the same inode,
// unchanged since): never a lock that another program put there meanwhile.
Removal removeIfSame(const std::string &path, const struct stat &judged)
{
    struct stat now { };
    if (::lstat(path.c_str(), &now) != 0)
        return Removal::changed;
    if (now.st_dev != judged.st_dev || now.st_ino != judged.st_ino
        || nanoseconds(now.st_ctim) != nanoseconds(judged.st_ctim))
        return Removal::changed;
    if (::unlink(path.c_str()) == 0)
        return Removal::removed;
    return errno == ENOENT ? Removal::changed : Removal::refused;
}

// Our lock, complete, in a file of its own in `directory`, for linking into place: the open
// descriptor and the file's path, or -1.
int writeOwnLock(const std::string &directory, std::string &temporary)
{
    temporary = directory + "/LTMP." + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    // Others must be able to read the number to honour it.
    if (::fchmod(fd, 0644) != 0 || ::write(fd, text, std::size_t(length)) != length) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool PortLock::take(const std::string &realPath, dev_t device)
{
    release();
    const std::string name = lockName(realPath);
    for (const char *directory : lockDirectories) {
        if (lockStands(readLock(std::string(directory) + "/" + name), device))
            return false;
    }
    for (const char *directory : lockDirectories) {
        if (::access(directory, W_OK) != 0)
            continue;
        const std::string lockPath = std::string(directory) + "/" + name;
        std::string temporary;
        const int fd = writeOwnLock(directory, temporary);
        if (fd < 0)
            continue;
        bool placed = false;
        bool passedOver = false;
        bool held = false;
        for (int attempt = 0; attempt < 3 && !placed && !passedOver && !held; ++attempt) {
            // link() never replaces a lock that somebody else made first.
            if (::link(temporary.c_str(), lockPath.c_str()) == 0) {
                placed = true;
                struct stat ours { };
                ::fstat(fd, &ours);
                m_fileDevice = ours.st_dev;
                m_fileInode = ours.st_ino;
                break;
            }
            if (errno != EEXIST) {
                passedOver = true; // a directory that takes no links: no lock here
                break;
            }
            const LockFile there = readLock(lockPath);
            if (lockStands(there, device)) {
                held = true;
            } else if (there.present) {
                // Stale. Where the directory does not let us remove it, it is passed over.
                passedOver = removeIfSame(lockPath, there.info) == Removal::refused;
            }
        }
        ::unlink(temporary.c_str());
        ::close(fd);
        if (placed) {
            m_path = lockPath;
            return true;
        }
        // Another process's lock stands, or lock after lock was put in place while we tried:
        // somebody else is taking the port.
        if (held || !passedOver)
            return false;
    }
    return true;
}

std::optional<PortLock::Holder> PortLock::holder(const std::string &realPath, dev_t device)
{
    const std::string name = lockName(realPath);
    for (const char *directory : lockDirectories) {
        const std::string lockPath = std::string(directory) + "/" + name;
        const LockFile lock = readLock(lockPath);
        if (lockStands(lock, device))
            return Holder { lockPath, lock.pid };
    }
    return std::nullopt;
}

void PortLock::release()
{
    if (m_path.empty())
        return;
    // Ours while it is the file we wrote and names us: a lock that another program put in its
    // place, or wrote over ours, is left alone.
    const LockFile there = readLock(m_path);
    if (there.present && there.info.st_dev == m_fileDevice && there.info.st_ino == m_fileInode
        && there.pid == ::getpid())
        removeIfSame(m_path, there.info);
    m_path.clear();
}
