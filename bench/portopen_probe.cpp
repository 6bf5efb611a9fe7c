// SPDX-License-Identifier: MIT
// The cost of opening the port on a busy machine: a crowd of processes holding many open files,
// then the port opened and closed on a pseudo-terminal, again and again. Opening looks through
// /proc for another program that holds the device, so it walks every descriptor it may see.
//
//   portopen_probe [PROCESSES FILES RUNS] [--throwaway-user]
//
// Defaults: 150 processes of 1000 files, 20 runs. Prints the crowd and the time of one Open
// (median, smallest, largest), in ms. With --throwaway-user the crowd stays root's and the port
// is opened as user 65534, who may look into none of it (run it as root).
#include "FileCrowd.h"
#include "PtyPair.h"
#include "TComm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace {

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<int> numbers;
    bool throwaway = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--throwaway-user") == 0)
            throwaway = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    const int processes = numbers.size() > 0 ? numbers[0] : 150;
    const int files = numbers.size() > 1 ? numbers[1] : 1000;
    const int runs = numbers.size() > 2 ? numbers[2] : 20;

    const FileCrowd crowd(processes, files);
    PtyPair pty;
    // As the throwaway user, in a child of its own: the crowd stays root's, to be ended by root.
    const auto measure = [&]() -> int {
        std::vector<double> ms;
        TComm comm;
        comm.DeviceName = pty.devicePath();
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            try {
                comm.Open();
            } catch (const ECommError &e) {
                std::fprintf(stderr, "portopen_probe: %s\n", e.what());
                return 1;
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            comm.Close();
        }
        std::printf("crowd %d processes, %ld files; as %s: Open median %.2f ms, min %.2f, max "
                    "%.2f\n",
            processes, crowd.files(),
            throwaway ? "user 65534" : (::geteuid() == 0 ? "root" : "this user"), median(ms),
            *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
        std::fflush(stdout);
        return 0;
    };
    if (!throwaway)
        return measure();
    if (::chown(pty.devicePath().c_str(), 65534, 65534) != 0) {
        std::fprintf(
            stderr, "portopen_probe: cannot give the device to user 65534 (run as root)\n");
        return 1;
    }
    ForkedChild user([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 1;
        return measure();
    });
    return user.wait(600000) == 0 ? 0 : 1;
}
