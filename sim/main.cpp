// SPDX-License-Identifier: MIT
// relaysim: a simulated three-phase voltage-monitoring relay on a pseudo-terminal, for trying
// relaymon without the hardware and for testing it.
#include "ProcessStart.h"
#include "PtyDevice.h"
#include "RelayModel.h"
#include "SimScript.h"
#include "version.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int exitOk = 0;
constexpr int exitExpectFailed = 1;
constexpr int exitUsage = 2;

// The master reports nothing on an open, and its hang-up is reported at once on every poll for as
// long as nobody holds the device: the simulator learns of opens and closes from the device
// node itself (inotify). Where that cannot be watched, it looks this often instead.
constexpr int attachCheckMs = 50;
// The relay starts sending this long after a program opens the device, not in the same instant:
// no program can set its line up in the very instant of its open (the scheduler alone may hold
// it up for some milliseconds in between), as no real relay's first byte arrives then either.
// Nothing waits for the program's settings: a program that still echoes after this moment,
// having done real work between its open and its settings, is seen.
constexpr int settleMs = 20;

const char helpText[] = R"(Usage: relaysim [OPTION]...
A simulated three-phase voltage-monitoring relay on a pseudo-terminal, for relaymon.

The first line on standard output is "relaysim: device at /dev/pts/N": open that device as
the serial port (for relaymon: RELAYMON_COM1=/dev/pts/N). While a program has the device
open, the relay sends an 18-byte status frame every period; while none has, the model is
paused and nothing is sent. Every byte the program sends is a new calibration constant
(151 at start): relaysim prints "relaysim: calibration constant N" and sends N in byte 17
from the next frame on. The first frame goes out a period after a program opens the device,
and never within 20 ms of the open; nothing waits for the program to set its line up, and
what a program echoes back counts as well, as it would on the relay. relaysim also reports
when a program opens or closes the device.

Options:
  --period MS     one frame every MS milliseconds, 1 to 3600000 (default 500)
  --seed N        start the model from seed N (0 to 4294967295): the same seed gives the
                  same frames; by default a random seed, printed at start
  --link PATH     also make a symbolic link to the device at PATH, removed on exit; an
                  existing file at PATH is left alone and is an error
  --script FILE   play FILE (- for standard input) instead of the model, one command a line:
                    send HEX...  write these bytes in one write, e.g. send 01 02 FF
                    wait MS      pause for MS milliseconds
                    expect HEX   wait up to 1 s for this byte from the program; any other
                                 byte, or none, ends relaysim with status 1
                  A # starts a comment; blank lines are skipped. The whole script is
                  checked before the device is made. It starts 20 ms after a program
                  opens the device. At its end relaysim waits for the program to close
                  the device, at most the --linger time, and exits: bytes the program has
                  not read by then are lost with the device.
  --linger MS     with --script: the longest wait at the end, in milliseconds (default 1000)
  --hold          with --script: keep the device at the end until SIGINT or SIGTERM
  -h, --help      show this help and exit
      --version   show the version and exit

Exit status: 0 on SIGINT, SIGTERM or SIGHUP (unless ignored when relaysim started) and at
the end of a script, 1 when an expect fails, 2 on bad usage (an unknown option or value, a
bad script line, an existing --link PATH).
)";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool help = false;
    bool version = false;
    int periodMs = 500;
    std::optional<std::uint32_t> seed;
    std::string linkPath;
    std::optional<std::string> scriptPath;
    int lingerMs = 1000;
    bool hold = false;
};

void say(const std::string &line)
{
    std::fputs(("relaysim: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void complain(const std::string &line)
{
    std::fputs(("relaysim: " + line + "\n").c_str(), stderr);
}

unsigned long numberOf(
    const std::string &option, const std::string &text, unsigned long low, unsigned long high)
{
    const bool digits = !text.empty() && text.size() <= 10
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const unsigned long value = digits ? std::stoul(text) : 0;
    if (!digits || value < low || value > high)
        throw UsageError(option + " takes a number from " + std::to_string(low) + " to "
            + std::to_string(high) + ", not '" + text + "'");
    return value;
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    bool periodGiven = false;
    bool lingerGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::optional<std::string> inlineValue;
        const std::size_t equals = option.find('=');
        if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.erase(equals);
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw UsageError(option + " needs a value");
            return argv[++i];
        };
        if (option == "-h" || option == "--help") {
            options.help = true;
        } else if (option == "--version" && !inlineValue) {
            options.version = true;
        } else if (option == "--period") {
            options.periodMs = static_cast<int>(numberOf(option, value(), 1, 3600000));
            periodGiven = true;
        } else if (option == "--seed") {
            options.seed = static_cast<std::uint32_t>(numberOf(option, value(), 0, 4294967295ul));
        } else if (option == "--link") {
            options.linkPath = value();
            if (options.linkPath.empty())
                throw UsageError("--link needs a path");
        } else if (option == "--script") {
            options.scriptPath = value();
            if (options.scriptPath->empty())
                throw UsageError("--script needs a file, or - for standard input");
        } else if (option == "--linger") {
            options.lingerMs = static_cast<int>(numberOf(option, value(), 0, longestWaitMs));
            lingerGiven = true;
        } else if (option == "--hold" && !inlineValue) {
            options.hold = true;
        } else {
            throw UsageError("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    if (options.scriptPath && (periodGiven || options.seed))
        throw UsageError("--period and --seed drive the model, which a script replaces");
    if (!options.scriptPath && (options.hold || lingerGiven))
        throw UsageError("--hold and --linger need --script");
    return options;
}

std::vector<ScriptCommand> readScript(const std::string &path)
{
    if (path == "-")
        return parseScript(std::cin);
    std::ifstream file(path);
    if (!file)
        throw UsageError("cannot read the script " + path + ": " + std::strerror(errno));
    return parseScript(file);
}

// SIGINT, SIGTERM and SIGHUP end relaysim in order: the handler only wakes the main loop. One
// that was ignored when relaysim started (nohup, a background job) stays ignored.
int signalPipe[2] = { -1, -1 };

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &wake, 1);
    errno = saved;
}

void catchStopSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int stop : { SIGINT, SIGTERM, SIGHUP }) {
        if (!signalIgnored(stop))
            ::sigaction(stop, &action, nullptr);
    }
    // Standard output may be a pipe whose reader has gone; relaysim goes on without it.
    ::signal(SIGPIPE, SIG_IGN);
}

// The symbolic link made by --link; removed again on exit if it still points at the device.
class DeviceLink {
public:
    DeviceLink() = default;
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;
    ~DeviceLink()
    {
        if (m_path.empty())
            return;
        char target[4096];
        const ssize_t n = ::readlink(m_path.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == m_target)
            ::unlink(m_path.c_str());
    }

    void make(const std::string &target, const std::string &path)
    {
        // symlink() never replaces anything that is there, not even a dangling link.
        if (::symlink(target.c_str(), path.c_str()) != 0) {
            if (errno == EEXIST)
                throw UsageError(path + " already exists; relaysim does not replace it");
            throw UsageError("cannot make the link " + path + ": " + std::strerror(errno));
        }
        m_path = path;
        m_target = target;
    }

private:
    std::string m_path;
    std::string m_target;
};

// The simulator's side of the line: what the program sends, and whether a program holds the
// device open.
class Line {
public:
    enum class Wake { stop, deadline, input, openedOrClosed };

    // The device's line is left as the program sets it, and nothing waits for the program to
    // set it: a program that echoes what the relay sends is seen, the echo taken for
    // calibration constants, as the real relay would take it.
    explicit Line(const PtyDevice &device)
        : m_master(device.masterFd())
        , m_opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_opens >= 0
            && ::inotify_add_watch(m_opens, device.path().c_str(), IN_OPEN | IN_CLOSE) < 0) {
            ::close(m_opens);
            m_opens = -1;
        }
    }
    ~Line()
    {
        if (m_opens >= 0)
            ::close(m_opens);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    bool programAttached() const { return m_attached; }
    std::deque<std::uint8_t> &input() { return m_input; }

    // Waits until the deadline, new bytes from the program, a program opening or closing the
    // device, or a stop signal, whichever comes first.
    Wake waitUntil(Clock::time_point deadline)
    {
        for (;;) {
            const bool wasAttached = m_attached;
            const std::size_t had = m_input.size();
            look();
            if (m_attached != wasAttached)
                return Wake::openedOrClosed;
            if (m_input.size() > had)
                return Wake::input;
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return Wake::deadline;

            // Rounded up, so the wait never ends just short of the deadline and spins.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - now + std::chrono::microseconds(999));
            int timeout = static_cast<int>(std::min<long long>(left.count(), 60000));
            if (!m_attached && m_opens < 0)
                timeout = std::min(timeout, attachCheckMs);
            pollfd fds[3]
                = { { signalPipe[0], POLLIN, 0 }, { m_opens, POLLIN, 0 }, { m_master, POLLIN, 0 } };
            const int ready = ::poll(fds, m_attached ? 3 : 2, timeout);
            if (ready > 0 && (fds[0].revents & POLLIN))
                return Wake::stop;
            if (ready > 0 && (fds[1].revents & POLLIN))
                takeOpensAndCloses();
        }
    }

    enum class Sent { all, stopped, programGone };

    // Writes all bytes, waiting for room while the program is slow to read. A frame (dropWhenFull)
    // is dropped instead when the device's queue has no room, as on a line nobody reads. When
    // the program closes the device meanwhile, the rest is not written.
    Sent write(const std::uint8_t *bytes, std::size_t size, bool dropWhenFull)
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t r = ::write(m_master, bytes + done, size - done);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return Sent::programGone; // the device is gone; nothing left to write to
            if (dropWhenFull && done == 0)
                return Sent::all;
            pollfd fds[2] = { { signalPipe[0], POLLIN, 0 }, { m_master, POLLOUT, 0 } };
            if (::poll(fds, 2, 1000) > 0 && (fds[0].revents & POLLIN))
                return Sent::stopped;
            // A hang-up is reported at once and for as long as nobody holds the device: the
            // program has gone, and waiting for room would only spin.
            if (fds[1].revents & (POLLHUP | POLLERR)) {
                look();
                if (!m_attached)
                    return Sent::programGone;
            }
        }
        return Sent::all;
    }

private:
    // Takes what the program sent and notes whether it still holds the device. Never waits.
    void look()
    {
        pollfd master { m_master, POLLIN, 0 };
        if (::poll(&master, 1, 0) < 0)
            return;
        bool gone = master.revents & (POLLHUP | POLLERR);
        if (master.revents & POLLIN) {
            // Bytes sent just before a close can still be read; then the master reports EIO.
            std::uint8_t chunk[256];
            for (;;) {
                const ssize_t r = ::read(m_master, chunk, sizeof chunk);
                if (r > 0) {
                    m_input.insert(m_input.end(), chunk, chunk + r);
                } else if (r < 0 && errno == EINTR) {
                    continue;
                } else {
                    gone = gone || (r < 0 && errno == EIO);
                    break;
                }
            }
        }
        if (gone == m_attached) {
            m_attached = !gone;
            say(m_attached ? "program opened the device" : "program closed the device");
        }
    }

    // Empties the queue of opens and closes of the device node: each only says that look()
    // should see whether somebody holds the device now.
    void takeOpensAndCloses()
    {
        alignas(inotify_event) char events[4096];
        while (::read(m_opens, events, sizeof events) > 0) { }
    }

    int m_master;
    int m_opens; // opens and closes of the device node, or -1
    bool m_attached = false;
    std::deque<std::uint8_t> m_input;
};

int runModel(Line &line, const Options &options)
{
    const std::uint32_t seed = options.seed ? *options.seed : std::random_device {}();
    say("seed " + std::to_string(seed));
    RelayModel model(seed);
    const auto period = std::chrono::milliseconds(options.periodMs);
    Clock::time_point next = Clock::now() + period;

    for (;;) {
        // While nobody holds the device there is no frame to wait for; waitUntil still
        // returns when somebody opens it.
        const Clock::time_point deadline
            = line.programAttached() ? next : Clock::now() + std::chrono::hours(1);
        switch (line.waitUntil(deadline)) {
        case Line::Wake::stop:
            return exitOk;
        case Line::Wake::openedOrClosed:
            // The first frame goes out a whole period after the device is opened.
            next = Clock::now() + std::max(period, std::chrono::milliseconds(settleMs));
            break;
        case Line::Wake::input:
        case Line::Wake::deadline:
            break;
        }

        while (!line.input().empty()) {
            const std::uint8_t constant = line.input().front();
            line.input().pop_front();
            model.setCalibration(constant);
            say("calibration constant " + std::to_string(constant));
        }

        const Clock::time_point now = Clock::now();
        if (line.programAttached() && now >= next) {
            const SimFrame frame = model.nextFrame();
            if (line.write(frame.data(), frame.size(), true) == Line::Sent::stopped)
                return exitOk;
            next += period;
            if (next <= now)
                next = now + period; // fell behind (a stopped process): no catching up
        }
    }
}

std::string commandText(const ScriptCommand &command)
{
    return "script line " + std::to_string(command.line);
}

int runScript(Line &line, const std::vector<ScriptCommand> &script, const Options &options)
{
    while (!line.programAttached()) {
        if (line.waitUntil(Clock::now() + std::chrono::hours(1)) == Line::Wake::stop)
            return exitOk;
    }
    const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(settleMs);
    while (Clock::now() < settled) {
        if (line.waitUntil(settled) == Line::Wake::stop)
            return exitOk;
    }

    for (const ScriptCommand &command : script) {
        switch (command.kind) {
        case ScriptCommand::send:
            // A program that closes the device in the middle ends the send; the script goes on.
            if (line.write(command.bytes.data(), command.bytes.size(), false)
                == Line::Sent::stopped)
                return exitOk;
            break;
        case ScriptCommand::wait: {
            const Clock::time_point until
                = Clock::now() + std::chrono::milliseconds(command.milliseconds);
            while (Clock::now() < until) {
                if (line.waitUntil(until) == Line::Wake::stop)
                    return exitOk;
            }
            break;
        }
        case ScriptCommand::expect: {
            const Clock::time_point until
                = Clock::now() + std::chrono::milliseconds(expectTimeoutMs);
            while (line.input().empty() && Clock::now() < until) {
                if (line.waitUntil(until) == Line::Wake::stop)
                    return exitOk;
            }
            const std::string wanted = hexByte(command.bytes[0]);
            if (line.input().empty()) {
                complain(commandText(command) + ": expected " + wanted + ", got nothing within "
                    + std::to_string(expectTimeoutMs) + " ms");
                return exitExpectFailed;
            }
            const std::uint8_t got = line.input().front();
            line.input().pop_front();
            if (got != command.bytes[0]) {
                complain(commandText(command) + ": expected " + wanted + ", got " + hexByte(got));
                return exitExpectFailed;
            }
            break;
        }
        }
    }

    if (options.hold) {
        while (line.waitUntil(Clock::now() + std::chrono::hours(1)) != Line::Wake::stop) { }
        return exitOk;
    }
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(options.lingerMs);
    while (line.programAttached() && Clock::now() < until) {
        if (line.waitUntil(until) == Line::Wake::stop)
            break;
    }
    return exitOk;
}

int run(int argc, char **argv)
{
    Options options;
    std::vector<ScriptCommand> script;
    try {
        options = parseOptions(argc, argv);
        if (options.help) {
            std::fputs(helpText, stdout);
            return exitOk;
        }
        if (options.version) {
            std::puts("relaysim " RELAYMON_VERSION);
            return exitOk;
        }
        if (options.scriptPath)
            script = readScript(*options.scriptPath);
    } catch (const UsageError &e) {
        complain(std::string(e.what()) + " (see relaysim --help)");
        return exitUsage;
    } catch (const ScriptError &e) {
        complain("script line " + std::to_string(e.line()) + ": " + e.what());
        return exitUsage;
    }

    catchStopSignals();
    PtyDevice device;
    DeviceLink link;
    if (!options.linkPath.empty()) {
        try {
            link.make(device.path(), options.linkPath);
        } catch (const UsageError &e) {
            complain(e.what());
            return exitUsage;
        }
    }
    say("device at " + device.path());

    Line line(device);
    return options.scriptPath ? runScript(line, script, options) : runModel(line, options);
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything is opened: the device's master must never take the place of a closed
    // output, or what relaysim prints would reach the program as line data.
    if (!openStandardDescriptors()) {
        complain("cannot open /dev/null");
        return 1;
    }
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        complain(e.what());
        return 1;
    }
}
