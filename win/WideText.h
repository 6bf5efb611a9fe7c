// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

// The window speaks the wide-character API; every text of the program is UTF-8.

// UTF-8 to UTF-16 and back.
std::wstring wideText(const std::string &utf8);
std::string utf8Text(const std::wstring &wide);

// A control's text, as UTF-8; and a UTF-8 text shown in a control.
std::string textOf(HWND control);
void setTextOf(HWND control, const std::string &utf8);
