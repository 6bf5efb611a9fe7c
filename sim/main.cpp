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
#include <memory>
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
#include <termios.h>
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
// The relay starts sending once the program has turned the echo of its line off, never within
// settleMs of the open (no real relay's first byte arrives in the very instant of an open), and
// at the latest setUpLimitMs after it. No program can set its line up in the instant of its
// open, and on a busy machine the scheduler alone may hold it up for far longer than any fixed
// moment between the two: waiting for the settings themselves keeps that from being taken for
// an echo. A program that leaves the echo on is still seen, its echo taken for calibration
// constants, once the limit has passed.
constexpr int settleMs = 20;
constexpr int setUpLimitMs = 1000;
// How often the line's settings are looked at while the program sets them up.
constexpr int setUpCheckMs = 1;

const char helpText[] = R"(Usage: relaysim [OPTION]...
A simulated three-phase voltage-monitoring relay on a pseudo-terminal, for relaymon.

The first line on standard output is "relaysim: device at /dev/pts/N": open that device as
the serial port (for relaymon: RELAYMON_COM1=/dev/pts/N). While a program has the device
open, the relay sends an 18-byte status frame every period; while none has, the model is
paused and nothing is sent. Every byte the program sends is a new calibration constant
(151 at start): relaysim prints "relaysim: calibration constant N" and sends N in byte 17
from the next frame on. The first frame goes out a period after a program opens the device,
and not before the program has turned its line's echo off, for at most a second after the
open: a program that leaves the echo on has what it echoes back taken as well, as the relay
would take it. relaysim also reports when a program opens or closes the device.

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
                    unplug MS    take the device away for MS milliseconds, then plug it
                                 in again (see below); the script goes on once a program
                                 has opened the device again
                  A # starts a comment; blank lines are skipped. The whole script is
                  checked before the device is made. It starts once a program has opened
                  the device and turned its line's echo off: never within 20 ms of the
                  open, at the latest a second after it. At its end relaysim waits for
                  the program to close the device, at most the --linger time, and exits:
                  bytes the program has not read by then are lost with the device.
  --linger MS     with --script: the longest wait at the end, in milliseconds (default 1000)
  --hold          with --script: keep the device at the end until SIGINT or SIGTERM
  -h, --help      show this help and exit
      --version   show the version and exit

Unplugging: the script's unplug, and SIGUSR1 (the first pulls the device out, the next plugs it
back in), play a USB adapter pulled out and plugged in again. relaysim closes the pseudo-
terminal: the program's line hangs up and the device node goes, and the --link is removed, as
udev removes an adapter's. Plugged in again, the device is a new pseudo-terminal, linked at the
same --link PATH; relaysim prints "relaysim: device unplugged", then "relaysim: device at
/dev/pts/M" again. Frames resume a period after a program opens it; what was sent to the
device while it was out is lost.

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

// SIGINT, SIGTERM and SIGHUP end relaysim in order, and SIGUSR1 pulls the device out or plugs
// it back in: the handlers only wake the main loop, through a pipe that says which. A stop
// signal that was ignored when relaysim started (nohup, a background job) stays ignored.
int signalPipe[2] = { -1, -1 };
constexpr char stopByte = 's';
constexpr char toggleByte = 'u';

extern "C" void onSignal(int signal)
{
    const int saved = errno;
    const char wake = signal == SIGUSR1 ? toggleByte : stopByte;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &wake, 1);
    errno = saved;
}

void catchSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int stop : { SIGINT, SIGTERM, SIGHUP }) {
        if (!signalIgnored(stop))
            ::sigaction(stop, &action, nullptr);
    }
    ::sigaction(SIGUSR1, &action, nullptr);
    // Standard output may be a pipe whose reader has gone; relaysim goes on without it.
    ::signal(SIGPIPE, SIG_IGN);
}

// What the signals asked for so far: a stop stays asked for; each SIGUSR1 is one pull or push
// of the plug, taken one at a time.
bool stopAsked = false;
int togglesAsked = 0;

// Takes what the handlers wrote into the pipe.
void takeSignals()
{
    char bytes[64];
    ssize_t n = 0;
    while ((n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == toggleByte)
                ++togglesAsked;
            else
                stopAsked = true;
        }
    }
}

// True once a stop was asked for, or a pull or push of the plug waits, reading the pipe first
// when it is readable.
bool signalled(const pollfd &pipe)
{
    if (pipe.revents & POLLIN)
        takeSignals();
    return stopAsked || togglesAsked > 0;
}

// The symbolic link made by --link; removed again on exit if it still points at the device.
class DeviceLink {
public:
    DeviceLink() = default;
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;
    ~DeviceLink() { remove(); }

    // Removes the link if it still points at the device.
    void remove()
    {
        if (m_path.empty())
            return;
        char target[4096];
        const ssize_t n = ::readlink(m_path.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == m_target)
            ::unlink(m_path.c_str());
        m_path.clear();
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
    enum class Wake { stop, toggle, deadline, input, openedOrClosed };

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
    // Whether the program has turned the echo of its line off: the master sees the settings
    // the program gave the device's end.
    bool echoOff() const
    {
        termios settings {};
        return ::tcgetattr(m_master, &settings) == 0 && !(settings.c_lflag & ECHO);
    }
    std::deque<std::uint8_t> &input() { return m_input; }

    // Waits until the deadline, new bytes from the program, a program opening or closing the
    // device, or a signal, whichever comes first.
    Wake waitUntil(Clock::time_point deadline)
    {
        for (;;) {
            if (stopAsked)
                return Wake::stop;
            if (togglesAsked > 0)
                return Wake::toggle;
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
            if (ready > 0 && signalled(fds[0]))
                continue;
            if (ready > 0 && (fds[1].revents & POLLIN))
                takeOpensAndCloses();
        }
    }

    enum class Sent { all, stopped, pulled, programGone };

    // Writes all bytes, waiting for room while the program is slow to read. A frame (dropWhenFull)
    // is dropped instead when the device's queue has no room, as on a line nobody reads. When
    // the program closes the device meanwhile, the rest is not written; nor when a signal
    // comes (stopped, or pulled for SIGUSR1).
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
            if (::poll(fds, 2, 1000) > 0 && signalled(fds[0]))
                return stopAsked ? Sent::stopped : Sent::pulled;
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

// The device as a program sees it: the pseudo-terminal, the --link to it and the line. It can
// be pulled out, as a USB adapter is: the pseudo-terminal is closed, so the program's line hangs
// up and the device node goes, and the link is removed, as udev removes an adapter's. Plugged in
// again it is a new pseudo-terminal, linked at the same path.
class Device {
public:
    explicit Device(std::string linkPath)
        : m_linkPath(std::move(linkPath))
    {
    }

    bool plugged() const { return m_line != nullptr; }
    // While plugged in.
    Line &line() { return *m_line; }
    bool programAttached() const { return m_line && m_line->programAttached(); }

    // Throws UsageError when the link cannot be made the first time; later the device goes on
    // without it, and says so.
    void plugIn()
    {
        m_pty = std::make_unique<PtyDevice>();
        if (!m_linkPath.empty()) {
            try {
                m_link.make(m_pty->path(), m_linkPath);
            } catch (const UsageError &e) {
                if (m_pluggedBefore)
                    complain(e.what());
                else
                    throw;
            }
        }
        say("device at " + m_pty->path());
        m_line = std::make_unique<Line>(*m_pty);
        m_pluggedBefore = true;
    }

    void unplug()
    {
        m_line.reset();
        m_pty.reset();
        m_link.remove();
        say("device unplugged");
    }

    // For SIGUSR1: out when in, in when out.
    void toggle()
    {
        if (plugged())
            unplug();
        else
            plugIn();
    }

private:
    std::string m_linkPath;
    bool m_pluggedBefore = false;
    std::unique_ptr<PtyDevice> m_pty;
    DeviceLink m_link;
    std::unique_ptr<Line> m_line;
};

// Waits until the deadline or a signal while the device is pulled out.
Line::Wake waitUnplugged(Clock::time_point deadline)
{
    for (;;) {
        if (stopAsked)
            return Line::Wake::stop;
        if (togglesAsked > 0)
            return Line::Wake::toggle;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Line::Wake::deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - now + std::chrono::microseconds(999));
        pollfd pipe { signalPipe[0], POLLIN, 0 };
        if (::poll(&pipe, 1, static_cast<int>(std::min<long long>(left.count(), 60000))) > 0)
            signalled(pipe);
    }
}

// Waits on the device as it is, plugged in or not; a SIGUSR1 pulls it out or plugs it in and
// counts as a program closing or opening it.
Line::Wake waitUntil(Device &device, Clock::time_point deadline)
{
    const Line::Wake wake
        = device.plugged() ? device.line().waitUntil(deadline) : waitUnplugged(deadline);
    if (wake != Line::Wake::toggle)
        return wake;
    --togglesAsked;
    device.toggle();
    return Line::Wake::openedOrClosed;
}

int runModel(Device &device, const Options &options)
{
    const std::uint32_t seed = options.seed ? *options.seed : std::random_device {}();
    say("seed " + std::to_string(seed));
    RelayModel model(seed);
    const auto period = std::chrono::milliseconds(options.periodMs);
    Clock::time_point next = Clock::now() + period;
    Clock::time_point setUpBy = Clock::now(); // of the program that opened the device last

    for (;;) {
        // While nobody holds the device there is no frame to wait for; the wait still ends
        // when somebody opens it.
        Clock::time_point deadline = Clock::now() + std::chrono::hours(1);
        if (device.programAttached()) {
            deadline = next;
            // A frame that is due waits while the program sets its line up.
            if (next <= Clock::now() && !device.line().echoOff())
                deadline
                    = std::min(setUpBy, Clock::now() + std::chrono::milliseconds(setUpCheckMs));
        }
        switch (waitUntil(device, deadline)) {
        case Line::Wake::stop:
            return exitOk;
        case Line::Wake::openedOrClosed:
            // The first frame goes out a whole period after the device is opened, and not
            // before the program has set its line up.
            next = Clock::now() + std::max(period, std::chrono::milliseconds(settleMs));
            setUpBy = Clock::now() + std::chrono::milliseconds(setUpLimitMs);
            break;
        case Line::Wake::toggle:
        case Line::Wake::input:
        case Line::Wake::deadline:
            break;
        }
        if (!device.plugged())
            continue;

        Line &line = device.line();
        while (!line.input().empty()) {
            const std::uint8_t constant = line.input().front();
            line.input().pop_front();
            model.setCalibration(constant);
            say("calibration constant " + std::to_string(constant));
        }

        const Clock::time_point now = Clock::now();
        if (line.programAttached() && now >= next && (now >= setUpBy || line.echoOff())) {
            const SimFrame frame = model.nextFrame();
            const Line::Sent sent = line.write(frame.data(), frame.size(), true);
            if (sent == Line::Sent::stopped)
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

// Waits until a program has the device open and has set its line up (see settleMs); false when
// a stop signal came first.
bool waitForProgram(Device &device)
{
    while (!device.programAttached()) {
        if (waitUntil(device, Clock::now() + std::chrono::hours(1)) == Line::Wake::stop)
            return false;
    }
    const Clock::time_point opened = Clock::now();
    const Clock::time_point settled = opened + std::chrono::milliseconds(settleMs);
    const Clock::time_point latest = opened + std::chrono::milliseconds(setUpLimitMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool setUp = device.plugged() && device.line().echoOff();
        if (now >= latest || (now >= settled && setUp))
            return true;
        const Clock::time_point until = now < settled
            ? settled
            : std::min(latest, now + std::chrono::milliseconds(setUpCheckMs));
        if (waitUntil(device, until) == Line::Wake::stop)
            return false;
    }
}

// Waits until the time has passed; false when a stop signal came first.
bool pause(Device &device, Clock::time_point until)
{
    while (Clock::now() < until) {
        if (waitUntil(device, until) == Line::Wake::stop)
            return false;
    }
    return true;
}

int runScript(Device &device, const std::vector<ScriptCommand> &script, const Options &options)
{
    if (!waitForProgram(device))
        return exitOk;

    std::deque<std::uint8_t> none; // what a pulled-out device receives
    for (const ScriptCommand &command : script) {
        switch (command.kind) {
        case ScriptCommand::send: {
            // A program that closes the device in the middle ends the send; the script goes on.
            // A pulled-out device sends nothing.
            if (!device.plugged())
                break;
            const Line::Sent sent
                = device.line().write(command.bytes.data(), command.bytes.size(), false);
            if (sent == Line::Sent::stopped)
                return exitOk;
            if (sent == Line::Sent::pulled) {
                --togglesAsked;
                device.toggle();
            }
            break;
        }
        case ScriptCommand::wait:
            if (!pause(device, Clock::now() + std::chrono::milliseconds(command.milliseconds)))
                return exitOk;
            break;
        case ScriptCommand::expect: {
            const Clock::time_point until
                = Clock::now() + std::chrono::milliseconds(expectTimeoutMs);
            const auto input = [&]() -> std::deque<std::uint8_t> & {
                return device.plugged() ? device.line().input() : none;
            };
            while (input().empty() && Clock::now() < until) {
                if (waitUntil(device, until) == Line::Wake::stop)
                    return exitOk;
            }
            const std::string wanted = hexByte(command.bytes[0]);
            if (input().empty()) {
                complain(commandText(command) + ": expected " + wanted + ", got nothing within "
                    + std::to_string(expectTimeoutMs) + " ms");
                return exitExpectFailed;
            }
            const std::uint8_t got = input().front();
            input().pop_front();
            if (got != command.bytes[0]) {
                complain(commandText(command) + ": expected " + wanted + ", got " + hexByte(got));
                return exitExpectFailed;
            }
            break;
        }
        case ScriptCommand::unplug:
            // Out for the time given (a SIGUSR1 meanwhile plugs it in early), then in again;
            // the script goes on once a program has the device open again.
            if (device.plugged())
                device.unplug();
            if (!pause(device, Clock::now() + std::chrono::milliseconds(command.milliseconds)))
                return exitOk;
            if (!device.plugged())
                device.plugIn();
            if (!waitForProgram(device))
                return exitOk;
            break;
        }
    }

    if (options.hold) {
        while (waitUntil(device, Clock::now() + std::chrono::hours(1)) != Line::Wake::stop) { }
        return exitOk;
    }
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(options.lingerMs);
    while (device.programAttached() && Clock::now() < until) {
        if (waitUntil(device, until) == Line::Wake::stop)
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

    catchSignals();
    Device device(options.linkPath);
    try {
        device.plugIn();
    } catch (const UsageError &e) {
        complain(e.what());
        return exitUsage;
    }
    return options.scriptPath ? runScript(device, script, options) : runModel(device, options);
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
