// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"
#include "DeviceWatch.h"
#include "EventLoop.h"
#include "TComm.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The line as the window reads it: the port opened with the window's settings, the bytes cut
// into bursts by the same gate, run on an EventLoop where the window has its own.
class BurstReader {
public:
    // When a burst's first bytes were noticed: by the wall clock, for the record, and by the
    // loop's clock, to order the burst among the loop's other events.
    struct BurstStart {
        std::chrono::system_clock::time_point wallClock;
        EventLoop::Clock::time_point loopClock;
    };
    using OnBurst = std::function<void(const BurstGate::Burst &burst, const BurstStart &start)>;

    BurstReader(EventLoop &loop, const std::string &deviceName);
    ~BurstReader();
    BurstReader(const BurstReader &) = delete;
    BurstReader &operator=(const BurstReader &) = delete;

    // Called at each tick that shows a burst.
    OnBurst onBurst;
    // Called once the port has finished with a write: how many of its bytes went out (none
    // when the line did not take it within the write limit).
    std::function<void(int written)> onWriteDone;
    // Called once when the device that was opened goes away (unplugged, its far end closed, its
    // path gone or leading to another device), with the code the system gave. The port is
    // still open then: close() it, or awaitReturn().
    std::function<void(int error)> onDeviceLost;
    // Called when the device awaited is back and the port open again.
    std::function<void()> onDeviceBack;

    // Throws ECommError with the message the window shows.
    void open();
    // Nothing more reaches onBurst, onWriteDone or the device's callbacks afterwards.
    void close();
    // After a loss: closes the port and looks for the device every few hundred ms. Once it is
    // back (whatever device stands at its path now) the port is opened again and onDeviceBack
    // called; the first burst after that is not shown, since it may be cut anywhere.
    void awaitReturn();
    // Hands the byte to the port and returns at once; onWriteDone tells how it went.
    void write(std::uint8_t byte);
    // How many times bytes have arrived since the reader was made (every opening counted).
    std::uint64_t arrivals() const { return m_arrivals; }
    // The device path the port name stands for.
    std::string devicePath() const { return commDevicePath(m_comm.DeviceName); }

private:
    BurstGate::ReadFn readPort();
    void rxChar(int count);
    void tick();
    void lookLater();

    EventLoop &m_loop;
    TComm m_comm;
    BurstGate m_gate;
    std::optional<EventLoop::TimerId> m_gateTimer;
    BurstStart m_began;
    DeviceWatch m_watch { m_comm };
    std::optional<EventLoop::TimerId> m_watchTimer;
    std::uint64_t m_arrivals = 0;
};
