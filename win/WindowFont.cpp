// SPDX-License-Identifier: MIT
#include "WindowFont.h"

#include "FormDesign.h"
#include "WideText.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

bool hasCyrillic(HDC dc)
{
    WORD glyph = 0;
    return GetGlyphIndicesW(dc, L"\x041D", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1
        && glyph != 0xFFFF;
}

} // namespace

WindowFont::~WindowFont()
{
    for (HFONT font : m_headings)
        DeleteObject(font);
    if (m_font)
        DeleteObject(m_font);
}

void WindowFont::choose(HWND window, int dpi)
{
    // The design's 8-point "MS Sans Serif": 11-pixel characters at 96 dpi. Windows maps it to
    // its TrueType successor; elsewhere (Wine) a stand-in may be wider and push the labels into
    // their neighbours. So the first face that has Cyrillic letters and keeps every label
    // within its designed width is taken, else the narrowest of them.
    const wchar_t *const faces[]
        = { L"MS Sans Serif", L"Microsoft Sans Serif", L"Arial", L"Liberation Sans" };
    const int pixels = MulDiv(formDesign.fontPixels, dpi, formDesign.dpi);
    HDC dc = GetDC(window);
    double bestOverflow = 0;
    for (const wchar_t *face : faces) {
        HFONT font = CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
            face);
        if (!font)
            continue;
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW metrics {};
        GetTextMetricsW(dc, &metrics);
        // A stand-in with a shorter line than the design font's (Liberation Sans under Wine:
        // 12 pixels) does not shrink the layout below the monitor's resolution.
        const double scale = std::max(
            double(metrics.tmHeight) / formDesign.lineHeight, double(dpi) / formDesign.dpi);
        // How far the widest label goes beyond its design width, as a fraction of it.
        double overflow = hasCyrillic(dc) ? 0 : 1e9;
        for (std::size_t row = 0; row < formControlCount; ++row) {
            const ControlDesign &design = formControls[row];
            if (design.kind != ControlKind::Label || design.headingPixels > 0)
                continue;
            const std::wstring caption = wideText(design.text);
            SIZE extent {};
            GetTextExtentPoint32W(dc, caption.c_str(), int(caption.size()), &extent);
            const double room = design.geometry.width * scale + 1;
            overflow = std::max(overflow, extent.cx / room - 1);
        }
        SelectObject(dc, old);
        if (!m_font || overflow < bestOverflow) {
            if (m_font)
                DeleteObject(m_font);
            m_font = font;
            bestOverflow = overflow;
            m_scale = scale;
        } else {
            DeleteObject(font);
        }
        if (bestOverflow <= 0)
            break;
    }
    ReleaseDC(window, dc);
    if (!m_font)
        throw std::runtime_error("The window font could not be created");
}

HFONT WindowFont::heading(int pixels)
{
    LOGFONTW base {};
    GetObjectW(m_font, sizeof base, &base);
    base.lfHeight = -pixels;
    base.lfWeight = FW_BOLD;
    base.lfItalic = TRUE;
    HFONT font = CreateFontIndirectW(&base);
    m_headings.push_back(font);
    return font;
}

int dpiOf(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
    const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow) {
        if (const UINT dpi = getDpiForWindow(window))
            return int(dpi);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

void fitLabelToText(HWND label)
{
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT text { 0, 0, 0, 0 };
    const std::wstring caption = wideText(textOf(label));
    DrawTextW(
        dc, caption.c_str(), int(caption.size()), &text, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    // Room for a few pixels more than measured: Wine's stand-in draws a little wider than it
    // measures, and would lose the last letter.
    TEXTMETRICW metrics {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, text.right + metrics.tmAveCharWidth, text.bottom,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
