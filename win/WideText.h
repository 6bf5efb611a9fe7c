// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

// The window speaks the wide-character API; every text of the program is UTF-8.

// UTF-8 to UTF-16 and back.
std::wstring wideText(const std::string &utf8);
std::string utf8Text(const std::wstring &wide);

// A control's text, as UTF-8.
std::string textOf(HWND control);
// A UTF-8 text shown in a control. A control that shows it already is not touched: setting the
// same text again would still repaint the control and tell whoever listens of a change. What
// the control holds is the reference, so a text that something else changed meanwhile (the
// strip emptied by "clear") is shown again.
void showText(HWND control, const std::string &utf8);
