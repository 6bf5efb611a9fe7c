// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

// The rules themselves live with the window's design (FormDesign.h); these show them.

// The title of the running executable: the caption of every error box.
std::wstring applicationTitle();
// A modal box with the error icon and one OK button, the message with the full-stop rule.
// Timer ticks and the port's notifications go on being handled while it is open.
void showErrorBox(HWND owner, const std::wstring &title, const std::string &message);
