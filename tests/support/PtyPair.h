// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A real pseudo-terminal for tests: the test holds the master end and plays the device; the
// code under test opens the slave path as its serial port.
class PtyPair {
public:
    // The line starts at the driver's defaults (echo, canonical input, XON/XOFF), as a real
    // serial port does: the code under test must set it up.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const std::string &devicePath() const { return m_path; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master end (as the device sending them). False, with a message,
    // when the line has not taken them within sendLimitMs (nobody reads it).
    static constexpr int sendLimitMs = 10000;
    bool send(const std::vector<std::uint8_t> &bytes) { return send(bytes.data(), bytes.size()); }
    bool send(const std::uint8_t *bytes, std::size_t size);
    // Writes as many of the bytes as the line takes at once, without waiting; how many. For a
    // test whose reader runs on the test's own thread: it waits for room with that reader
    // running, where send would hold it up for the whole limit.
    std::size_t offer(const std::uint8_t *bytes, std::size_t size);
    // Reads what the program sent, waiting up to timeoutMs for at least one byte and then
    // until nothing more comes for settleMs.
    std::vector<std::uint8_t> receive(int timeoutMs = 5000, int settleMs = 100);
    // Closes the master end: the device vanishes.
    void hangUp();

private:
    int m_master = -1;
    std::string m_path;
};
