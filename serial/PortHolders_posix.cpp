// SPDX-License-Identifier: MIT
// The /proc search for processes that have a device open.
#include "PortHolders_posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The names in a directory, read straight into a buffer on the stack: the search goes through
// thousands of entries and allocates nothing for them.
template<typename Each>
void forEachEntry(int directory, Each each)
{
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(directory, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.' && !each(entry->d_name))
                return;
        }
    }
}

// processHolds for the process that /proc (procFd) lists as `pid`.
Holding holdsIn(int procFd, const char *pid, dev_t device)
{
    char fdDirectory[sizeof(dirent64::d_name) + 4];
    std::snprintf(fdDirectory, sizeof fdDirectory, "%s/fd", pid);
    const int fds = ::openat(procFd, fdDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0)
        return errno == ENOENT || errno == ESRCH ? Holding::no : Holding::cannotTell;
    bool holds = false;
    forEachEntry(fds, [&](const char *name) {
        // Never asks a network file system about a file another process has open.
        struct statx info { };
        holds = ::statx(fds, name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &info) == 0
            && S_ISCHR(info.stx_mode)
            && makedev(info.stx_rdev_major, info.stx_rdev_minor) == device;
        return !holds;
    });
    ::close(fds);
    return holds ? Holding::yes : Holding::no;
}

} // namespace

Holding processHolds(pid_t pid, dev_t device)
{
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return Holding::cannotTell;
    char name[16];
    std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
    const Holding holding = holdsIn(procFd, name, device);
    ::close(procFd);
    return holding;
}

pid_t anotherHolder(dev_t device)
{
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return 0;
    char self[16];
    std::snprintf(self, sizeof self, "%d", static_cast<int>(::getpid()));
    pid_t found = 0;
    forEachEntry(procFd, [&](const char *name) {
        if (name[0] >= '1' && name[0] <= '9' && std::strcmp(name, self) != 0
            && holdsIn(procFd, name, device) == Holding::yes)
            found = static_cast<pid_t>(std::strtol(name, nullptr, 10));
        return found == 0;
    });
    ::close(procFd);
    return found;
}

std::string processName(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::string name(text, n > 0 ? std::size_t(n) : 0);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}
