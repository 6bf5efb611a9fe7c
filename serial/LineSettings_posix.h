// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

// A driver may apply part of a change and still report success: speed, size, parity and stop
// bits must read back as asked. Whether what the driver reports (got) is what the port asked
// for (wanted); anything else in the settings may differ.
inline bool settingsTook(const termios &wanted, const termios &got)
{
    const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    return ::cfgetispeed(&got) == ::cfgetispeed(&wanted)
        && ::cfgetospeed(&got) == ::cfgetospeed(&wanted)
        && (got.c_cflag & frame) == (wanted.c_cflag & frame);
}
