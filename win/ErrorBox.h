// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

// The rules themselves live with the window's design (FormDesign.h); these show them.

// Sent to the window that owned a box, a dialog or a menu once it has closed, whether the
// operator closed it or the program did: the window settles its focus (never on a button that
// sends) before it takes the keyboard back.
constexpr UINT WM_FOCUS_RETURNED = WM_APP + 3;

// The title of the running executable: the caption of every error box.
std::wstring applicationTitle();
// A modal box with the error icon and one OK button, the message with the full-stop rule.
// Timer ticks and the port's notifications go on being handled while it is open. While it is
// up, *shown (when given) is the box's window, which closeErrorBox closes as its OK would;
// nullptr again once it has returned. The owner is then sent WM_FOCUS_RETURNED.
void showErrorBox(
    HWND owner, const std::wstring &title, const std::string &message, HWND *shown = nullptr);
void closeErrorBox(HWND box);
