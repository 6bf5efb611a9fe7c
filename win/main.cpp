// SPDX-License-Identifier: MIT
// relaymon on Windows: registers and creates the main window, runs the message loop.
#include "ErrorBox.h"
#include "LostDevice.h"
#include "PortList.h"
#include "PortMenu.h"
#include "Recorder.h"
#include "StartOptions.h"
#include "TForm1.h"
#include "WideText.h"
#include "version.h"

#include <shellapi.h>

#include <cstdlib>
#include <exception>
#include <memory>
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
// (COM5)"); a pipe or a file gets the UTF-8 bytes.
void print(DWORD stream, const std::string &text)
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
    if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const std::wstring characters = wideText(text);
        WriteConsoleW(handle, characters.data(), DWORD(characters.size()), &written, nullptr);
    } else if (handle && handle != INVALID_HANDLE_VALUE) {
        WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr);
    }
    if (attached) {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        FreeConsole();
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show)
{
    const std::vector<std::string> arguments = commandLineArguments();
    if (arguments == std::vector<std::string> { "--version" }) {
        print(STD_OUTPUT_HANDLE, "relaymon " RELAYMON_VERSION "\n");
        return 0;
    }

    // A bad command line is answered before any window opens.
    const auto options = parseStartOptions(arguments);
    if (!options) {
        print(STD_ERROR_HANDLE, startUsage("relaymon"));
        return startUsageExitCode;
    }
    // Answered like --version, before any window opens.
    if (options->listPorts) {
        print(STD_OUTPUT_HANDLE, portListText(listPorts()));
        return 0;
    }

    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>(instance);
    } catch (const std::exception &failure) {
        showErrorBox(nullptr, L"Application Error", failure.what());
        return 1;
    }
    // The port chooser. The port: the one --port names, whatever RELAYMON_COM1 says; else
    // "Com1" where RELAYMON_COM1 names it; else the user's last choice.
    PortMenu portMenu(*Form1, options->port);
    // Recording to a file, from the same menu.
    Recorder recorder(*Form1);
    portMenu.setRecorder(recorder);
    // What the window does when its device goes away, and when it comes back.
    LostDevice lostDevice(*Form1);
    if (options->port)
        _putenv_s("RELAYMON_COM1", "");
    ShowWindow(Form1->handle(), show);
    UpdateWindow(Form1->handle());

    // The dialog keys of a normal window: Tab, Shift+Tab, the arrow keys among the check
    // boxes, Space on a button.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (Form1->handle() && IsDialogMessageW(Form1->handle(), &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}
