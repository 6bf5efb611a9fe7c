// SPDX-License-Identifier: MIT
#include "BurstGate.h"

#include "NumberText.h"

#include <algorithm>
#include <array>

void BurstGate::receive(int count, const ReadFn &read)
{
    // Everything waiting is read, in pieces no larger than RxBuffer. What does not fit into
    // FrameBuffer is dropped: left in the driver's queue it would stand ahead of the next
    // burst's own bytes and shift every frame after it.
    int left = count;
    while (left > 0) {
        const int asked = std::min(left, RxBufferSize);
        const int got = read(RxBuffer, asked);
        if (got <= 0)
            return;
        const int taken = std::min(got, asked);
        const int room = FrameBufferSize - FrameLength;
        const int kept = std::min(taken, room);
        std::copy(RxBuffer, RxBuffer + kept, FrameBuffer + FrameLength);
        FrameLength += kept;
        left -= taken;
    }
}

std::optional<BurstGate::Burst> BurstGate::tick()
{
    const bool show = FirstFrameSeen;
    const int length = FrameLength;
    FirstFrameSeen = true;
    FrameLength = 0;
    if (!show)
        return std::nullopt;
    return Burst { byteDump(FrameBuffer, length), decodeStatusFrame(FrameBuffer, length) };
}

std::optional<BurstGate::Burst> BurstGate::tick(int waiting, const ReadFn &read)
{
    receive(waiting, read);
    return tick();
}

std::string byteDump(const std::uint8_t *bytes, int length)
{
    // The 256 tokens, written once: a dump is then copies of them.
    static const std::array<std::string, 256> tokens = [] {
        std::array<std::string, 256> made;
        for (std::size_t value = 0; value < made.size(); ++value)
            made[value] = ',' + numberText(static_cast<std::int64_t>(value));
        return made;
    }();
    std::string dump;
    dump.reserve(static_cast<std::size_t>(std::max(length, 0)) * 4);
    for (int i = 0; i < length; ++i)
        dump += tokens[bytes[i]];
    return dump;
}
