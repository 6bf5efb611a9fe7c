// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The simulated device's pseudo-terminal. The simulator keeps the master end; programs open
// the slave end (path()) as their serial port. The line starts at the driver's defaults, as a
// serial port does.
class PtyDevice {
public:
    // Throws std::system_error.
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    const std::string &path() const { return m_path; }
    // Non-blocking.
    int masterFd() const { return m_master; }

private:
    int m_master = -1;
    std::string m_path;
};
