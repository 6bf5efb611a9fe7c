// SPDX-License-Identifier: MIT
// The Win32 window on a monitor of 144 pixels per inch (150 %): the font, every position and
// size and the window's outer size grow with the resolution. The session runs this suite alone
// at 144 dpi (wine-session run-at-dpi); the figures are worked out here from the design's
// numbers, not taken from the window.
#include "doctest.h"

#include "FormDesign.h"
#include "TForm1.h"
#include "WinTest.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int dpi = 144;

// The control's rectangle in its parent's client area.
RECT placeOf(HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

LOGFONTW fontOf(HWND control)
{
    LOGFONTW font {};
    GetObjectW(
        reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font;
}

// The height of a line of the control's font, as the screen draws it.
int lineHeightOf(HWND control)
{
    HDC dc = GetDC(control);
    HGDIOBJ old
        = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return int(metrics.tmHeight);
}

// Design pixels at the window's scale, rounded to the nearest pixel (halves away from zero).
int atScale(int designPixels, double scale)
{
    return int(std::floor(designPixels * scale + 0.5));
}

struct Window {
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>(GetModuleHandleW(nullptr));

    Window()
    {
        ShowWindow(form->handle(), SW_SHOWNORMAL);
        pumpUntil([&] { return IsWindowVisible(form->handle()) != FALSE; }, 5000);
    }
};

} // namespace

TEST_CASE("the window at 144 dpi")
{
    Window window;
    TForm1 &form = *window.form;
    HDC screen = GetDC(nullptr);
    const int screenDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    REQUIRE_MESSAGE(screenDpi == dpi,
        "the screen is at " << screenDpi << " dpi: the session did not run this suite at " << dpi);

    // The outer size of the design, 760 x 581 at 96 dpi, half as large again: 1140 x 871.5,
    // which rounds to 872. The window stays where it is stored.
    RECT outer;
    GetWindowRect(form.handle(), &outer);
    CHECK_EQ(outer.right - outer.left, 1140);
    CHECK_EQ(outer.bottom - outer.top, 872);
    CHECK_EQ(outer.left, 190);
    CHECK_EQ(outer.top, 113);

    // The window font: 8 points, which is 11 pixels at 96 dpi and 16.5, rounded to 17, here.
    CHECK_EQ(fontOf(form.Edit1).lfHeight, -17);
    CHECK_EQ(fontOf(form.Button1).lfHeight, -17);

    // The layout grows by the line height of that font over the design's 13 pixels, and at
    // least by the resolution's 1.5.
    const int line = lineHeightOf(form.Edit1);
    const double scale = std::max(line / 13.0, 1.5);
    INFO("line height " << line << ", scale " << scale);

    // The headings, 16, 13 and 19 pixels at the design's scale.
    CHECK_EQ(fontOf(form.Label1).lfHeight, -atScale(16, scale));
    CHECK_EQ(fontOf(form.Label11).lfHeight, -atScale(13, scale));
    CHECK_EQ(fontOf(form.Label13).lfHeight, -atScale(19, scale));

    for (std::size_t row = 0; row < formControlCount; ++row) {
        const ControlDesign &design = formControls[row];
        const std::string name = design.name;
        INFO(name);
        const RECT place = placeOf(form.control(design.name));
        CHECK_EQ(place.left, atScale(design.geometry.left, scale));
        CHECK_EQ(place.top, atScale(design.geometry.top, scale));
        // Labels size themselves to their text; everything else has the design's size.
        if (design.kind != ControlKind::Label) {
            CHECK_EQ(place.right - place.left, atScale(design.geometry.width, scale));
            CHECK_EQ(place.bottom - place.top, atScale(design.geometry.height, scale));
        }
    }

    // At that size everything fits: no scroll bars.
    const LONG style = GetWindowLongW(form.handle(), GWL_STYLE);
    CHECK_EQ(style & (WS_HSCROLL | WS_VSCROLL), 0);
}
