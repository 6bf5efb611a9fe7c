// SPDX-License-Identifier: MIT
#pragma once

#include "StatusFrame.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Cuts the received stream into bursts by time: a burst is everything read between the first
// notification after the gate was idle and the gate's tick. The owner runs the 60 ms timer;
// this class holds the buffers and does the work of the two steps.
class BurstGate {
public:
    // The gate: a burst ends this long after its first notification.
    static constexpr int intervalMs = 60;
    static constexpr int RxBufferSize = 140;
    static constexpr int FrameBufferSize = 52;

    // Reads up to n bytes into the buffer; returns how many it read, or 0 or -1 for none.
    using ReadFn = std::function<int(std::uint8_t *buffer, int n)>;

    // What a tick shows: the dump of the burst and, when it holds a whole frame, the frame.
    struct Burst {
        std::string dump;
        std::optional<StatusFrame> status;
    };

    // A received-characters notification: Count bytes are waiting.
    void receive(int count, const ReadFn &read);
    // The gate's tick. Nothing is shown for the first burst after start-up, which may have
    // been cut anywhere, so it is discarded.
    std::optional<Burst> tick();
    // The tick of a gate whose port holds further notifications back while the gate is open:
    // the count bytes still waiting arrived within the burst and are read into it first.
    std::optional<Burst> tick(int waiting, const ReadFn &read);

    std::uint8_t RxBuffer[RxBufferSize] {};
    // Never cleared: positions past the current burst keep the bytes of earlier bursts.
    std::uint8_t FrameBuffer[FrameBufferSize] {};
    std::int32_t FrameLength = 0;
    bool FirstFrameSeen = false;
};

// ",01,17,255": a comma before every byte, each as number text.
std::string byteDump(const std::uint8_t *bytes, int length);
