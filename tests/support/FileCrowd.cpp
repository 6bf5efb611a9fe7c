// SPDX-License-Identifier: MIT
#include "FileCrowd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

// Forks the children one by one, then adds up the counts they send through one shared pipe. A
// child writes its count only once its files are open, so the sum covers descriptors already held.
// Children that have not reported by the common deadline are left out.
FileCrowd::FileCrowd(int processes, int filesEach)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    for (int i = 0; i < processes; ++i) {
        m_children.emplace_back([&] {
            // As many as the hard limit allows.
            rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            if (limit.rlim_cur < rlim_t(filesEach) + 16) {
                limit.rlim_cur = std::min<rlim_t>(rlim_t(filesEach) + 16, limit.rlim_max);
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            int held = null >= 0 ? 1 : 0;
            // F_DUPFD takes the lowest free number from 3 up and fails at the limit, which ends
            // the loop early. If the open failed, null is -1, the first fcntl fails too and the
            // child reports 0.
            while (held < filesEach && ::fcntl(null, F_DUPFD, 3) >= 0)
                ++held;
            (void)!::write(ready[1], &held, sizeof held);
            for (;;)
                ::pause();
            return 0;
        });
    }
    ::close(ready[1]);
    // Ten seconds for the whole crowd, not for each child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < processes; ++i) {
        int held = 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd in { ready[0], POLLIN, 0 };
        if (left <= 0 || ::poll(&in, 1, int(left)) <= 0
            || ::read(ready[0], &held, sizeof held) != sizeof held)
            break;
        m_files += held;
    }
    ::close(ready[0]);
}
