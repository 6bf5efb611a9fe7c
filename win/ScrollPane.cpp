// SPDX-License-Identifier: MIT
#include "ScrollPane.h"

#include <algorithm>

// Fits both bars to a new visible size, width by height, over content of size extent. An offset
// left past the new end is pulled back first, so the content moves before the bar is set.
void ScrollPane::resize(HWND window, SIZE extent, int width, int height)
{
    const struct {
        int bar;
        int extent;
        int page;
        // A reference into m_offset, so the position given to the bar below is the one scrollTo
        // has just stored.
        LONG &position;
    } bars[] = {
        { SB_HORZ, int(extent.cx), width, m_offset.x },
        { SB_VERT, int(extent.cy), height, m_offset.y },
    };
    for (const auto &bar : bars) {
        const int largest = std::max(0, bar.extent - bar.page);
        if (bar.position > largest)
            scrollTo(window, bar.bar, largest);
        // The range's end is inclusive, hence the - 1: extent 500 and page 200 give a last
        // position of 499 + 1 - 200 = 300, the same as largest.
        SCROLLINFO info { sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, bar.extent - 1,
            UINT(std::max(0, bar.page)), int(bar.position), 0 };
        SetScrollInfo(window, bar.bar, &info, TRUE);
    }
}

void ScrollPane::scroll(HWND window, int bar, UINT code, int lineStep)
{
    SCROLLINFO info { sizeof info, SIF_ALL, 0, 0, 0, 0, 0 };
    GetScrollInfo(window, bar, &info);
    int position = info.nPos;
    // SB_LINELEFT and SB_LINEUP are one code, and so are the other pairs.
    switch (code) {
    case SB_LINEUP:
        position -= lineStep;
        break;
    case SB_LINEDOWN:
        position += lineStep;
        break;
    case SB_PAGEUP:
        position -= int(info.nPage);
        break;
    case SB_PAGEDOWN:
        position += int(info.nPage);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        // The 32-bit position; the one in the scroll message itself has only 16 bits.
        position = info.nTrackPos;
        break;
    }
    // Codes not handled above keep the current position.
    position = std::clamp(position, 0, std::max(0, info.nMax + 1 - int(info.nPage)));
    scrollTo(window, bar, position);
    SetScrollPos(window, bar, position, TRUE);
}

bool ScrollPane::wheel(HWND window, int bar, int delta, int lineStep)
{
    SCROLLINFO info { sizeof info, SIF_ALL, 0, 0, 0, 0, 0 };
    // Content that fits its page leaves the turn unused and the stored remainder untouched.
    if (!GetScrollInfo(window, bar, &info) || int(info.nPage) > info.nMax)
        return false;
    UINT lines = 3;
    SystemParametersInfoW(
        bar == SB_VERT ? SPI_GETWHEELSCROLLLINES : SPI_GETWHEELSCROLLCHARS, 0, &lines, 0);
    // Forward (up, or right for a tilted wheel) is towards the start of a vertical bar and the
    // end of a horizontal one. Small turns of a fine wheel add up.
    int &rest = m_wheelRest[bar == SB_VERT ? 1 : 0];
    rest += bar == SB_VERT ? delta : -delta;
    // Three turns of 50 make 150: one notch of 120, with 30 kept for the next turn. Negative sums
    // truncate towards zero likewise.
    const int notches = rest / WHEEL_DELTA;
    rest %= WHEEL_DELTA;
    int step = lines == WHEEL_PAGESCROLL ? int(info.nPage) : int(lines) * lineStep;
    int position = info.nPos - notches * step;
    position = std::clamp(position, 0, std::max(0, info.nMax + 1 - int(info.nPage)));
    scrollTo(window, bar, position);
    SetScrollPos(window, bar, position, TRUE);
    return true;
}

// Moves the content and the stored offset but not the bar, which the callers set afterwards. Going
// from 0 to 30 gives a delta of -30, shifting the content and its child windows up or left.
void ScrollPane::scrollTo(HWND window, int bar, int position)
{
    LONG &current = bar == SB_HORZ ? m_offset.x : m_offset.y;
    const int delta = current - position;
    if (delta == 0)
        return;
    current = position;
    ScrollWindowEx(window, bar == SB_HORZ ? delta : 0, bar == SB_VERT ? delta : 0, nullptr, nullptr,
        nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}
