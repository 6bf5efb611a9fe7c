// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// The text colour of readings in edit boxes that the operator cannot change: the classic darker
// grey rather than the faint one Windows uses for disabled text; in a high-contrast theme, the
// theme's own colour for disabled text, which the user chose to read against its background.
COLORREF readingTextColour();

// Windows draws the text of a disabled edit box in the faint system grey whatever colour the
// window asks for. The readings are shown in disabled boxes, so while disabled this edit box
// paints its own text, in readingTextColour on the window colour. The box lets go of it
// itself when it is destroyed.
void keepLegibleWhenDisabled(HWND edit);
// Whether the edit box paints its text so (for the tests).
bool keptLegible(HWND edit);
