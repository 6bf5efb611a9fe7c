// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// The application's own window, as the design's application object has one: titled with the
// application title, out of sight (it has no size), and the owner of the main window. Windows
// gives the taskbar button and the Alt+Tab entry to this window, not to the window it owns, so
// both read the application title while the main window's caption stays "Form1". Made at
// first use; it stays for as long as the thread that made it.
HWND applicationWindow(HINSTANCE instance);

// Start-up from the main window on: makes Form1 and what belongs to it, shows it as the
// launcher asks (`show`, as wWinMain was given it) and runs the message loop until the window
// closes. `port` is what --port named. Returns the exit code: 0, or 1 after a failure while
// the window was made, which a box titled "Application Error" shows until it is dismissed.
int runApplication(HINSTANCE instance, const std::optional<std::string> &port, int show);

// What a program with no console to write to says instead: the text in a box titled with the
// application title, with an error's icon unless another is given (MB_ICONINFORMATION).
void showMessageBox(const std::string &text, UINT icon = MB_ICONERROR);
