// SPDX-License-Identifier: MIT
#include "StoppedUart.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The line held, by its device number, and its device end; 0 and -1 while none is. Read by
// the port's thread.
std::atomic<dev_t> heldDevice { 0 };
std::atomic<int> heldMaster { -1 };

bool isHeldLine(int fd)
{
    const dev_t device = heldDevice.load();
    struct stat info { };
    return device != 0 && ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)
        && info.st_rdev == device;
}

// The bytes that wait at the device end: the line's queue. A poll first hands the device end
// what the terminal still has on its way to it, so that a byte just written is counted.
int queuedAt(int master, int (*next)(int, unsigned long, ...))
{
    pollfd in { master, POLLIN, 0 };
    ::poll(&in, 1, 0);
    int count = 0;
    return next(master, FIONREAD, &count) == 0 ? count : 0;
}

using Ioctl = int (*)(int, unsigned long, ...);
using Tcflush = int (*)(int, int);

Ioctl systemIoctl()
{
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    const int master = heldMaster.load();
    if (request == TIOCOUTQ && argument && master >= 0 && isHeldLine(fd)) {
        *static_cast<int *>(argument) = queuedAt(master, systemIoctl());
        return 0;
    }
    return systemIoctl()(fd, request, argument);
}

extern "C" int tcflush(int fd, int queue) noexcept
{
    static const auto next = reinterpret_cast<Tcflush>(::dlsym(RTLD_NEXT, "tcflush"));
    const int result = next(fd, queue);
    const int master = heldMaster.load();
    if (result == 0 && (queue == TCOFLUSH || queue == TCIOFLUSH) && master >= 0 && isHeldLine(fd)) {
        // What the driver held is discarded: the device never reads it.
        const int error = errno;
        pollfd in { master, POLLIN, 0 };
        unsigned char drop[4096];
        while (::poll(&in, 1, 0) > 0 && (in.revents & POLLIN)
            && ::read(master, drop, sizeof drop) > 0) { }
        errno = error;
    }
    return result;
}

StoppedUart::StoppedUart(PtyPair &pty)
{
    struct stat info { };
    if (::stat(pty.devicePath().c_str(), &info) != 0 || heldMaster.load() >= 0)
        return;
    // The device end must not block the discarding reads above.
    m_master = pty.masterFd();
    m_flags = ::fcntl(m_master, F_GETFL);
    ::fcntl(m_master, F_SETFL, m_flags | O_NONBLOCK);
    heldMaster = m_master;
    heldDevice = info.st_rdev;
    m_held = true;
}

StoppedUart::~StoppedUart()
{
    release();
}

void StoppedUart::release()
{
    if (!m_held)
        return;
    heldDevice = 0;
    heldMaster = -1;
    ::fcntl(m_master, F_SETFL, m_flags);
    m_held = false;
}
