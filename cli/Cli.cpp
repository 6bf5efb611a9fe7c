// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "BurstReader.h"
#include "Calibration.h"
#include "CliOptions.h"
#include "EventLoop.h"
#include "FrameRecord.h"
#include "LogReader.h"
#include "OutputFile.h"
#include "PortList.h"
#include "PortMessages.h"
#include "RecordFile.h"
#include "RecordSummary.h"
#include "RelayEvents.h"
#include "Report.h"
#include "System.h"
#include "Timestamp.h"
#include "UserLanguage.h"
#include "version.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

namespace {

// A row's time as the options ask: local time with its offset, or with --utc UTC.
std::string timestampOf(const CliOptions &options, std::chrono::system_clock::time_point when)
{
    return options.utc ? utcTimestamp(when) : localTimestamp(when);
}

// One run of a command on the port: the loop, the stop signals, the output, the bursts, and
// what happens when the device goes away: the run ends with status 1, or with --reconnect the
// device is waited for and the run goes on.
class Session {
public:
    Session(const CliOptions &options, std::FILE *out, std::FILE *err)
        : m_signals([this] { m_loop.post([this] { onStop(); }); })
        , m_out(out, m_signals)
        , m_err(err, m_signals)
        , m_reader(m_loop, options.port)
        , m_portName(options.port)
    {
        onDeviceLost = [this, reconnect = options.reconnect](int error) {
            const std::string device = "relaymon-cli: the device " + m_reader.devicePath();
            if (!reconnect) {
                complain(device + " has gone");
                m_loop.quit(exitFailure);
                return;
            }
            complain(device + " has gone (Error: " + std::to_string(error)
                + "); waiting for it to come back");
            m_reader.awaitReturn();
        };
        m_reader.onDeviceLost = [this](int error) {
            stopSilenceWatch();
            onDeviceLost(error);
        };
        m_reader.onDeviceBack = [this] {
            complain("relaymon-cli: the device " + m_reader.devicePath() + " is back");
            watchForSilence();
        };
    }

    EventLoop &loop() { return m_loop; }
    BurstReader &reader() { return m_reader; }
    LineOutput &out() { return m_out; }
    // A message on standard error; there is nobody to tell when that fails.
    void complain(const std::string &message) { m_err.write(message); }
    // The status a run ends with when its output could not take a line. A reader that has gone
    // (watch | head) wants no more: the run ends as after --count. So does a stop signal that
    // came while the output could take nothing. Any other failure to write is reported.
    int outputFailed(int error)
    {
        if (error == EPIPE || error == LineOutput::stopped)
            return exitOk;
        complain(std::string("relaymon-cli: cannot write the output: ") + std::strerror(error));
        return exitFailure;
    }

    // What a stop signal does; by default the run ends well.
    std::function<void()> onStop = [this] {
        m_loop.quit(exitOk);
    };
    // What a device that goes away does, with the code the system gave: by default the run
    // says so and ends with status 1, or with --reconnect the device is waited for.
    std::function<void(int error)> onDeviceLost;

    // On failure says why, naming the port and the cause, and returns false.
    bool open()
    {
        try {
            m_reader.open();
        } catch (const ECommError &failure) {
            complain(openFailureText(m_portName, m_reader.devicePath(), failure));
            return false;
        }
        watchForSilence();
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
    // A port that brings nothing at all is most often a relay that is not connected or not
    // powered, or another port than the relay's: said once a run, on standard error, when an
    // opening of the port has brought nothing for a few seconds. The output stays as it is.
    void watchForSilence()
    {
        if (m_silenceNoted)
            return;
        stopSilenceWatch();
        m_silenceTimer = m_loop.startTimer(silenceNoteAfter, [this, before = m_reader.arrivals()] {
            m_silenceTimer.reset();
            if (m_reader.arrivals() != before)
                return;
            m_silenceNoted = true;
            complain(silenceNoteText(m_portName, m_reader.devicePath()));
        });
    }
    void stopSilenceWatch()
    {
        if (m_silenceTimer)
            m_loop.stopTimer(*m_silenceTimer);
        m_silenceTimer.reset();
    }

    EventLoop m_loop;
    StopSignals m_signals;
    LineOutput m_out;
    LineOutput m_err;
    BurstReader m_reader;
    const std::string m_portName; // as the command line named it
    std::optional<EventLoop::TimerId> m_silenceTimer;
    bool m_silenceNoted = false;
};

int watch(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    Session session(options, out, err);
    if (!session.open())
        return exitFailure;
    EventLoop &loop = session.loop();
    if (options.format == Format::csv) {
        // The mark, once, ahead of the header: Excel then takes the file for UTF-8.
        const std::string mark = options.bom ? utf8ByteOrderMark : "";
        if (const int error = session.out().write(mark + csvHeader(options.raw)))
            return session.outputFailed(error);
    }

    std::int64_t frames = 0;
    session.reader().onBurst
        = [&](const BurstGate::Burst &burst, const BurstReader::BurstStart &began) {
              if (!isRecordRow(burst, options.raw))
                  return;
              const std::string timestamp = timestampOf(options, began.wallClock);
              const std::string line = recordLine(options.format, timestamp, burst, options.raw);
              if (const int error = session.out().write(line)) {
                  loop.quit(session.outputFailed(error));
                  return;
              }
              if (burst.status && options.count && ++frames >= *options.count)
                  loop.quit(exitOk);
          };
    if (options.seconds)
        loop.startTimer(*options.seconds, [&] { loop.quit(exitOk); });
    return session.run();
}

// What reading a log left out, and how many runs it held.
struct LogReading {
    LogSkipped skipped;
    int runs = 0;
};

// Reads a recorded log ("-": standard input) row by row, in one pass, handing each row to
// onRow, which returns false when it wants no more (its output has gone). On failure says
// why, naming the file and the line, and returns none. What was left out of the log is said
// once it has been read.
std::optional<LogReading> readLogFile(
    const std::string &path, std::FILE *err, const std::function<bool(const LogRow &row)> &onRow)
{
    const std::string name = path == "-" ? std::string("standard input") : path;
    std::ifstream file;
    if (path != "-") {
        file.open(std::filesystem::u8path(path), std::ios::binary);
        if (!file) {
            writeText(
                err, "relaymon-cli: cannot read " + path + ": " + std::strerror(errno) + '\n');
            return std::nullopt;
        }
    }
    std::istream &in = path == "-" ? std::cin : file;
    LogReading reading;
    try {
        LogReader reader(in);
        while (const LogRow *row = reader.next()) {
            if (!onRow(*row))
                break;
        }
        if (in.bad()) {
            writeText(err, "relaymon-cli: cannot read " + path + '\n');
            return std::nullopt;
        }
        reading.skipped = reader.skipped();
        reading.runs = reader.runs();
    } catch (const LogError &error) {
        writeText(err,
            "relaymon-cli: " + name + ':' + std::to_string(error.line()) + ": " + error.what()
                + '\n');
        return std::nullopt;
    }
    // Nothing is left out silently.
    const LogSkipped &skipped = reading.skipped;
    if (skipped.badLines == 1)
        writeText(err,
            "relaymon-cli: " + name + ':' + std::to_string(skipped.firstBadLine)
                + ": left out, not a row of the log: " + describe(skipped.firstProblem) + '\n');
    else if (skipped.badLines > 1)
        writeText(err,
            "relaymon-cli: " + name + ": " + std::to_string(skipped.badLines)
                + " lines could not be read and were left out; the first, line "
                + std::to_string(skipped.firstBadLine) + ": " + describe(skipped.firstProblem)
                + '\n');
    if (skipped.cutOffLine > 0)
        writeText(err,
            "relaymon-cli: " + name + ':' + std::to_string(skipped.cutOffLine)
                + ": the last line is cut off (no line end) and was left out: "
                + describe(skipped.cutOffProblem) + '\n');
    return reading;
}

// The end of a run that wrote text: a reader that has gone wanted no more.
int written(int error, std::FILE *err)
{
    if (error == 0 || error == EPIPE)
        return exitOk;
    writeText(
        err, std::string("relaymon-cli: cannot write the output: ") + std::strerror(error) + '\n');
    return exitFailure;
}

// The changes of the relay flags in a recorded log, with the times as the log has them, written
// as they are found: in blocks, so that a month's log never sits in memory. Nothing is written
// before the first row is read: a log that is refused gets no output at all.
int eventsFromLog(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    constexpr std::size_t block = 1 << 16;
    std::string text;
    bool begun = false;
    int error = 0;
    const auto begin = [&] {
        if (!begun && options.format == Format::csv)
            text += eventsCsvHeader() + '\n';
        begun = true;
    };
    TripDetector detector;
    PhaseReadings readings;
    int run = 0;
    const std::optional<LogReading> reading
        = readLogFile(*options.from, err, [&](const LogRow &row) {
              begin();
              if (!row.frame)
                  return true;
              // A new run's readings say nothing of the run before.
              if (row.run != run) {
                  readings.clear();
                  run = row.run;
              }
              readings.update(*row.frame);
              for (const FlagChange &change : detector.next(*row.frame))
                  text += eventLine(options.format, row.timestamp, change, *row.frame, readings)
                      + '\n';
              if (text.size() >= block) {
                  error = writeText(out, text);
                  text.clear();
              }
              return error == 0;
          });
    if (!reading)
        return exitFailure;
    begin();
    if (error == 0 && !text.empty())
        error = writeText(out, text);
    return written(error, err);
}

// The changes of the relay flags as the frames come from the port, a line each as it comes.
int events(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    if (options.from)
        return eventsFromLog(options, out, err);
    Session session(options, out, err);
    if (!session.open())
        return exitFailure;
    EventLoop &loop = session.loop();
    if (options.format == Format::csv) {
        if (const int error = session.out().write(eventsCsvHeader()))
            return session.outputFailed(error);
    }
    TripDetector detector;
    PhaseReadings readings;
    session.reader().onBurst
        = [&](const BurstGate::Burst &burst, const BurstReader::BurstStart &began) {
              if (!burst.status)
                  return;
              const LogFrame frame = logFrameOf(*burst.status);
              readings.update(frame);
              const std::string timestamp = timestampOf(options, began.wallClock);
              for (const FlagChange &change : detector.next(frame)) {
                  if (const int error = session.out().write(
                          eventLine(options.format, timestamp, change, frame, readings))) {
                      loop.quit(session.outputFailed(error));
                      return;
                  }
              }
          };
    if (options.seconds)
        loop.startTimer(*options.seconds, [&] { loop.quit(exitOk); });
    return session.run();
}

// Where the page of a log goes by default: beside it, its extension replaced by .html.
std::string reportPathFor(const std::string &log)
{
    const std::size_t slash = log.find_last_of("/\\");
    const std::size_t dot = log.rfind('.');
    const bool extension
        = dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return (extension ? log.substr(0, dot) : log) + ".html";
}

int report(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    const std::string path = options.output ? *options.output
        : options.log == "-"                ? "-"
                                            : reportPathFor(options.log);
    // Never in place of the log itself, however the two are spelt (standard input included):
    // the page goes through the output rule, to a file of its own renamed over the target.
    // Asked once before the log is read, which may take a while, and again as it is written.
    const std::optional<output::FileIdentity> input = options.log == "-"
        ? output::identityOf(output::Handle(0))
        : output::identityOf(options.log);
    const auto refused = [&](const std::string &why) {
        if (why == output::isTheInput) {
            writeText(err, "relaymon-cli: the report would overwrite the log " + path + '\n');
            return exitUsage;
        }
        writeText(err, "relaymon-cli: cannot write " + path + ": " + why + '\n');
        return exitFailure;
    };
    if (path != "-") {
        const std::optional<output::FileIdentity> target = output::identityOf(path);
        if (input && target && *input == *target)
            return refused(output::isTheInput);
        if (const std::string why = output::refusal(path); !why.empty())
            return refused(why);
    }

    // The log is read in one pass into what the page shows; the page, bounded in size
    // whatever the log's length, is made whole and written at once.
    RecordSummarizer summarizer;
    const std::optional<LogReading> reading = readLogFile(options.log, err, [&](const LogRow &row) {
        summarizer.add(row);
        return true;
    });
    if (!reading)
        return exitFailure;
    const std::size_t slash = options.log.find_last_of("/\\");
    ReportOptions page;
    page.logName = options.log == "-" ? "standard input"
        : slash == std::string::npos  ? options.log
                                      : options.log.substr(slash + 1);
    page.title = options.title;
    page.notes = options.notes;
    page.language = options.language ? *options.language : userLanguage();
    const std::string html = htmlReport(summarizer.finish(reading->skipped, reading->runs), page);
    if (path == "-")
        return written(writeText(out, html), err);
    if (const std::string why = output::writeWhole(path, html, input); !why.empty())
        return refused(why);
    if (!options.output)
        return written(writeText(out, path + '\n'), err);
    return exitOk;
}

// calibrate on an open port: learn the relay's constant from a frame, send the byte, wait
// until it has gone out, then look for the constant in a frame that began after that. Only
// such a frame is evidence: one that began earlier was on its way before the relay could have
// taken the byte, and a relay that ignores what it is sent goes on sending what it had.
class CalibrateRun {
public:
    CalibrateRun(Session &session, const CliOptions &options, std::uint8_t byte)
        : m_session(session)
        , m_loop(session.loop())
        , m_options(options)
        , m_byte(byte)
        , m_name("calibration " + std::to_string(byte))
    {
        BurstReader &reader = session.reader();
        reader.onBurst
            = [this](const BurstGate::Burst &burst, const BurstReader::BurstStart &start) {
                  if (burst.status)
                      frame(std::stoi(burst.status->calibration), start);
              };
        reader.onWriteDone = [this](int written) {
            writeDone(written);
        };
        session.onStop = [this] {
            finish(m_stage == Stage::learning ? m_name + " not sent: stopped"
                                              : m_name + " not confirmed before it was stopped",
                exitFailure);
        };
        session.onDeviceLost = [this](int) {
            deviceGone();
        };
        waitAtMost(m_options.timeout, [this] {
            finish(m_name + " not sent: no frame came within " + m_options.timeoutText + " s",
                exitFailure);
        });
    }

private:
    enum class Stage { learning, writing, confirming };

    void frame(int constant, const BurstReader::BurstStart &start)
    {
        switch (m_stage) {
        case Stage::learning:
            m_before = constant;
            send();
            return;
        case Stage::writing:
            return;
        case Stage::confirming:
            if (start.loopClock < m_wentOut)
                return;
            m_after = constant;
            if (constant != m_byte)
                return;
            if (m_before == constant) {
                const std::string value = std::to_string(constant);
                finish("the relay already had " + value + "; sent again, still " + value, exitOk);
                return;
            }
            const std::chrono::duration<double> after = EventLoop::Clock::now() - m_sent;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", after.count());
            finish(m_name + " confirmed after " + seconds + " s", exitOk);
            return;
        }
    }

    void send()
    {
        m_stage = Stage::writing;
        m_sent = EventLoop::Clock::now();
        m_session.reader().write(m_byte);
        // The port reports every write it was given, at the latest when its limit has passed;
        // this is only so that calibrate never waits for ever.
        waitAtMost(
            std::chrono::milliseconds(TComm::writeTimeoutMs) + std::chrono::seconds(5), [this] {
                finish(m_name + " not confirmed: the port did not report the write", exitFailure);
            });
    }

    void writeDone(int written)
    {
        if (m_stage != Stage::writing)
            return;
        // The port ends a write at once when the device has gone, saying whether the byte had
        // left it by then.
        if (m_gone) {
            finish(m_name + (written < 1 ? " not sent: " : " sent, not confirmed: ") + goneText(),
                exitFailure);
            return;
        }
        if (written < 1) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", TComm::writeTimeoutMs / 1000.0);
            finish(m_name + " not sent: the line did not take the byte within " + limit + " s",
                exitFailure);
            return;
        }
        m_stage = Stage::confirming;
        m_wentOut = EventLoop::Clock::now();
        waitAtMost(m_options.timeout, [this] {
            finish(m_name + " not confirmed within " + m_options.timeoutText + " s: "
                    + (m_after ? "the last frame carried " + std::to_string(*m_after)
                               : std::string("no frame came after the byte")),
                exitFailure);
        });
    }

    // The device went away. Whether the relay may have the new value is what the technician
    // needs to know: before the byte was handed to the port it certainly has not; once the
    // port has said the byte went out it may have; in between the port's report of the write,
    // which comes next, tells.
    void deviceGone()
    {
        m_gone = true;
        switch (m_stage) {
        case Stage::learning:
            finish(m_name + " not sent: " + goneText(), exitFailure);
            return;
        case Stage::writing:
            return;
        case Stage::confirming:
            finish(m_name + " sent, not confirmed: " + goneText(), exitFailure);
            return;
        }
    }

    std::string goneText() const
    {
        return "the device " + m_session.reader().devicePath() + " has gone";
    }

    // The one timer of the run, started anew at each stage.
    void waitAtMost(EventLoop::Clock::duration limit, EventLoop::Closure then)
    {
        if (m_timer)
            m_loop.stopTimer(*m_timer);
        m_timer = m_loop.startTimer(limit, std::move(then));
    }

    void finish(const std::string &line, int status)
    {
        m_session.out().write(line);
        m_loop.quit(status);
    }

    Session &m_session;
    EventLoop &m_loop;
    const CliOptions &m_options;
    const std::uint8_t m_byte;
    const std::string m_name;
    Stage m_stage = Stage::learning;
    bool m_gone = false; // the device went away
    std::optional<int> m_before; // what the frame before the byte carried
    std::optional<int> m_after; // what the last frame that began after it had gone out carried
    EventLoop::Clock::time_point m_sent; // when the byte was handed to the port
    EventLoop::Clock::time_point m_wentOut; // when the port said it had gone out
    std::optional<EventLoop::TimerId> m_timer;
};

int calibrate(const CliOptions &options, std::FILE *out, std::FILE *err)
{
    // A value that is not an integer, or that fits no byte (300 is a typo here, not 44), is
    // refused before the port is touched.
    std::uint8_t byte = 0;
    try {
        byte = calibrationByteInRange(options.value);
    } catch (const EConvertError &failure) {
        writeText(err, std::string(failure.what()) + '\n');
        return exitUsage;
    } catch (const ECalibrationRange &failure) {
        writeText(err, std::string("relaymon-cli: ") + failure.what() + '\n');
        return exitUsage;
    }

    Session session(options, out, err);
    if (!session.open())
        return exitFailure;
    CalibrateRun run(session, options, byte);
    return session.run();
}

// The ports present, as `relaymon --list-ports` prints them. A few lines, written at once: no
// port is open and nothing waits for a stop signal.
int ports(std::FILE *out, std::FILE *err)
{
    const int error = writeText(out, portListText(listPorts()));
    if (error == 0)
        return exitOk;
    if (error == EPIPE)
        return exitOk; // the reader had enough
    writeText(
        err, std::string("relaymon-cli: cannot write the output: ") + std::strerror(error) + '\n');
    return exitFailure;
}

} // namespace

int runCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err)
{
    CliOptions options;
    try {
        options = parseCommandLine(args);
    } catch (const UsageError &failure) {
        // One line: what was wrong, and where the usage is. The whole usage would push the
        // line that matters off the screen.
        writeText(
            err, std::string("relaymon-cli: ") + failure.what() + " (see relaymon-cli --help)\n");
        return exitUsage;
    }
    switch (options.command) {
    case Command::help:
        writeText(out, usageText());
        return exitOk;
    case Command::version:
        writeText(out, "relaymon-cli " RELAYMON_VERSION "\n");
        return exitOk;
    case Command::watch:
        return watch(options, out, err);
    case Command::calibrate:
        return calibrate(options, out, err);
    case Command::ports:
        return ports(out, err);
    case Command::events:
        return events(options, out, err);
    case Command::report:
        return report(options, out, err);
    }
    return exitUsage;
}
