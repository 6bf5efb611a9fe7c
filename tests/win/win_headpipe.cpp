// SPDX-License-Identifier: MIT
// `PROGRAM | head -n N` the Windows way: runs PROGRAM with its standard output into a Windows
// pipe, prints the first N lines it writes, then closes the pipe's reading end as a reader
// that has had enough does, and waits for PROGRAM to end. PROGRAM's standard error is this
// program's.
//
//   win_headpipe.exe N PROGRAM [ARG...]
//   exit status: PROGRAM's; 124 when it has not ended within a minute of the pipe's closing,
//   125 when it could not be started
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring quoted(const std::wstring &arg)
{
    return L"\"" + arg + L"\"";
}

HANDLE inheritable(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE
        || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
            DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

} // namespace

int wmain()
{
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) {
        std::fputs("usage: win_headpipe.exe N PROGRAM [ARG...]\n", stderr);
        return 125;
    }
    const int lines = _wtoi(argv[1]);
    std::wstring commandLine = quoted(argv[2]);
    for (int i = 3; i < argc; ++i)
        commandLine += L" " + quoted(argv[i]);

    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)
        || !SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        std::fputs("win_headpipe: cannot make a pipe\n", stderr);
        return 125;
    }
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
    startup.hStdOutput = writeEnd;
    startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
            &startup, &process)) {
        std::fprintf(
            stderr, "win_headpipe: cannot start the program (error %lu)\n", GetLastError());
        return 125;
    }
    CloseHandle(writeEnd);

    int seen = 0;
    char byte = 0;
    DWORD got = 0;
    while (seen < lines && ReadFile(readEnd, &byte, 1, &got, nullptr) && got == 1) {
        std::fputc(byte, stdout);
        if (byte == '\n')
            ++seen;
    }
    std::fflush(stdout);
    CloseHandle(readEnd);

    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        std::fputs("win_headpipe: the program did not end\n", stderr);
        TerminateProcess(process.hProcess, 124);
        return 124;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    return int(status);
}
