// SPDX-License-Identifier: MIT
// The trend drawn through GDI, as the Win32 window draws it, against the report's SVG of the
// same frames: the same least and greatest per column and phase (three phases), the pause a gap
// in both and crossed by no line, and Umax's step from 250 to 260 at the same level in both.
// The scene is painted on a bitmap through the window's own canvas and read back from its
// pixels; each part is painted alone, so that no part hides another.
#include "doctest.h"

#include "FrameRecord.h"
#include "GdiCanvas.h"
#include "LogReader.h"
#include "PlotGeometry.h"
#include "RecordSummary.h"
#include "ReportSession.h"
#include "ReportSvg.h"
#include "StatusFrame.h"
#include "Timestamp.h"
#include "TrendScene.h"

#include <windows.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace trend;
using namespace reportsession;

namespace {

// A bitmap of 32-bit pixels (0x00RRGGBB, as trend::Colour holds a colour) that GDI draws on,
// with the font of a window's text selected.
class Bitmap {
public:
    explicit Bitmap(Size size)
        : m_size(size)
        , m_dc(CreateCompatibleDC(nullptr))
    {
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = size.width;
        info.bmiHeader.biHeight = -size.height; // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_pixels = static_cast<const std::uint32_t *>(bits);
        m_bitmapBefore = SelectObject(m_dc, m_bitmap);
        m_fontBefore = SelectObject(m_dc, font());
    }
    ~Bitmap()
    {
        SelectObject(m_dc, m_fontBefore);
        SelectObject(m_dc, m_bitmapBefore);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;

    static HFONT font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }
    bool ready() const { return m_pixels != nullptr; }

    // The scene painted whole on white, through the window's canvas.
    void paint(const Scene &scene)
    {
        const RECT all { 0, 0, m_size.width, m_size.height };
        FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        GdiCanvas canvas(m_dc);
        paintScene(scene, canvas, { 0, 0, m_size.width, m_size.height });
        GdiFlush();
    }
    Colour at(int x, int y) const
    {
        return m_pixels[std::size_t(y) * std::size_t(m_size.width) + std::size_t(x)] & 0xFFFFFF;
    }
    // The first and last rows of area in column x that are of colour; none: {-1, -1}.
    std::pair<int, int> rowsOf(int x, const Rect &area, Colour colour) const
    {
        std::pair<int, int> rows { -1, -1 };
        for (int y = area.y; y < area.bottom(); ++y) {
            if (at(x, y) == colour) {
                if (rows.first < 0)
                    rows.first = y;
                rows.second = y;
            }
        }
        return rows;
    }

private:
    Size m_size;
    HDC m_dc;
    HBITMAP m_bitmap = nullptr;
    const std::uint32_t *m_pixels = nullptr;
    HGDIOBJ m_bitmapBefore = nullptr, m_fontBefore = nullptr;
};

// The scene with only the fills and lines that keep() takes, and no texts.
Scene only(const Scene &scene, const std::function<bool(const Fill &)> &keepFill,
    const std::function<bool(const Line &)> &keepLine)
{
    Scene part = scene;
    const auto filter = [&](Drawing &drawing) {
        drawing.fills.erase(std::remove_if(drawing.fills.begin(), drawing.fills.end(),
                                [&](const Fill &f) { return !keepFill(f); }),
            drawing.fills.end());
        drawing.lines.erase(std::remove_if(drawing.lines.begin(), drawing.lines.end(),
                                [&](const Line &l) { return !keepLine(l); }),
            drawing.lines.end());
        drawing.labels.clear();
    };
    filter(part.back);
    filter(part.front);
    for (Drawing &column : part.columns)
        filter(column);
    return part;
}

const auto none = [](const auto &) {
    return false;
};

} // namespace

TEST_CASE("the same frames give the same columns through GDI as in the report's SVG")
{
    const RecordSummary report = reportOf(session());
    const plot::Picture &picture = report.picture;
    REQUIRE(picture.perPhase);
    REQUIRE_EQ(picture.voltage.size(), 3u);
    REQUIRE_EQ(picture.gaps.size(), 1u);

    // Laid out in the window's font on a tall area, so that every volt has its rows.
    const GdiTextMeasure measure(Bitmap::font());
    const ReportTexts words(Language::en);
    Layout layout = layoutFor({ 2 * picture.axis.columns + 400, 2400 }, picture, measure, 2, words);
    REQUIRE_GE(layout.columns, picture.axis.columns);
    layout.setColumns(picture.axis.columns);
    const auto utc = [](long long) {
        return 0;
    };
    Scene scene;
    buildScene(scene, layout, picture, plot::timeTicks(picture.axis, utc), measure,
        Palette::report(), words);
    Bitmap bitmap(layout.size);
    REQUIRE(bitmap.ready());

    const plot::TimeTicks ticks
        = plot::timeTicks(picture.axis, [&](long long ms) { return report.offsetAt(ms); });
    const ReportCharts charts(picture, ticks, words);
    const std::map<std::string, Columns> svg = svgColumns(charts.voltage(), picture);
    const plot::Placement place { double(layout.plotLeft), double(layout.columnPixels),
        double(layout.voltage.y + 2), double(layout.voltage.height - 4) };

    // Each phase's ranges in its shade: read back from the pixels, row for row what the scene
    // says, and value for value what the report's SVG shows.
    for (const DrawnSeries &series : scene.series) {
        if (series.chart != DrawnSeries::voltage)
            continue;
        INFO("phase " << series.label);
        bitmap.paint(only(
            scene, [&](const Fill &f) { return f.colour == series.shade; }, none));
        Columns drawn;
        for (const DrawnColumn &column : series.columns) {
            const int x = layout.columnLeft(column.column);
            const auto rows = bitmap.rowsOf(x, layout.voltage, series.shade);
            CHECK_EQ(rows.first, column.high);
            CHECK_EQ(rows.second, column.low);
            drawn[column.column]
                = { std::int64_t(std::lround(place.valueAt(picture.voltageScale, rows.second))),
                      std::int64_t(std::lround(place.valueAt(picture.voltageScale, rows.first))) };
        }
        const auto phase = std::find_if(picture.voltage.begin(), picture.voltage.end(),
            [&](const plot::SeriesPicture &p) { return p.label == series.label; });
        REQUIRE(phase != picture.voltage.end());
        CHECK_GT(drawn.size(), 90u);
        CHECK(drawn == columnsOf(*phase));
        CHECK(drawn == svg.at(series.label));
    }

    SUBCASE("the pause is a gap: shaded where the SVG shades it, and no line crosses it")
    {
        const std::set<int> gap = spanColumns(picture.gaps);
        const double svgColumn = double(ReportCharts::plotWidth) / picture.axis.columns;
        const std::vector<std::string> xs
            = attributes(charts.voltage(), "<rect class=\"gap\"", "x", "/>");
        const std::vector<std::string> widths
            = attributes(charts.voltage(), "<rect class=\"gap\"", "width", "/>");
        REQUIRE_EQ(xs.size(), 1u);
        const int first = int(std::lround((std::stod(xs[0]) - ReportCharts::plotLeft) / svgColumn));
        const int count = int(std::lround(std::stod(widths[0]) / svgColumn));
        std::set<int> svgGap;
        for (int c = first; c < first + count; ++c)
            svgGap.insert(c);
        CHECK(svgGap == gap);

        const Colour shade = Palette::report().gap;
        bitmap.paint(only(
            scene, [&](const Fill &f) { return f.colour == shade; }, none));
        std::set<int> shaded;
        for (int c = 0; c < layout.columns; ++c) {
            if (bitmap.rowsOf(layout.columnLeft(c), layout.voltage, shade).first >= 0)
                shaded.insert(c);
        }
        CHECK(shaded == gap);

        // The phases' lines alone: none of their colours in the middle of the gap.
        std::set<Colour> traces;
        for (const DrawnSeries &series : scene.series)
            traces.insert(series.colour);
        bitmap.paint(only(scene, none, [&](const Line &l) { return traces.count(l.colour) > 0; }));
        const int middle = layout.columnLeft((*gap.begin() + *gap.rbegin()) / 2);
        for (const Colour colour : traces)
            CHECK_EQ(bitmap.rowsOf(middle, layout.voltage, colour).first, -1);
        // ... though they are drawn before it and after it.
        for (const Colour colour : traces) {
            const auto drawnIn = [&](int from, int to) {
                for (int x = layout.columnLeft(from); x < layout.columnLeft(to); ++x) {
                    if (bitmap.rowsOf(x, layout.voltage, colour).first >= 0)
                        return true;
                }
                return false;
            };
            CHECK(drawnIn(0, *gap.begin()));
            CHECK(drawnIn(*gap.rbegin() + 1, layout.columns));
        }
    }

    SUBCASE("Umax steps from 250 to 260, as in the SVG")
    {
        const std::set<std::int64_t> svgLevels = svgUmaxLevels(charts.voltage(), picture);
        const Colour umax = Palette::report().umax;
        bitmap.paint(only(
            scene, [&](const Fill &f) { return f.colour == umax && f.rect.height == 2; }, none));
        std::set<std::int64_t> drawnLevels;
        for (int c = 0; c < layout.columns; ++c) {
            const auto rows = bitmap.rowsOf(layout.columnLeft(c), layout.voltage, umax);
            if (rows.first >= 0)
                drawnLevels.insert(
                    std::lround(place.valueAt(picture.voltageScale, rows.first + 1)));
        }
        CHECK(svgLevels == std::set<std::int64_t> { 250, 260 });
        CHECK(drawnLevels == svgLevels);
    }
}
