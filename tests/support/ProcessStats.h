// SPDX-License-Identifier: MIT
#pragma once

// Figures of this process, for the tests that check it does not spin or grow, and for the
// benchmark probes.

// CPU seconds used so far, user and system, all threads (getrusage).
double processCpuSeconds();
// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long processStatusKb(const char *field);

// The number after "name:" in a /proc file of such lines (/proc/PID/status and the like);
// -1 when missing.
long long procField(const char *path, const char *name);
