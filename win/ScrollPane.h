// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Scroll bars for a window whose children keep their places: where the client area is smaller
// than the extent the children need, it scrolls, and scrolling moves every child by the same
// amount.
class ScrollPane {
public:
    // The client area is now width x height; extent is what the children need.
    void resize(HWND window, SIZE extent, int width, int height);
    // A request of the scroll bar (SB_HORZ or SB_VERT): SB_LINEUP, SB_PAGEDOWN, SB_THUMBTRACK...
    // A line is lineStep pixels.
    void scroll(HWND window, int bar, UINT code, int lineStep);
    // The mouse wheel turned by delta (WHEEL_DELTA a notch, forward positive): scrolls the bar
    // by the lines a notch is set to scroll in the system, lineStep pixels each. Returns
    // whether the bar could scroll at all: where the window shows everything, it does not.
    bool wheel(HWND window, int bar, int delta, int lineStep);

private:
    void scrollTo(HWND window, int bar, int position);

    POINT m_offset {}; // how far the children are scrolled
    int m_wheelRest[2] {}; // wheel turns of less than a line so far, per bar
};
