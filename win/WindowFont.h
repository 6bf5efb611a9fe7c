// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <vector>

// The window's font: the design's 8-point "MS Sans Serif" at the monitor's resolution, or the
// stand-in that fits where Windows has no such face, and the bold italic headings in the same
// face. Owns the fonts it makes.
class WindowFont {
public:
    WindowFont() = default;
    ~WindowFont();
    WindowFont(const WindowFont &) = delete;
    WindowFont &operator=(const WindowFont &) = delete;

    // Chooses the face for the window at dpi pixels per inch; throws std::runtime_error when no
    // font can be made.
    void choose(HWND window, int dpi);
    HFONT font() const { return m_font; }
    // What the layout is scaled by: the line height of the face over the design's 13 pixels,
    // never below the monitor's resolution over the design's.
    double scale() const { return m_scale; }
    // The window's face, bold italic, with characters pixels high.
    HFONT heading(int pixels);

private:
    HFONT m_font = nullptr;
    std::vector<HFONT> m_headings;
    double m_scale = 1.0;
};

// The resolution the window is drawn at: the system's, as the program declares itself aware of
// (GetDpiForWindow where Windows has it, else the screen's).
int dpiOf(HWND window);

// Labels size themselves to their text, in their own font: a font that is wider than the
// design's (Windows' successor of the design face, or Wine's stand-in) never cuts a caption.
void fitLabelToText(HWND label);
