// SPDX-License-Identifier: MIT
// relaymon-cli: watch, log and calibrate the relay from the command line.
#include "Cli.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    try {
        return runCli(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "relaymon-cli: %s\n", failure.what());
        return exitFailure;
    }
}
