// SPDX-License-Identifier: MIT
// relaymon-cli: watch, log and calibrate the relay from the command line.
#include "Cli.h"

#include <cstdio>
#include <exception>

#ifndef _WIN32
#include "ProcessStart.h"
#endif

int main(int argc, char **argv)
{
#ifndef _WIN32
    // Before anything is opened: the port must never take the place of a closed output.
    if (!openStandardDescriptors()) {
        std::fputs("relaymon-cli: cannot open /dev/null\n", stderr);
        return exitFailure;
    }
#endif
    try {
        return runCli(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "relaymon-cli: %s\n", failure.what());
        return exitFailure;
    }
}
