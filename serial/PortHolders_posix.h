// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include <sys/types.h>

// Who has a device open, as /proc shows it: a program that holds the port without flock, the
// terminal's exclusive flag or a lock file is found here before the device is opened. Each
// descriptor is compared by the device number of what it refers to, with no path resolved.

enum class Holding { no, yes, cannotTell };

// Whether process `pid` has the character device numbered `device` open. A process that has
// gone holds nothing; one whose descriptors we may not see (another user's, unless we are root)
// cannot tell.
Holding processHolds(pid_t pid, dev_t device);

// A process other than this one that has the device open, as far as /proc lets us see: every
// process for root, only the user's own otherwise. Stops at the first holder; 0 for none.
pid_t anotherHolder(dev_t device);
inline bool heldByAnotherProcess(dev_t device)
{
    return anotherHolder(device) != 0;
}

// The name of the program that process `pid` runs, as the kernel keeps it (/proc/PID/comm, at
// most 15 characters: "minicom", "relaymon-cli"); empty when it has gone or cannot be read.
std::string processName(pid_t pid);
