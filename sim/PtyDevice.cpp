// SPDX-License-Identifier: MIT
#include "PtyDevice.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PtyDevice::PtyDevice()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0)
        fail("cannot create a pseudo-terminal");
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
        || ::ptsname_r(m_master, name, sizeof name) != 0) {
        const int error = errno;
        ::close(m_master);
        errno = error;
        fail("cannot set up the pseudo-terminal");
    }
    m_path = name;

    // Open the device end once and close it again: until a slave has been closed the master
    // cannot tell whether anybody holds the device, and from then on it reports a hang-up
    // whenever nobody does.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        const int error = errno;
        ::close(m_master);
        errno = error;
        fail("cannot open the pseudo-terminal's device end");
    }
    // Settings made on the master apply to the slave's line discipline: raw, 19200 8N1.
    termios tio {};
    bool raw = ::tcgetattr(m_master, &tio) == 0;
    if (raw) {
        ::cfmakeraw(&tio);
        raw = ::cfsetispeed(&tio, B19200) == 0 && ::cfsetospeed(&tio, B19200) == 0
            && ::tcsetattr(m_master, TCSANOW, &tio) == 0;
    }
    const int error = errno;
    ::close(slave);
    if (!raw) {
        ::close(m_master);
        errno = error;
        fail("cannot make the pseudo-terminal raw");
    }
}

PtyDevice::~PtyDevice()
{
    ::close(m_master);
}
