// SPDX-License-Identifier: MIT
#include "PtyDevice.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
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
    // The line stays at the driver's defaults, as a serial port's does: setting it up is the
    // program's business.
    ::close(slave);
}

PtyDevice::~PtyDevice()
{
    ::close(m_master);
}
