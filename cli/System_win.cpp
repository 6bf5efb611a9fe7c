// SPDX-License-Identifier: MIT
// What the command line needs from Windows: the console's stop events, and output that a stop
// is never held up by.
#include "System.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <io.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stdlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// A write to the output that has waited this long once a stop has come is given up: a pipe
// nobody reads takes nothing, and its WriteFile would wait for ever.
constexpr auto stalledAfter = std::chrono::milliseconds(100);
// How often a handler looks for such a write.
constexpr DWORD stallLookMs = 10;
// The most a handler for the console closing, a logoff or a shutdown waits for the port to be
// closed: Windows ends the process some seconds after it called the handler.
constexpr DWORD endingWaitMs = 4000;

// Windows calls the console's handler on a thread of its own: Ctrl-C and Ctrl-Break, and the
// console window closing, a logoff or a shutdown. The handler stays until the program has
// closed the port, cancelling any write that holds it up meanwhile; for the last three the
// process ends once the handler returns, and Windows gives it only a few seconds anyway.
struct ConsoleStop {
    std::function<void()> onStop;
    HANDLE done = nullptr;
    // Handlers at work: the destructor waits for them before it frees what they use.
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    // The output's writes, which a handler cancels when they stall after a stop.
    std::mutex writeMutex;
    DWORD writer = 0; // the thread in a write to the output, 0 when none
    Clock::time_point writeBegan;
    std::optional<Clock::time_point> stopped; // when the first stop came
};

// The program's stop events; a handler that finds none leaves the event to Windows.
std::mutex activeMutex;
ConsoleStop *activeStop = nullptr;

// Until the program is done (the port closed), or for at most limitMs: a write to the output
// that has waited stalledAfter since it began and since the stop is cancelled, as a write
// waiting for room gives up on Linux. The cancelled write fails with ERROR_OPERATION_ABORTED.
void cancelStalledWrites(ConsoleStop &stop, DWORD limitMs)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (WaitForSingleObject(stop.done, stallLookMs) == WAIT_TIMEOUT) {
        const Clock::time_point now = Clock::now();
        if (limitMs != INFINITE && now >= end)
            return;
        // Held while cancelling, so that the writer cannot finish this write and begin
        // something else that the cancel would hit.
        std::lock_guard<std::mutex> lock(stop.writeMutex);
        if (stop.writer == 0 || now - std::max(stop.writeBegan, *stop.stopped) < stalledAfter)
            continue;
        if (const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, stop.writer)) {
            CancelSynchronousIo(thread);
            CloseHandle(thread);
        }
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    ConsoleStop *stop = nullptr;
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        stop = activeStop;
        if (!stop)
            return FALSE;
        std::lock_guard<std::mutex> stopLock(stop->mutex);
        ++stop->running;
    }
    {
        std::lock_guard<std::mutex> lock(stop->writeMutex);
        if (!stop->stopped)
            stop->stopped = Clock::now();
    }
    stop->onStop();
    // The program ends its run now; a write that holds it up is cancelled until it is done.
    const bool ending
        = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    cancelStalledWrites(*stop, ending ? endingWaitMs : INFINITE);
    std::lock_guard<std::mutex> lock(stop->mutex);
    --stop->running;
    stop->idle.notify_all();
    return TRUE;
}

// While it lives, this thread is writing to the output, and a handler may cancel the write.
class OutputWrite {
public:
    explicit OutputWrite(ConsoleStop &stop)
        : m_stop(stop)
    {
        std::lock_guard<std::mutex> lock(m_stop.writeMutex);
        m_stop.writer = GetCurrentThreadId();
        m_stop.writeBegan = Clock::now();
    }
    ~OutputWrite()
    {
        std::lock_guard<std::mutex> lock(m_stop.writeMutex);
        m_stop.writer = 0;
    }
    OutputWrite(const OutputWrite &) = delete;
    OutputWrite &operator=(const OutputWrite &) = delete;

private:
    ConsoleStop &m_stop;
};

// Writes text to a console as characters; false when the handle is no console. error is what
// WriteConsoleW failed with, or 0.
bool writeConsole(HANDLE handle, const std::string &text, DWORD &error)
{
    error = 0;
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return false;
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring characters(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), characters.data(), length);
    DWORD written = 0;
    if (!WriteConsoleW(handle, characters.data(), DWORD(characters.size()), &written, nullptr))
        error = GetLastError();
    return true;
}

} // namespace

int writeText(std::FILE *file, const std::string &text)
{
    std::fflush(file);
    DWORD consoleError = 0;
    if (writeConsole(HANDLE(_get_osfhandle(_fileno(file))), text, consoleError))
        return 0;
    errno = 0;
    _doserrno = 0;
    if (std::fputs(text.c_str(), file) >= 0 && std::fflush(file) == 0)
        return 0;
    // A pipe whose reader has gone, as LineOutput tells it.
    const unsigned long system = _doserrno;
    if (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE)
        return EPIPE;
    return errno != 0 ? errno : EIO;
}

std::vector<std::string> commandLineArguments(int, char **)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv && i < count; ++i) {
        const int wide = int(std::wcslen(argv[i]));
        const int length
            = WideCharToMultiByte(CP_UTF8, 0, argv[i], wide, nullptr, 0, nullptr, nullptr);
        std::string argument(std::size_t(length > 0 ? length : 0), '\0');
        if (length > 0)
            WideCharToMultiByte(
                CP_UTF8, 0, argv[i], wide, argument.data(), length, nullptr, nullptr);
        arguments.push_back(argument);
    }
    LocalFree(argv);
    return arguments;
}

struct StopSignals::Waiter {
    ConsoleStop stop;
};

StopSignals::StopSignals(std::function<void()> onStop)
    : m_waiter(std::make_unique<Waiter>())
{
    ConsoleStop &stop = m_waiter->stop;
    stop.onStop = std::move(onStop);
    stop.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        activeStop = &stop;
    }
    if (!stop.done || !SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        throw std::runtime_error("cannot watch the console's stop events");
}

StopSignals::~StopSignals()
{
    ConsoleStop &stop = m_waiter->stop;
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        activeStop = nullptr;
    }
    // No handler starts on this any more; one that has begun is let finish. The port is
    // closed by now, so one waiting for that is let go at once.
    SetEvent(stop.done);
    {
        std::unique_lock<std::mutex> lock(stop.mutex);
        stop.idle.wait(lock, [&stop] { return stop.running == 0; });
    }
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    CloseHandle(stop.done);
}

LineOutput::LineOutput(std::FILE *file, const StopSignals &stop)
    : m_file(file)
    , m_stop(stop)
{
    m_regularFile = GetFileType(HANDLE(_get_osfhandle(_fileno(file)))) == FILE_TYPE_DISK;
}

int LineOutput::write(const std::string &line)
{
    ConsoleStop &stop = m_stop.m_waiter->stop;
    // A console gets characters, whatever its code page (the header's "Перекос- А"). One held
    // still (a selection being made in it) holds the write up as a full pipe does.
    const int fd = _fileno(m_file);
    const std::string text = line + '\n';
    DWORD consoleError = 0;
    bool console = false;
    {
        const OutputWrite writing(stop);
        console = writeConsole(HANDLE(_get_osfhandle(fd)), text, consoleError);
    }
    if (console)
        return consoleError == ERROR_OPERATION_ABORTED ? stopped : 0;
    // Else straight to the descriptor, past the FILE's buffer; its text mode still ends the line
    // with CR LF.
    const long long lineStart = m_regularFile ? _lseeki64(fd, 0, SEEK_CUR) : -1;
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        _doserrno = 0;
        int written = 0;
        {
            const OutputWrite writing(stop);
            written = _write(fd, text.data() + done, unsigned(text.size() - done));
        }
        if (written > 0) {
            done += std::size_t(written);
            continue;
        }
        // A pipe whose reader has gone: WriteFile says ERROR_NO_DATA (the pipe is being
        // closed) or ERROR_BROKEN_PIPE, and the C library makes the first EINVAL. A write
        // that a stop cancelled says ERROR_OPERATION_ABORTED.
        const unsigned long system = _doserrno;
        if (system == ERROR_OPERATION_ABORTED)
            error = stopped;
        else if (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE)
            error = EPIPE;
        else
            error = written < 0 && errno != 0 ? errno : EIO;
        break;
    }
    // A line cut short in a file is taken back, so that the file ends with a whole line.
    if (error != 0 && done > 0 && lineStart >= 0)
        _chsize_s(fd, lineStart);
    return error;
}
