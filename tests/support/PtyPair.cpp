// SPDX-License-Identifier: MIT
#include "PtyPair.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Opens the master end of a pseudo-terminal, keeps the slave's path and moves bytes through the
// master. send and offer make the descriptor non-blocking for one call and then restore its flags;
// send polls for room until its limit, while offer stops when the line is full. hangUp leaves -1
// behind, so the destructor can call it again without closing a reused number.
PtyPair::PtyPair()
{
    // O_CLOEXEC keeps the master out of programs the test executes; a copy held there would keep
    // the line up after hangUp.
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
    // The master end stays blocking for the tests that write to it themselves; this write waits
    // for room only as long as the limit.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendLimitMs);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::write(m_master, bytes + done, size - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // Only a full line is worth waiting for; any other failure ends the loop and gives false
        // without the message.
        if (!(r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd out { m_master, POLLOUT, 0 };
        // Only 0 from poll means time ran out. An interrupted poll goes round to the write again,
        // and left is worked out anew from the fixed deadline, so interruptions do not stretch the
        // limit.
        if (left <= 0 || ::poll(&out, 1, int(left)) == 0) {
            std::fprintf(stderr,
                "PtyPair: the line took %zu of %zu bytes within %d ms: nobody reads it\n", done,
                size, sendLimitMs);
            break;
        }
    }
    ::fcntl(m_master, F_SETFL, flags);
    return done == size;
}

std::size_t PtyPair::offer(const std::uint8_t *bytes, std::size_t size)
{
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::write(m_master, bytes + done, size - done);
        if (r > 0)
            done += static_cast<std::size_t>(r);
        else if (!(r < 0 && errno == EINTR))
            break;
    }
    ::fcntl(m_master, F_SETFL, flags);
    return done;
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
        // A hang-up with nothing left to read comes without POLLIN and ends the call with what was
        // gathered.
        if (ready <= 0 || !(in.revents & POLLIN))
            return bytes;
        std::uint8_t chunk[256];
        const ssize_t r = ::read(m_master, chunk, sizeof chunk);
        if (r <= 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + r);
        // From the first chunk on, only a pause ends the read: by default up to 5000 ms for the
        // first byte, then 100 ms of silence.
        wait = settleMs;
    }
}

void PtyPair::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
