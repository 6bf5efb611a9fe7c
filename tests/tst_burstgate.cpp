// SPDX-License-Identifier: MIT
// The burst gate on its own: notifications and ticks as the window hands them over.
#include "doctest.h"

#include "BurstGate.h"

#include <algorithm>
#include <deque>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Bytes waiting in a driver queue; reads behave as the port's do: all or nothing.
struct Driver {
    std::deque<std::uint8_t> queue;
    int reads = 0;
    int largestRead = 0;

    BurstGate::ReadFn reader()
    {
        return [this](std::uint8_t *buffer, int n) {
            ++reads;
            largestRead = std::max(largestRead, n);
            if (n > int(queue.size()))
                return -1;
            for (int i = 0; i < n; ++i) {
                buffer[i] = queue.front();
                queue.pop_front();
            }
            return n;
        };
    }

    void arrive(const Bytes &bytes) { queue.insert(queue.end(), bytes.begin(), bytes.end()); }
    void notify(BurstGate &gate) { gate.receive(int(queue.size()), reader()); }
};

Bytes sequence(int from, int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(std::uint8_t(from + i));
    return bytes;
}

std::string dumpOf(const Bytes &bytes)
{
    return byteDump(bytes.data(), int(bytes.size()));
}

} // namespace

TEST_CASE("the dump puts a comma before every byte")
{
    CHECK_EQ(dumpOf({ 1, 17, 255 }), std::string(",01,17,255"));
    CHECK_EQ(dumpOf({ 0 }), std::string(",00"));
    CHECK_EQ(dumpOf({}), std::string());
}

TEST_CASE("the first burst after start-up is discarded")
{
    BurstGate gate;
    Driver driver;
    driver.arrive(sequence(1, 18));
    driver.notify(gate);
    REQUIRE(!gate.tick()); // may have been cut anywhere
    REQUIRE(gate.FirstFrameSeen);
    CHECK_EQ(gate.FrameLength, 0);

    driver.arrive(sequence(1, 18));
    driver.notify(gate);
    const auto burst = gate.tick();
    REQUIRE(burst);
    CHECK_EQ(burst->dump, dumpOf(sequence(1, 18)));
    REQUIRE(burst->status);

    // An empty gate window (a notification whose bytes were already taken) shows nothing.
    driver.notify(gate);
    const auto empty = gate.tick();
    REQUIRE(empty);
    CHECK_EQ(empty->dump, std::string());
    REQUIRE(!empty->status);
}

TEST_CASE("notifications within a burst append")
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    Driver driver;
    const Bytes frame = sequence(10, 18);
    for (auto [from, count] : { std::pair { 0, 8 }, { 8, 8 }, { 16, 2 } }) {
        driver.arrive(Bytes(frame.begin() + from, frame.begin() + from + count));
        driver.notify(gate);
    }
    CHECK_EQ(gate.FrameLength, 18);
    CHECK_EQ(gate.tick()->dump, dumpOf(frame));
}

TEST_CASE("bytes beyond the buffers are read and dropped")
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    Driver driver;
    // More than a read buffer and far more than a burst holds, waiting at once.
    driver.arrive(sequence(0, 300));
    driver.notify(gate);
    CHECK_EQ(gate.FrameLength, BurstGate::FrameBufferSize);
    CHECK_EQ(driver.largestRead, BurstGate::RxBufferSize);
    REQUIRE(driver.queue.empty()); // what did not fit was read and dropped
    // A later notification of the same burst also drops its bytes.
    driver.arrive(sequence(200, 5));
    driver.notify(gate);
    CHECK_EQ(gate.tick()->dump, dumpOf(sequence(0, 52)));

    // The next burst starts with its own first byte.
    driver.arrive(sequence(100, 3));
    driver.notify(gate);
    CHECK_EQ(gate.tick()->dump, dumpOf(sequence(100, 3)));
}

TEST_CASE("failed reads append nothing")
{
    BurstGate gate;
    gate.FirstFrameSeen = true;
    int calls = 0;
    gate.receive(10, [&](std::uint8_t *, int) { return ++calls == 1 ? -1 : 0; });
    gate.receive(10, [&](std::uint8_t *, int) { return 0; });
    gate.receive(0, [&](std::uint8_t *, int) { return ++calls, 0; });
    CHECK_EQ(calls, 1);
    CHECK_EQ(gate.FrameLength, 0);
}

TEST_CASE("a short burst keeps older bytes behind it")
{
    BurstGate gate;
    Driver driver;
    driver.arrive(sequence(1, 20));
    driver.notify(gate);
    gate.tick(); // discarded, but its bytes stay in the buffer
    driver.arrive(sequence(101, 4));
    driver.notify(gate);
    const auto burst = gate.tick();
    CHECK_EQ(burst->dump, dumpOf(sequence(101, 4)));
    REQUIRE(!burst->status); // too short to be a frame
    CHECK_EQ(Bytes(gate.FrameBuffer, gate.FrameBuffer + 6), Bytes({ 101, 102, 103, 104, 5, 6 }));
}
