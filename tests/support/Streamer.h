// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

// The device end writing one frame over and over from a thread of its own, spaced by pauseMs,
// or as fast as the pty takes them when pauseMs is 0. The thread stops and is joined when the
// streamer goes, also when a failed check leaves the test early.
class Streamer {
public:
    Streamer(int masterFd, int pauseMs, std::vector<std::uint8_t> frame)
        : m_thread([this, masterFd, pauseMs, frame = std::move(frame)] {
            while (!m_stop) {
                if (::write(masterFd, frame.data(), frame.size()) > 0)
                    m_bytes += frame.size();
                pollfd out { masterFd, POLLOUT, 0 };
                ::poll(&out, 1, pauseMs > 0 ? pauseMs : 20);
                if (pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        })
    {
    }
    ~Streamer()
    {
        m_stop = true;
        m_thread.join();
    }
    Streamer(const Streamer &) = delete;
    Streamer &operator=(const Streamer &) = delete;

    std::size_t bytes() const { return m_bytes; }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<std::size_t> m_bytes { 0 };
    std::thread m_thread;
};
