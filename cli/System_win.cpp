// SPDX-License-Identifier: MIT
// What the command line needs from Windows: the console's stop events, the time, and whether
// the port is still there.
#include "System.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace {

// Windows calls the console's handler on a thread of its own: Ctrl-C and Ctrl-Break, and the
// console window closing, a logoff or a shutdown. For the last three the process ends once
// the handler returns, so the handler waits until the program has closed the port.
struct ConsoleStop {
    std::function<void()> onStop;
    std::atomic<bool> ending { false };
    HANDLE done = nullptr;
};

std::atomic<ConsoleStop *> activeStop { nullptr };

BOOL WINAPI onConsoleEvent(DWORD event)
{
    ConsoleStop *stop = activeStop;
    if (!stop || stop->ending)
        return FALSE;
    stop->onStop();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(stop->done, 4000);
    return TRUE;
}

} // namespace

struct StopSignals::Waiter {
    ConsoleStop stop;
};

StopSignals::StopSignals(std::function<void()> onStop)
    : m_waiter(std::make_unique<Waiter>())
{
    ConsoleStop &stop = m_waiter->stop;
    stop.onStop = std::move(onStop);
    stop.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    activeStop = &stop;
    if (!stop.done || !SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        throw std::runtime_error("cannot watch the console's stop events");
}

StopSignals::~StopSignals()
{
    ConsoleStop &stop = m_waiter->stop;
    stop.ending = true;
    SetEvent(stop.done);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    activeStop = nullptr;
    CloseHandle(stop.done);
}

DevicePresence::DevicePresence(const std::string &path)
    : m_path(path)
{
}

bool DevicePresence::present() const
{
    // A port is a name in the device namespace: "\\.\COM5" is there while "COM5" is defined.
    const std::string prefix = "\\\\.\\";
    if (m_path.rfind(prefix, 0) == 0) {
        wchar_t target[512];
        const std::string name = m_path.substr(prefix.size());
        const std::wstring wide(name.begin(), name.end());
        return QueryDosDeviceW(wide.c_str(), target, 512) != 0;
    }
    return GetFileAttributesA(m_path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
