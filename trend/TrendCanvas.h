// SPDX-License-Identifier: MIT
#pragma once

// What a window gives the trend to draw on: a surface that fills rectangles, draws straight
// lines and writes one line of text, and tells how wide a text is. The Qt window implements it
// with QPainter and QFontMetrics, the Win32 window with GDI (FillRect, a pen's MoveToEx/LineTo,
// ExtTextOutW and GetTextExtentPoint32W on the window's font). Everything the trend draws goes
// through these few calls, so the windows' painters stay thin and draw the same things.
//
// Coordinates are whole pixels of the trend's drawing area, (0, 0) at its top left, y down.

#include "Phases.h"

#include <algorithm>
#include <string>

namespace trend {

// 0xRRGGBB, as the plot model's colours. A GDI COLORREF holds the bytes the other way round:
// RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF).
using Colour = phases::Colour;

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point &o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point &o) const { return !(*this == o); }
};

// x, y: the top left pixel; the rectangle covers width x height pixels from there.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;

    int right() const { return x + width; } // one past the last column of pixels
    int bottom() const { return y + height; } // one past the last row
    bool empty() const { return width <= 0 || height <= 0; }
    bool intersects(const Rect &o) const
    {
        return !empty() && !o.empty() && x < o.right() && o.x < right() && y < o.bottom()
            && o.y < bottom();
    }
    bool contains(const Rect &o) const
    {
        return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
    }
    Rect intersected(const Rect &o) const
    {
        const int l = std::max(x, o.x), t = std::max(y, o.y);
        const int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return r > l && b > t ? Rect { l, t, r - l, b - t } : Rect {};
    }
    Rect united(const Rect &o) const
    {
        if (empty())
            return o;
        if (o.empty())
            return *this;
        const int l = std::min(x, o.x), t = std::min(y, o.y);
        return { l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t };
    }
    Rect moved(int dx, int dy) const { return { x + dx, y + dy, width, height }; }
    bool operator==(const Rect &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const Rect &o) const { return !(*this == o); }
};

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size &o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size &o) const { return !(*this == o); }
};

// The widths of texts in the window's font: what the trend lays its labels out by.
class TextMeasure {
public:
    virtual ~TextMeasure() = default;
    // The width of a line of text (UTF-8), in pixels.
    virtual int textWidth(const std::string &text) const = 0;
    // The height of a line of text, in pixels: a text drawn at y covers y to y + lineHeight().
    virtual int lineHeight() const = 0;
};

class Canvas {
public:
    virtual ~Canvas() = default;
    // Nothing is drawn outside rect until the next clip (nor outside the area the window's paint
    // handler was given: Qt's paint event region, BeginPaint's). Qt: QPainter::setClipRect;
    // GDI: a rectangular region selected into the DC (SelectClipRgn).
    virtual void clip(const Rect &rect) = 0;
    // Every pixel of rect in colour.
    virtual void fill(const Rect &rect, Colour colour) = 0;
    // A solid line from one point to the other, both ends drawn, width pixels wide (1 or 2),
    // no antialiasing needed. Lines are only horizontal, vertical, or the segments of a trace.
    virtual void line(Point from, Point to, Colour colour, int width) = 0;
    // A line of text (UTF-8) with the top left of its line box at (x, y), on no background.
    virtual void text(int x, int y, const std::string &text, Colour colour) = 0;
};

} // namespace trend
