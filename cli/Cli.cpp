// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "BurstReader.h"
#include "Calibration.h"
#include "CliOptions.h"
#include "EventLoop.h"
#include "FrameRecord.h"
#include "System.h"
#include "version.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// An unplugged device leaves the port open and silent; a look once a second costs nothing.
constexpr auto deviceCheckInterval = std::chrono::seconds(1);

// One run of a command on the port: the loop, the stop signals, the output, the bursts, and
// the watch for a device that goes away.
class Session {
public:
    Session(const CliOptions &options, std::FILE *out, std::FILE *err)
        : m_signals([this] { m_loop.post([this] { onStop(); }); })
        , m_out(out, m_signals)
        , m_err(err, m_signals)
        , m_reader(m_loop, options.port)
    {
    }

    EventLoop &loop() { return m_loop; }
    BurstReader &reader() { return m_reader; }
    LineOutput &out() { return m_out; }
    // A message on standard error; there is nobody to tell when that fails.
    void complain(const std::string &message) { m_err.write(message); }

    // What a stop signal does; by default the run ends well.
    std::function<void()> onStop = [this] {
        m_loop.quit(exitOk);
    };

    // On failure says why, with the message the window shows, and returns false.
    bool open()
    {
        try {
            m_reader.open();
        } catch (const ECommError &failure) {
            complain(failure.what());
            return false;
        }
        checkDeviceLater();
        return true;
    }

    // Until a handler ends the loop; the port is closed on the way out.
    int run()
    {
        const int status = m_loop.exec();
        m_reader.close();
        return status;
    }

private:
    void checkDeviceLater()
    {
        m_loop.startTimer(deviceCheckInterval, [this] {
            if (m_reader.devicePresent()) {
                checkDeviceLater();
                return;
            }
            complain("relaymon-cli: the device " + m_reader.devicePath() + " has gone");
            m_loop.quit(exitFailure);
        });
    }

    EventLoop m_loop;
    StopSignals m_signals;
    LineOutput m_out;
    LineOutput m_err;
    BurstReader m_reader;
};

int watch(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    Session session(options, out, err);
    if (!session.open())
        return exitFailure;
    EventLoop &loop = session.loop();
    // A reader that has gone (watch | head) wants no more: the watch ends as after --count. So
    // does a stop signal that came while the output could take nothing. Any other failure to
    // write is reported.
    const auto outputFailed = [&session](int error) {
        if (error == EPIPE || error == LineOutput::stopped)
            return exitOk;
        session.complain(
            std::string("relaymon-cli: cannot write the output: ") + std::strerror(error));
        return exitFailure;
    };
    if (options.format == Format::csv) {
        if (const int error = session.out().write(csvHeader(options.raw)))
            return outputFailed(error);
    }

    std::int64_t frames = 0;
    session.reader().onBurst
        = [&](const BurstGate::Burst &burst, std::chrono::system_clock::time_point began) {
              // A tick with no bytes (a device that has gone) is no burst to show.
              if (burst.dump.empty() || (!burst.status && !options.raw))
                  return;
              const std::string line
                  = recordLine(options.format, utcTimestamp(began), burst, options.raw);
              if (const int error = session.out().write(line)) {
                  loop.quit(outputFailed(error));
                  return;
              }
              if (burst.status && options.count && ++frames >= *options.count)
                  loop.quit(exitOk);
          };
    if (options.seconds)
        loop.startTimer(*options.seconds, [&] { loop.quit(exitOk); });
    return session.run();
}

int calibrate(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    // A value that is not an integer is refused before the port is touched.
    std::uint8_t byte = 0;
    try {
        byte = calibrationByte(options.value);
    } catch (const EConvertError &failure) {
        std::fprintf(err, "%s\n", failure.what());
        return exitUsage;
    }
    const std::string calibration = "calibration " + std::to_string(byte);

    Session session(options, out, err);
    if (!session.open())
        return exitFailure;
    EventLoop &loop = session.loop();
    const auto sent = std::chrono::steady_clock::now();
    session.reader().write(byte);

    std::optional<int> lastSeen;
    session.reader().onBurst
        = [&](const BurstGate::Burst &burst, std::chrono::system_clock::time_point) {
              if (!burst.status)
                  return;
              lastSeen = std::stoi(burst.status->calibration);
              if (*lastSeen != byte)
                  return;
              const std::chrono::duration<double> after = std::chrono::steady_clock::now() - sent;
              char seconds[32];
              std::snprintf(seconds, sizeof seconds, "%.2f", after.count());
              session.out().write(calibration + " confirmed after " + seconds + " s");
              loop.quit(exitOk);
          };
    const auto notConfirmed = [&](const std::string &why) {
        session.out().write(calibration + " not confirmed " + why);
        loop.quit(exitFailure);
    };
    loop.startTimer(options.timeout, [&] {
        notConfirmed("within " + options.timeoutText + " s: "
            + (lastSeen ? "the last frame carried " + std::to_string(*lastSeen)
                        : std::string("no frame came")));
    });
    session.onStop = [&] {
        notConfirmed("before it was stopped");
    };
    return session.run();
}

} // namespace

int runCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err)
{
    CliOptions options;
    try {
        options = parseCommandLine(args);
    } catch (const UsageError &failure) {
        std::fprintf(err, "relaymon-cli: %s\n%s", failure.what(), usageText);
        return exitUsage;
    }
    switch (options.command) {
    case Command::help:
        std::fputs(usageText, out);
        return exitOk;
    case Command::version:
        std::fputs("relaymon-cli " RELAYMON_VERSION "\n", out);
        return exitOk;
    case Command::watch:
        return watch(options, out, err);
    case Command::calibrate:
        return calibrate(options, out, err);
    }
    return exitUsage;
}
