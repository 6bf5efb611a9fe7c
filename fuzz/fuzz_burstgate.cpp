// SPDX-License-Identifier: MIT
// The burst gate under any sequence of notifications (any Count, reads that deliver all,
// some or none of it) and ticks, checked against a model of the bytes each burst holds.
#include "BurstGate.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string expectedDump(const std::vector<std::uint8_t> &bytes)
{
    std::string dump;
    for (const std::uint8_t byte : bytes)
        dump += (byte < 10 ? ",0" : ",") + std::to_string(byte);
    return dump;
}

bool sameFrame(const StatusFrame &a, const StatusFrame &b)
{
    return a.voltage == b.voltage && a.current == b.current && a.phase == b.phase
        && a.umax == b.umax && a.umin == b.umin && a.time == b.time
        && a.calibration == b.calibration && a.voltageRaw == b.voltageRaw
        && a.currentRaw == b.currentRaw && a.phaseByte == b.phaseByte && a.flags == b.flags;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // On the heap, so that ASan sees a read running past the gate.
    const auto gate = std::make_unique<BurstGate>();
    std::vector<std::uint8_t> appended; // since the last tick, as far as FrameBuffer holds
    bool ticked = false;
    std::uint8_t nextByte = 0;

    while (input.remaining_bytes() > 0) {
        const int operation = input.ConsumeIntegralInRange(0, 2);
        if (operation == 0) {
            const std::optional<BurstGate::Burst> burst = gate->tick();
            // The first burst after start-up is never shown.
            FUZZ_CHECK(burst.has_value() == ticked);
            if (burst) {
                FUZZ_CHECK(burst->dump == expectedDump(appended));
                FUZZ_CHECK(burst->status.has_value() == (appended.size() >= statusFrameSize));
                if (burst->status) {
                    const auto frame = decodeStatusFrame(appended.data(), statusFrameSize);
                    FUZZ_CHECK(frame && sameFrame(*burst->status, *frame));
                }
            }
            ticked = true;
            appended.clear();
        } else {
            // Mostly counts around a burst's size, sometimes any int at all.
            const int count = operation == 1 ? input.ConsumeIntegralInRange(-2, 300)
                                             : input.ConsumeIntegral<int>();
            long long left = count;
            bool ended = false;
            gate->receive(count, [&](std::uint8_t *buffer, int n) {
                FUZZ_CHECK(!ended); // a read that gave nothing ends the notification
                FUZZ_CHECK(n >= 1 && n <= BurstGate::RxBufferSize && n <= left);
                FUZZ_CHECK(buffer >= gate->RxBuffer
                    && buffer + n <= gate->RxBuffer + BurstGate::RxBufferSize);
                // Once the input runs out, reads fail: a huge Count ends there.
                const int kind
                    = input.remaining_bytes() > 0 ? input.ConsumeIntegralInRange(0, 3) : 3;
                int got = -1;
                if (kind == 0)
                    got = n;
                else if (kind == 1)
                    got = input.ConsumeIntegralInRange(1, n > 1 ? n - 1 : 1);
                else if (kind == 2)
                    got = 0;
                if (got <= 0) {
                    ended = true;
                    return got;
                }
                for (int i = 0; i < got; ++i) {
                    buffer[i] = nextByte++;
                    if (appended.size() < BurstGate::FrameBufferSize)
                        appended.push_back(buffer[i]);
                }
                left -= got;
                return got;
            });
        }
        FUZZ_CHECK(gate->FrameLength >= 0 && gate->FrameLength <= BurstGate::FrameBufferSize);
        FUZZ_CHECK(gate->FrameLength == static_cast<std::int32_t>(appended.size()));
    }
    return 0;
}
