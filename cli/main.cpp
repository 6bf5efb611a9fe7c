// SPDX-License-Identifier: MIT
// relaymon-cli: watch, log and calibrate the relay from the command line.
#include "Cli.h"
#include "System.h"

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
        return runCli(commandLineArguments(argc, argv), stdout, stderr);
    } catch (const std::exception &failure) {
        writeText(stderr, std::string("relaymon-cli: ") + failure.what() + '\n');
        return exitFailure;
    }
}
