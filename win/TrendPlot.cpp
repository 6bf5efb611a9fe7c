// SPDX-License-Identifier: MIT
#include "TrendPlot.h"

#include "TrendSettings.h"
#include "WideText.h"

#include <stdexcept>

// Shows a trend view in a child window that exists from construction on, while the view itself
// lives only from start to stop. Changes of span, colours or size go to the view and not to the
// screen; refresh then asks the view what changed and scrolls or invalidates those areas, and
// paint draws whatever is invalid. Window messages find their object through the window's user
// data, which is set during creation and cleared before either side goes.
TrendPlot::TrendPlot(HWND parent, int id, HFONT font, int columnPixels, const trend::Recent &recent)
    : m_font(font)
    , m_columnPixels(columnPixels)
    , m_recent(recent)
    , m_measure(font)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TrendPlot::windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // No background brush: every pixel is painted by the view, so nothing is erased first.
    windowClass.lpszClassName = className;
    WNDCLASSEXW existing {};
    // A second plot finds the class already there; registering the same name again would fail.
    if (!GetClassInfoExW(instance, className, &existing) && !RegisterClassExW(&windowClass))
        throw std::runtime_error("The trend's drawing could not be registered");
    // Created with no size, so nothing shows until the parent places it. The last argument hands
    // this object to windowProc.
    m_hwnd = CreateWindowExW(0, className, wideText(trend::trendPlotName).c_str(),
        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    if (!m_hwnd)
        throw std::runtime_error("The trend's drawing could not be created");
}

TrendPlot::~TrendPlot()
{
    // A parent that goes first destroys this window with it, and WM_NCDESTROY has then set m_hwnd
    // to null.
    if (m_hwnd && IsWindow(m_hwnd)) {
        // Unlinked first, so the messages DestroyWindow sends go to the default handling and not
        // to an object being destroyed.
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

trend::Palette TrendPlot::systemPalette()
{
    HIGHCONTRASTW contrast { sizeof contrast, 0, nullptr };
    // A query that fails counts as high contrast being off.
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)
        || !(contrast.dwFlags & HCF_HIGHCONTRASTON))
        return trend::Palette::report();
    const auto colour = [](int index) {
        const COLORREF c = GetSysColor(index);
        // COLORREF keeps red in the lowest byte, the palette in the highest: orange, 0x000080FF
        // here, becomes 0xFF8000.
        return trend::Colour(GetRValue(c)) << 16 | trend::Colour(GetGValue(c)) << 8
            | trend::Colour(GetBValue(c));
    };
    return trend::Palette::highContrast(colour(COLOR_WINDOW), colour(COLOR_WINDOWTEXT));
}

trend::Size TrendPlot::clientSize() const
{
    RECT client {};
    GetClientRect(m_hwnd, &client);
    return { int(client.right - client.left), int(client.bottom - client.top) };
}

void TrendPlot::start(trend::Span span)
{
    trend::ViewOptions options;
    options.columnPixels = m_columnPixels;
    options.palette = systemPalette();
    // Replaces a view still running; size and palette are those of this moment.
    m_view = std::make_unique<trend::View>(m_recent, m_measure, span, clientSize(), options);
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

void TrendPlot::stop()
{
    // From here refresh reports no changes, and paint fills with the window colour.
    m_view.reset();
}

void TrendPlot::setSpan(trend::Span span)
{
    if (m_view)
        m_view->setSpan(span);
}

void TrendPlot::coloursChanged()
{
    // The view draws everything again at the next refresh.
    if (m_view)
        m_view->setPalette(systemPalette());
}

trend::Changes TrendPlot::refresh(const trend::Instant &now)
{
    if (!m_view)
        return {};
    trend::Changes changes = m_view->update(now);
    if (changes.all) {
        InvalidateRect(m_hwnd, nullptr, FALSE);
        return changes;
    }
    // The columns still shown move with their pixels; what the move leaves uncovered, and any
    // part of them that was not on the screen to move (another window over them), is
    // invalidated with them.
    for (const trend::Rect &area : changes.scrollAreas) {
        const RECT r { area.x, area.y, area.right(), area.bottom() };
        // The area is also the clip, so no pixel leaves it. With scrollBy -3 and an area 100 wide
        // at 0, columns 3 to 99 move to 0 to 96, and 97 to 99 are invalidated.
        ScrollWindowEx(m_hwnd, changes.scrollBy, 0, &r, &r, nullptr, nullptr, SW_INVALIDATE);
    }
    // After the scrolling, since these areas are taken as positions in the moved picture.
    for (const trend::Rect &area : changes.redraw) {
        const RECT r { area.x, area.y, area.right(), area.bottom() };
        InvalidateRect(m_hwnd, &r, FALSE);
    }
    return changes;
}

void TrendPlot::paint()
{
    PAINTSTRUCT ps;
    // Needed even when there is nothing to draw: it validates the window, and without it WM_PAINT
    // would keep coming.
    HDC dc = BeginPaint(m_hwnd, &ps);
    const RECT &area = ps.rcPaint;
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width > 0 && height > 0) {
        if (!m_view) {
            FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
        } else {
            // Drawn whole in a buffer of the area, then put on the screen at once: no flicker
            // of the background between the parts.
            HDC buffer = CreateCompatibleDC(dc);
            HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
            if (buffer && bitmap) {
                HGDIOBJ bitmapBefore = SelectObject(buffer, bitmap);
                HGDIOBJ fontBefore = SelectObject(buffer, m_font);
                // Lets the view draw in client coordinates: with area.left at 200, x = 210 lands
                // in bitmap column 10. BitBlt reads the buffer in the same coordinates.
                SetViewportOrgEx(buffer, -area.left, -area.top, nullptr);
                {
                    GdiCanvas canvas(buffer);
                    m_view->paint(canvas, { area.left, area.top, width, height });
                }
                BitBlt(
                    dc, area.left, area.top, width, height, buffer, area.left, area.top, SRCCOPY);
                // A bitmap still selected into a device context cannot be deleted, so the former
                // objects go back first.
                SelectObject(buffer, fontBefore);
                SelectObject(buffer, bitmapBefore);
            } else {
                // Out of memory for a buffer: straight on the screen.
                HGDIOBJ fontBefore = SelectObject(dc, m_font);
                {
                    GdiCanvas canvas(dc);
                    m_view->paint(canvas, { area.left, area.top, width, height });
                }
                SelectObject(dc, fontBefore);
            }
            // Checked one by one, as either may have been created when the other failed.
            if (bitmap)
                DeleteObject(bitmap);
            if (buffer)
                DeleteDC(buffer);
        }
    }
    EndPaint(m_hwnd, &ps);
}

LRESULT CALLBACK TrendPlot::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *created
            = static_cast<TrendPlot *>(reinterpret_cast<LPCREATESTRUCT>(lParam)->lpCreateParams);
        // Stored before creation returns, so messages sent meanwhile already have a valid handle.
        created->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto *plot = reinterpret_cast<TrendPlot *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!plot)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_ERASEBKGND:
        return 1; // WM_PAINT covers every pixel
    case WM_PAINT:
        plot->paint();
        return 0;
    case WM_SIZE:
        // Drawn whole at the next refresh, which the trend's window makes once it has placed
        // its parts.
        if (plot->m_view && wParam != SIZE_MINIMIZED)
            plot->m_view->resize({ LOWORD(lParam), HIWORD(lParam) });
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        plot->m_hwnd = nullptr;
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
