// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// The text colour of readings in edit boxes that the operator cannot change: the classic darker
// grey rather than the faint one Windows uses for disabled text.
constexpr COLORREF readingTextColour = RGB(0x6D, 0x6D, 0x6D);

// Windows draws the text of a disabled edit box in the faint system grey whatever colour the
// window asks for. The readings are shown in disabled boxes, so while disabled this edit box
// paints its own text, in readingTextColour on the window colour.
void keepLegibleWhenDisabled(HWND edit);
