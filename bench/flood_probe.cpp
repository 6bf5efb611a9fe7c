// SPDX-License-Identifier: MIT
// Flood: the probe plays a device that writes as fast as the line takes it, for a while, at
// the real window. It counts the bytes that got into the line (the window consumed them: the
// line's queue is a few kB), watches the UI thread with a 10 ms repeating timer whose worst
// lateness is the longest stall, and follows the resident set.
//
//   flood_probe [--seconds S]
// Prints one line: bytes per second, the worst lateness of the timer before and during the
// flood in milliseconds, VmRSS at the flood's start and end, VmHWM at the end (kB), and the
// process's CPU seconds during the flood.
#include "BenchSupport.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "TForm1.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char *argv[])
{
    int seconds = 10;
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0)
        seconds = std::atoi(argv[2]);
    if (seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "flood_probe: --seconds 1..600\n");
        return 2;
    }

    PtyPair pty;
    QApplication application(argc, argv);
    TForm1 form;
    if (!showAndOpen(form, pty, "flood_probe"))
        return 1;

    // Phases, set by the device thread: 0 settling, 1 quiet second, 2 flood, 3 done.
    std::atomic<int> phase { 0 };
    double worstQuietMs = 0, worstFloodMs = 0;
    std::int64_t lastTick = 0;
    int lastPhase = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const std::int64_t now = monotonicNs();
        const int at = phase.load();
        // A gap that spans a change of phase belongs to neither.
        if (lastTick && at == lastPhase) {
            const double late = nsToMs(now - lastTick) - 10.0;
            if (at == 1)
                worstQuietMs = std::max(worstQuietMs, late);
            else if (at == 2)
                worstFloodMs = std::max(worstFloodMs, late);
        }
        lastTick = now;
        lastPhase = at;
    });
    probe.start();

    long rssStart = 0, rssEnd = 0;
    double cpuStart = 0, cpuEnd = 0;
    std::uint64_t bytes = 0;
    std::int64_t floodNs = 0;
    std::thread device([&] {
        std::int64_t next = monotonicNs() + 300000000;
        sleepUntilNs(next);
        const auto prime = statusFrame(1);
        pty.send(prime.data(), prime.size()); // the discarded first burst
        next += 300000000;
        sleepUntilNs(next);
        phase = 1;
        next += 1000000000;
        sleepUntilNs(next);

        // Frames back to back, each a little different, 227 of them to a write.
        std::vector<std::uint8_t> chunk;
        for (int i = 0; i < 227; ++i) {
            const auto frame = statusFrame(static_cast<std::uint16_t>(300 + i));
            chunk.insert(chunk.end(), frame.begin(), frame.end());
        }
        rssStart = processStatusKb("VmRSS");
        cpuStart = processCpuSeconds();
        phase = 2;
        const std::int64_t start = monotonicNs();
        const std::int64_t end = start + std::int64_t(seconds) * 1000000000;
        std::int64_t now = start;
        while (now < end && pty.send(chunk.data(), chunk.size())) {
            bytes += chunk.size();
            now = monotonicNs();
        }
        floodNs = now - start;
        phase = 3;
        cpuEnd = processCpuSeconds();
        rssEnd = processStatusKb("VmRSS");
        sleepUntilNs(monotonicNs() + 300000000);
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    application.exec();
    device.join();

    std::printf("bytes_per_s %.0f quiet_worst_late_ms %.3f flood_worst_late_ms %.3f "
                "rss_start_kb %ld rss_end_kb %ld hwm_kb %ld cpu_s %.3f\n",
        static_cast<double>(bytes) / (static_cast<double>(floodNs) / 1e9), worstQuietMs,
        worstFloodMs, rssStart, rssEnd, processStatusKb("VmHWM"), cpuEnd - cpuStart);
    return 0;
}
