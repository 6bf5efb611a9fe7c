// SPDX-License-Identifier: MIT
#include "PtyPair.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        throw std::runtime_error("cannot name the pseudo-terminal");
    m_path = name;
}

PtyPair::~PtyPair()
{
    hangUp();
}

bool PtyPair::send(const std::uint8_t *bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::write(m_master, bytes + done, size - done);
        if (r > 0)
            done += static_cast<std::size_t>(r);
        else if (r < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

std::vector<std::uint8_t> PtyPair::receive(int timeoutMs, int settleMs)
{
    std::vector<std::uint8_t> bytes;
    int wait = timeoutMs;
    for (;;) {
        pollfd in { m_master, POLLIN, 0 };
        const int ready = ::poll(&in, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !(in.revents & POLLIN))
            return bytes;
        std::uint8_t chunk[256];
        const ssize_t r = ::read(m_master, chunk, sizeof chunk);
        if (r <= 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + r);
        wait = settleMs;
    }
}

void PtyPair::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
