// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"
#include "EventLoop.h"
#include "System.h"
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
    using OnBurst = std::function<void(
        const BurstGate::Burst &burst, std::chrono::system_clock::time_point began)>;

    BurstReader(EventLoop &loop, const std::string &deviceName);
    ~BurstReader();
    BurstReader(const BurstReader &) = delete;
    BurstReader &operator=(const BurstReader &) = delete;

    // Called at each tick that shows a burst, with the time its first bytes were noticed.
    OnBurst onBurst;

    // Throws ECommError with the message the window shows.
    void open();
    // Nothing more reaches onBurst afterwards.
    void close();
    // As the window writes: a failed write is not reported.
    void write(std::uint8_t byte);
    // The device path the port name stands for.
    std::string devicePath() const { return commDevicePath(m_comm.DeviceName); }
    // False once the device that was opened has gone (unplugged, its far end closed).
    bool devicePresent() const { return !m_presence || m_presence->present(); }

private:
    BurstGate::ReadFn readPort();
    void rxChar(int count);
    void tick();

    EventLoop &m_loop;
    TComm m_comm;
    BurstGate m_gate;
    std::optional<EventLoop::TimerId> m_gateTimer;
    std::chrono::system_clock::time_point m_began;
    std::optional<DevicePresence> m_presence;
};
