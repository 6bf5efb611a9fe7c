// SPDX-License-Identifier: MIT
#pragma once

#include "GdiCanvas.h"
#include "TrendView.h"

#include <windows.h>

#include <memory>

// The trend's drawing: a child window that paints a trend::View through GDI. While the trend
// is open it holds the view (start), and drops it when the trend closes (stop), so that nothing
// of the drawing runs or is kept while nobody sees it. refresh() applies what the view says
// changed: the pixels of the columns still shown are moved with ScrollWindowEx, and only what
// is new is invalidated; WM_PAINT draws that through a buffer the size of the area to paint.
// Its window text is the drawing's name, as a screen reader reads it.
class TrendPlot {
public:
    // Creates the child window in parent; font: the window's, for the charts' texts.
    // columnPixels: the width of a column of the axis (two at 96 dpi). Throws
    // std::runtime_error when Windows refuses.
    TrendPlot(HWND parent, int id, HFONT font, int columnPixels, const trend::Recent &recent);
    ~TrendPlot();
    TrendPlot(const TrendPlot &) = delete;
    TrendPlot &operator=(const TrendPlot &) = delete;

    static constexpr const wchar_t *className = L"RelaymonTrendPlot";

    HWND handle() const { return m_hwnd; }
    void start(trend::Span span);
    void stop();
    // The view while the trend is open; null while it is closed.
    const trend::View *view() const { return m_view.get(); }
    void setSpan(trend::Span span);
    // Takes what is new and has the window draw it again; returns what changed.
    trend::Changes refresh(const trend::Instant &now);
    // The system's colours changed (high contrast on or off): drawn again in the new ones at the
    // next refresh.
    void coloursChanged();

    // The report's colours; in a high-contrast theme, the theme's background and text with
    // every trace made to stand out on it.
    static trend::Palette systemPalette();

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void paint();
    trend::Size clientSize() const;

    HWND m_hwnd = nullptr;
    HFONT m_font;
    int m_columnPixels;
    const trend::Recent &m_recent;
    GdiTextMeasure m_measure;
    std::unique_ptr<trend::View> m_view;
};
