// SPDX-License-Identifier: MIT
#include "FileCrowd.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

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
            while (held < filesEach && ::fcntl(null, F_DUPFD, 3) >= 0)
                ++held;
            (void)!::write(ready[1], &held, sizeof held);
            for (;;)
                ::pause();
            return 0;
        });
    }
    ::close(ready[1]);
    for (int i = 0; i < processes; ++i) {
        int held = 0;
        pollfd in { ready[0], POLLIN, 0 };
        if (::poll(&in, 1, 10000) <= 0 || ::read(ready[0], &held, sizeof held) != sizeof held)
            break;
        m_files += held;
    }
    ::close(ready[0]);
}
