// SPDX-License-Identifier: MIT
// relaymon on Windows: reads the command line, then starts the window and its message loop.
#include "Application.h"
#include "PortList.h"
#include "StartOptions.h"
#include "WideText.h"
#include "version.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> commandLineArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv && i < count; ++i)
        arguments.push_back(utf8Text(argv[i]));
    LocalFree(argv);
    return arguments;
}

// A windowed program has no console of its own: the text goes to the standard output or error
// (stream) it was given, else to the console of the program that started it. A console is
// given characters, whatever its code page (a port's name may be "Последовательный порт USB
// (COM5)"); a pipe or a file gets the UTF-8 bytes. False when there was nowhere to write: a
// program started from Explorer or a shortcut has neither.
bool print(DWORD stream, const std::string &text)
{
    HANDLE handle = GetStdHandle(stream);
    bool attached = false;
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        attached = AttachConsole(ATTACH_PARENT_PROCESS);
        if (attached)
            handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    DWORD mode = 0;
    DWORD written = 0;
    bool done = false;
    if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const std::wstring characters = wideText(text);
        done
            = WriteConsoleW(handle, characters.data(), DWORD(characters.size()), &written, nullptr);
    } else if (handle && handle != INVALID_HANDLE_VALUE) {
        done = WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr);
    }
    if (attached) {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        FreeConsole();
    }
    return done;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show)
{
    // A bad command line, --help, --version and --list-ports are answered before any window
    // opens.
    std::string problem;
    const auto options = parseStartOptions(commandLineArguments(), problem);
    if (!options) {
        // Started from a shortcut with a mistyped option, the program has no console, and
        // nowhere to type --help either: the box shows what was wrong and the usage under it.
        if (!print(STD_ERROR_HANDLE, startUsageError("relaymon", problem)))
            showMessageBox(problem + "\n\n" + startUsage("relaymon"));
        return startUsageExitCode;
    }
    if (options->help) {
        // Asked for from a shortcut or the Run box (Win+R), where there is no console, the
        // usage shows in a box rather than nowhere.
        if (!print(STD_OUTPUT_HANDLE, startUsage("relaymon")))
            showMessageBox(startUsage("relaymon"), MB_ICONINFORMATION);
        return 0;
    }
    if (options->version) {
        print(STD_OUTPUT_HANDLE, "relaymon " RELAYMON_VERSION "\n");
        return 0;
    }
    if (options->listPorts) {
        print(STD_OUTPUT_HANDLE, portListText(listPorts()));
        return 0;
    }

    return runApplication(instance, options->port, show);
}
