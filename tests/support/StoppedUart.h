// SPDX-License-Identifier: MIT
#pragma once

#include "PtyPair.h"

// A serial line whose device holds its handshake line low (CTS), played on a pseudo-terminal:
// the port's driver takes what the port writes and keeps it in its output queue until the line
// moves again. A pseudo-terminal has no such queue: stopped by tcflow it refuses the bytes
// outright, flowing it hands them to the far end at once. So while this lives the device end
// reads nothing, the bytes waiting at it stand for the queue, and for this one device the
// driver answers as a UART's does: TIOCOUTQ counts those bytes and tcflush(TCOFLUSH) discards
// them. The test program's own ioctl and tcflush do that (StoppedUart.cpp, linked into the
// suite that uses it); every other call goes to the system as ever. One line at a time.
class StoppedUart {
public:
    explicit StoppedUart(PtyPair &pty);
    ~StoppedUart();
    StoppedUart(const StoppedUart &) = delete;
    StoppedUart &operator=(const StoppedUart &) = delete;

    // False when the device could not be looked up: nothing is played then.
    bool held() const { return m_held; }
    // The line moves again: what is still queued goes to the device, which reads it from now on
    // (PtyPair::receive).
    void release();

private:
    bool m_held = false;
    int m_master = -1;
    int m_flags = 0;
};
