// SPDX-License-Identifier: MIT
#pragma once

// What a program of ours does first on Linux, before it opens anything.

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they were closed. A program
// started with one of them closed (`relaymon-cli watch >&-`) would otherwise get that number
// for the next file it opens, and what it prints there would land in that file: in the serial
// port, every byte of it a new calibration constant for the relay. False when /dev/null cannot
// be opened; the program must then stop.
bool openStandardDescriptors();

// Whether signal is set to be ignored: what nohup does with SIGHUP, and a shell with SIGINT for
// a job it starts in the background. A stop signal ignored when the program started stays
// ignored: the program neither catches nor waits for it.
bool signalIgnored(int signal);
