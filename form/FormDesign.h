// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// The main window as designed, shared by every window that shows it: its properties and one
// row per control. Positions and sizes are pixels at the design font; a window scales them by
// the line height of its own font over designLineHeight.

enum class ControlKind { Label, Memo, Button, Edit, CheckBox };

struct DesignRect {
    int left;
    int top;
    int width;
    int height;
};

struct ControlDesign {
    const char *name; // the member's name in TForm1
    ControlKind kind;
    const char *text; // UTF-8, exactly as shown
    DesignRect geometry;
    bool enabled;
    int tab; // place in the tab order; -1 for labels, which take no focus
    int headingPixels; // 0 for the window font, else a bold italic heading of this height
};

struct FormDesign {
    const char *caption = "Form1";
    // Outer size with frame and caption bar, at the stored position (no centring).
    int left = 190;
    int top = 113;
    int outerWidth = 760;
    int outerHeight = 581;
    // The extent the controls need: a smaller client area scrolls.
    int width = 687;
    int height = 505;
    // The design font: 11-pixel characters on a 13-pixel line at 96 pixels per inch.
    const char *fontFamily = "MS Sans Serif";
    int fontPixels = 11;
    int lineHeight = 13;
    int dpi = 96;
    // The gate timer Timer1.
    int gateIntervalMs = 60;
};

inline constexpr FormDesign formDesign {};

// In creation order: where controls overlap, the later one lies on top.
extern const ControlDesign formControls[];
extern const std::size_t formControlCount;

// The row of the named control, or nullptr.
const ControlDesign *findControl(const std::string &name);

// The executable's file name without its directory, cut at its first full stop, the first
// letter as it is and the rest in lower case: "relaymon" for relaymon.exe, "Relaymon" for
// RELAYMON.EXE. UTF-8 in and out; Latin and Cyrillic letters are lowered.
std::string applicationTitleOf(const std::string &executablePath);

// The error box's text: the message, with a full stop added when its last byte sorts above
// ".", so "'abc' is not a valid integer value" gets one and "... (Error: 2) " does not.
std::string errorBoxText(const std::string &message);
