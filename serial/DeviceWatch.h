// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <string>

class TComm;

// Watches for a device that went away to come back, and then opens its port again: the same
// port name, and so on Linux the same stable by-id name or path, on Windows the same COM name.
// A USB adapter is taken back only when it is the same adapter, by its identity as told when
// the port opened it: its ids and serial number, found in any USB socket, or for one without a
// serial number where it is plugged in. Another adapter at the name is left alone, and the
// watch waits on. A device without such an identity (a built-in UART, a pseudo-terminal behind a
// link) is whatever stands at the name when it is back. The port is opened through the owner's
// open, as the operator's "open" does: a lock file, another program's hold and the exclusive
// flag refuse it just the same, and a refused open is tried again later, never forced.
// Knows no toolkit and no timer of its own: the owner calls look() from its timer every
// lookIntervalMs while watching(). A look costs a stat() (Windows: a look-up of the port's
// name) while the device is away, and tells the device and opens the port only when a device
// is there.
class DeviceWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Opens the port again, as the owner's "open" does; throws ECommError when the device
    // refuses.
    using Reopen = std::function<void()>;

    static constexpr int lookIntervalMs = 250;
    // A device that is there but refuses the open (held by another program, still going away),
    // or that is another adapter than the one that went, is looked at again after this, or as
    // soon as it has been seen away in between.
    static constexpr int refusedRetryMs = 2000;

    // comm must outlive the watch. reopen defaults to comm.Open().
    explicit DeviceWatch(TComm &comm, Reopen reopen = {});

    // The port's device has gone and the port is closed: watches for the device that the port
    // opened last (see TComm::OpenedIdentity) to stand again where the port's name leads now.
    void start();
    // Ends the watch: the operator opened the port or chose another one.
    void stop();
    bool watching() const { return m_watching; }

    // One look. When the device is back, opens the port again and ends the watch: true then.
    // The watch also ends by itself, returning false, once the port has been opened by other
    // means or its name is no longer the one watched for (another port chosen).
    bool look(Clock::time_point now = Clock::now());

private:
    TComm &m_comm;
    Reopen m_reopen;
    bool m_watching = false;
    std::string m_deviceName; // the port's name when the device went away
    std::string m_identity; // of the device that went away; empty for one without
    Clock::time_point m_nextTry {}; // no attempt on a present device before this
};
