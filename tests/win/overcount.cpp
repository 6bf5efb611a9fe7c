// SPDX-License-Identifier: MIT
// A driver that over-reports its input queue, for the serial suite under Wine: preloaded into
// Wine (LD_PRELOAD), it adds to what the pseudo-terminal behind COM1 says is waiting in its
// input queue (FIONREAD, which Wine asks for ClearCommError's cbInQue) the number that the file
// com1-overcount in the session's folder holds. No file, or another terminal: the true count.
// The bytes that are really there are read as ever; the ones it adds never come.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

using Ioctl = int (*)(int, unsigned long, ...);

// What the file asks to add for this descriptor: 0 unless it is COM1's terminal.
int extraFor(int fd)
{
    const char *state = std::getenv("RELAYMON_WINE_STATE");
    if (!state || !*state)
        return 0;
    const std::string folder = state;
    std::FILE *file = std::fopen((folder + "/com1-overcount").c_str(), "r");
    if (!file)
        return 0;
    int extra = 0;
    if (std::fscanf(file, "%d", &extra) != 1)
        extra = 0;
    std::fclose(file);
    struct stat port { };
    struct stat com1 { };
    if (extra <= 0 || ::fstat(fd, &port) != 0 || ::stat((folder + "/com1").c_str(), &com1) != 0
        || !S_ISCHR(port.st_mode) || port.st_rdev != com1.st_rdev)
        return 0;
    return extra;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    const int result = next(fd, request, argument);
    if (result == 0 && request == FIONREAD && argument)
        *static_cast<int *>(argument) += extraFor(fd);
    return result;
}
