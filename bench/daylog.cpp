// SPDX-License-Identifier: MIT
// A log as `relaymon-cli watch` writes it, made up quickly: relaysim's model of the relay (its
// drifting voltages and now and then a sag, a swell or an imbalance, with the flags they
// raise), a frame every 500 ms as the device sends them, written by the record's own writer.
// Ten minutes in the middle are missing, as when the adapter was out. For bench/report.
//   daylog csv|jsonl [FRAMES] [SEED] > relay.csv
#include "FrameRecord.h"
#include "RelayModel.h"
#include "Timestamp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    const std::string format = argc > 1 ? argv[1] : "";
    if (format != "csv" && format != "jsonl") {
        std::fputs("usage: daylog csv|jsonl [FRAMES] [SEED]\n", stderr);
        return 2;
    }
    const long long frames = argc > 2 ? std::atoll(argv[2]) : 172800;
    const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::atoll(argv[3]) : 1);
    const Format as = format == "csv" ? Format::csv : Format::jsonl;

    RelayModel model(seed);
    // 2026-12-15T00:00:00Z
    const std::chrono::system_clock::time_point start {
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(1797292800000))
    };
    const long long gapFrom = frames / 2;
    const long long gapFrames = 10 * 60 * 2;
    if (as == Format::csv)
        std::printf("%s\n", csvHeader(false).c_str());
    for (long long i = 0; i < frames; ++i) {
        const SimFrame frame = model.nextFrame();
        if (i >= gapFrom && i < gapFrom + gapFrames)
            continue;
        // The gate notices a burst some milliseconds after the device began it.
        const auto when = start + std::chrono::milliseconds(i * 500 + (i * 7) % 13);
        const BurstGate::Burst burst { byteDump(frame.data(), simFrameSize),
            decodeStatusFrame(frame.data(), simFrameSize) };
        std::printf("%s\n", recordLine(as, utcTimestamp(when), burst, false).c_str());
    }
    return 0;
}
