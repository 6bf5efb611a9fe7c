// SPDX-License-Identifier: MIT
// Preloaded into a serial terminal under test: gives pseudo-terminals the modem-control lines
// of a serial port. A pty has none (TIOCMGET fails with ENOTTY), and a terminal that reads
// them when it opens a port then takes the port for broken, closes it and keeps reopening it.
// Only those requests on a pty, and only where the kernel refuses them, are answered here.
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Lines the device drives are always up; DTR and RTS are what the program last set.
const int deviceLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
int programLines = TIOCM_DTR | TIOCM_RTS;

bool isPty(int fd)
{
    struct stat st { };
    // Unix 98 pty slaves: majors 136 to 143.
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136
        && major(st.st_rdev) <= 143;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    using Ioctl = int (*)(int, unsigned long, ...);
    static Ioctl real;
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (!real)
        real = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    const int result = real(fd, request, arg);
    if (result != -1 || errno != ENOTTY || !arg || !isPty(fd))
        return result;
    int *lines = static_cast<int *>(arg);
    const int bits = *lines & (TIOCM_DTR | TIOCM_RTS);
    switch (request) {
    case TIOCMGET:
        *lines = programLines | deviceLines;
        return 0;
    case TIOCMSET:
        programLines = bits;
        return 0;
    case TIOCMBIS:
        programLines |= bits;
        return 0;
    case TIOCMBIC:
        programLines &= ~bits;
        return 0;
    default:
        errno = ENOTTY;
        return result;
    }
}
