// SPDX-License-Identifier: MIT
// What the command line needs from Windows: the console's stop events and the time.
#include "System.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <io.h>
#include <mutex>
#include <stdexcept>
#include <stdlib.h>

namespace {

// Windows calls the console's handler on a thread of its own: Ctrl-C and Ctrl-Break, and the
// console window closing, a logoff or a shutdown. For the last three the process ends once
// the handler returns, so the handler waits until the program has closed the port.
struct ConsoleStop {
    std::function<void()> onStop;
    HANDLE done = nullptr;
    // Handlers at work: the destructor waits for them before it frees what they use.
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// The program's stop events; a handler that finds none leaves the event to Windows.
std::mutex activeMutex;
ConsoleStop *activeStop = nullptr;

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
    stop->onStop();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(stop->done, 4000);
    std::lock_guard<std::mutex> lock(stop->mutex);
    --stop->running;
    stop->idle.notify_all();
    return TRUE;
}

// Writes text to a console as characters; false when the handle is no console.
bool writeConsole(HANDLE handle, const std::string &text)
{
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return false;
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring characters(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), characters.data(), length);
    DWORD written = 0;
    WriteConsoleW(handle, characters.data(), DWORD(characters.size()), &written, nullptr);
    return true;
}

} // namespace

int writeText(std::FILE *file, const std::string &text)
{
    std::fflush(file);
    if (writeConsole(HANDLE(_get_osfhandle(_fileno(file))), text))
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
    // A console gets characters, whatever its code page (the header's "Перекос- А").
    const int fd = _fileno(m_file);
    const std::string text = line + '\n';
    if (writeConsole(HANDLE(_get_osfhandle(fd)), text))
        return 0;
    // Else straight to the descriptor, past the FILE's buffer; its text mode still ends the line
    // with CR LF.
    const long long lineStart = m_regularFile ? _lseeki64(fd, 0, SEEK_CUR) : -1;
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        _doserrno = 0;
        const int written = _write(fd, text.data() + done, unsigned(text.size() - done));
        if (written > 0) {
            done += std::size_t(written);
            continue;
        }
        // A pipe whose reader has gone: WriteFile says ERROR_NO_DATA (the pipe is being
        // closed) or ERROR_BROKEN_PIPE, and the C library makes the first EINVAL.
        const unsigned long system = _doserrno;
        if (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE)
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
