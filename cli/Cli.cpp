// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "BurstReader.h"
#include "Calibration.h"
#include "CliOptions.h"
#include "EventLoop.h"
#include "FrameRecord.h"
#include "PortList.h"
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

// Every line is flushed as it is written, so a pipe sees it at once. Returns 0, or the error
// that kept the line from being written.
int printLine(std::FILE *file, const std::string &line)
{
    errno = 0;
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
    if (std::fflush(file) == 0 && !std::ferror(file))
        return 0;
    return errno != 0 ? errno : EIO;
}

// One run of a command on the port: the loop, the stop signals, the bursts, and the watch
// for a device that goes away.
class Session {
public:
    Session(const CliOptions &options, std::FILE *err)
        : m_err(err)
        , m_signals([this] { m_loop.post([this] { onStop(); }); })
        , m_reader(m_loop, options.port)
    {
    }

    EventLoop &loop() { return m_loop; }
    BurstReader &reader() { return m_reader; }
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
            printLine(m_err, failure.what());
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
            printLine(m_err, "relaymon-cli: the device " + m_reader.devicePath() + " has gone");
            m_loop.quit(exitFailure);
        });
    }

    std::FILE *m_err;
    EventLoop m_loop;
    StopSignals m_signals;
    BurstReader m_reader;
};

int watch(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    Session session(options, err);
    if (!session.open())
        return exitFailure;
    EventLoop &loop = session.loop();
    // A reader that has gone (watch | head) wants no more: the watch ends as after --count.
    // Any other failure to write is reported.
    const auto outputFailed = [err](int error) {
        if (error == EPIPE)
            return exitOk;
        printLine(
            err, std::string("relaymon-cli: cannot write the output: ") + std::strerror(error));
        return exitFailure;
    };
    if (options.format == Format::csv) {
        if (const int error = printLine(out, csvHeader(options.raw)))
            return outputFailed(error);
    }

    std::int64_t frames = 0;
    session.reader().onBurst
        = [&](const BurstGate::Burst &burst, std::chrono::system_clock::time_point began) {
              if (!burst.status && !options.raw)
                  return;
              const std::string line
                  = recordLine(options.format, utcTimestamp(began), burst, options.raw);
              if (const int error = printLine(out, line)) {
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
        printLine(err, failure.what());
        return exitUsage;
    }
    const std::string calibration = "calibration " + std::to_string(byte);

    Session session(options, err);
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
              printLine(out, calibration + " confirmed after " + seconds + " s");
              loop.quit(exitOk);
          };
    const auto notConfirmed = [&](const std::string &why) {
        printLine(out, calibration + " not confirmed " + why);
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

// The ports present, as `relaymon --list-ports` prints them.
int ports(std::FILE *out, std::FILE *err)
{
    std::string text = portListText(listPorts());
    text.pop_back(); // printLine ends the last line
    if (const int error = printLine(out, text)) {
        printLine(
            err, std::string("relaymon-cli: cannot write the output: ") + std::strerror(error));
        return exitFailure;
    }
    return exitOk;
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
    case Command::ports:
        return ports(out, err);
    }
    return exitUsage;
}
