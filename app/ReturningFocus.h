// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// The focus that comes back to the window without the operator moving it there never stays on
// a button that sends (the rule is focusOnReturn, FormDesign.h): a Space or Enter meant for a
// box that has just closed by itself must not send the calibration byte again.

// Settles the focus of window (the window's focus widget, whether the window is active yet or
// not): one on a button that sends goes to "open" or "close". Called whenever a box, a dialog
// or a menu of the window has closed, before the window takes the keyboard back.
void settleReturningFocus(QWidget *window);

// Watches the buttons of window that send: a focus that reaches one of them because the window
// was activated again, or a popup closed, or anything but the operator's Tab, click or shortcut,
// is settled at once. This catches what a window manager does after a box of ours or another
// program's window has gone.
void guardReturningFocus(QWidget *window);
