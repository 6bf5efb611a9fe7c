// SPDX-License-Identifier: MIT
#pragma once

#include "TrendCanvas.h"

#include <windows.h>

#include <map>

// The trend's drawing calls in GDI, on a device context the caller owns (the plot's paint
// buffer, or a bitmap of a test's): rectangles with the DC brush, lines of one pixel with the DC
// pen, of two with a pen of their own per colour, text in the font selected into the context.
// Coordinates are the context's logical ones; a clip stays within what the context was
// clipped to when the canvas was made (BeginPaint's area).
class GdiCanvas : public trend::Canvas {
public:
    explicit GdiCanvas(HDC dc);
    ~GdiCanvas() override;
    GdiCanvas(const GdiCanvas &) = delete;
    GdiCanvas &operator=(const GdiCanvas &) = delete;

    void clip(const trend::Rect &rect) override;
    void fill(const trend::Rect &rect, trend::Colour colour) override;
    void line(trend::Point from, trend::Point to, trend::Colour colour, int width) override;
    void text(int x, int y, const std::string &text, trend::Colour colour) override;

    static COLORREF colourRef(trend::Colour colour);

private:
    HDC m_dc;
    HGDIOBJ m_penBefore, m_brushBefore;
    int m_modeBefore;
    int m_saved; // the context's state as made, to clip anew from
    std::map<trend::Colour, HPEN> m_widePens;
};

// The widths of texts in a font, measured on the screen's device context.
class GdiTextMeasure : public trend::TextMeasure {
public:
    explicit GdiTextMeasure(HFONT font);
    ~GdiTextMeasure() override;
    GdiTextMeasure(const GdiTextMeasure &) = delete;
    GdiTextMeasure &operator=(const GdiTextMeasure &) = delete;

    int textWidth(const std::string &text) const override;
    int lineHeight() const override { return m_lineHeight; }

private:
    HDC m_dc;
    HGDIOBJ m_fontBefore;
    int m_lineHeight = 0;
};
