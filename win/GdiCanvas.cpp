// SPDX-License-Identifier: MIT
#include "GdiCanvas.h"

#include "WideText.h"

GdiCanvas::GdiCanvas(HDC dc)
    : m_dc(dc)
    , m_penBefore(SelectObject(dc, GetStockObject(DC_PEN)))
    , m_brushBefore(SelectObject(dc, GetStockObject(DC_BRUSH)))
    , m_modeBefore(SetBkMode(dc, TRANSPARENT))
    , m_saved(SaveDC(dc))
{
}

GdiCanvas::~GdiCanvas()
{
    if (m_saved)
        RestoreDC(m_dc, m_saved);
    SelectObject(m_dc, m_penBefore);
    SelectObject(m_dc, m_brushBefore);
    SetBkMode(m_dc, m_modeBefore);
    for (const auto &[colour, pen] : m_widePens)
        DeleteObject(pen);
}

COLORREF GdiCanvas::colourRef(trend::Colour colour)
{
    return RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

void GdiCanvas::clip(const trend::Rect &rect)
{
    // Each clip replaces the one before: back to the state as made, then narrowed (a clip
    // rectangle in logical coordinates, as everything else here).
    if (m_saved) {
        RestoreDC(m_dc, m_saved);
        m_saved = SaveDC(m_dc);
    }
    IntersectClipRect(m_dc, rect.x, rect.y, rect.right(), rect.bottom());
}

void GdiCanvas::fill(const trend::Rect &rect, trend::Colour colour)
{
    if (rect.empty())
        return;
    SetDCBrushColor(m_dc, colourRef(colour));
    const RECT area { rect.x, rect.y, rect.right(), rect.bottom() };
    FillRect(m_dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void GdiCanvas::line(trend::Point from, trend::Point to, trend::Colour colour, int width)
{
    if (width <= 1) {
        SetDCPenColor(m_dc, colourRef(colour));
        SelectObject(m_dc, GetStockObject(DC_PEN));
    } else {
        // A pen of that width with flat ends and no brush pattern: a geometric one, made once
        // per colour for the canvas's life.
        HPEN &pen = m_widePens[colour];
        if (!pen) {
            LOGBRUSH brush { BS_SOLID, colourRef(colour), 0 };
            pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER,
                DWORD(width), &brush, 0, nullptr);
        }
        SelectObject(m_dc, pen ? static_cast<HGDIOBJ>(pen) : GetStockObject(DC_PEN));
    }
    MoveToEx(m_dc, from.x, from.y, nullptr);
    LineTo(m_dc, to.x, to.y);
    // GDI leaves a line's last pixel out; both ends are drawn.
    if (width <= 1)
        SetPixelV(m_dc, to.x, to.y, colourRef(colour));
}

void GdiCanvas::text(int x, int y, const std::string &text, trend::Colour colour)
{
    const std::wstring wide = wideText(text);
    SetTextColor(m_dc, colourRef(colour));
    ExtTextOutW(m_dc, x, y, 0, nullptr, wide.c_str(), UINT(wide.size()), nullptr);
}

GdiTextMeasure::GdiTextMeasure(HFONT font)
    : m_dc(CreateCompatibleDC(nullptr))
    , m_fontBefore(SelectObject(m_dc, font))
{
    TEXTMETRICW metrics {};
    GetTextMetricsW(m_dc, &metrics);
    m_lineHeight = metrics.tmHeight;
}

GdiTextMeasure::~GdiTextMeasure()
{
    SelectObject(m_dc, m_fontBefore);
    DeleteDC(m_dc);
}

int GdiTextMeasure::textWidth(const std::string &text) const
{
    const std::wstring wide = wideText(text);
    SIZE extent {};
    GetTextExtentPoint32W(m_dc, wide.c_str(), int(wide.size()), &extent);
    return extent.cx;
}
