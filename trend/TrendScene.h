// SPDX-License-Identifier: MIT
#pragma once

// What a trend draws, in pixels: from a picture of the plot model and the size of the drawing
// area to a list of rectangles, lines and texts, as the window then paints them on its Canvas.
// Three charts on one time axis, as the report's page has them: the voltage per phase with the
// Umax and Umin setpoints and a mark at each calibration write; the current per phase; a band
// per relay flag set within the span. Columns go through plot::columnShapes, as the report's
// SVG does.
//
// What is drawn in a column of the axis is kept with that column, its x counted from the
// column's left edge: when the axis moves on by whole columns, a column that is still shown is
// drawn the same, only further left, and only the columns whose drawing differs need drawing
// again (View compares two scenes so).

#include "PlotModel.h"
#include "ReportTexts.h"
#include "TrendCanvas.h"
#include "TrendPalette.h"

#include <string>
#include <vector>

namespace trend {

struct Fill {
    Rect rect;
    Colour colour = 0;
    bool operator==(const Fill &o) const { return rect == o.rect && colour == o.colour; }
    bool operator!=(const Fill &o) const { return !(*this == o); }
};

struct Line {
    Point from, to;
    Colour colour = 0;
    int width = 1;
    // Every pixel the line may cover, whatever the platform's pen does at its ends.
    Rect bounds() const;
    bool operator==(const Line &o) const
    {
        return from == o.from && to == o.to && colour == o.colour && width == o.width;
    }
    bool operator!=(const Line &o) const { return !(*this == o); }
};

struct Label {
    Point at; // the top left of its line box
    std::string text;
    Colour colour = 0;
    Size size; // as measured
    Rect bounds() const { return { at.x, at.y, size.width, size.height }; }
    bool operator==(const Label &o) const
    {
        return at == o.at && text == o.text && colour == o.colour && size == o.size;
    }
    bool operator!=(const Label &o) const { return !(*this == o); }
};

// Drawn in this order: fills, then lines, then labels.
struct Drawing {
    std::vector<Fill> fills;
    std::vector<Line> lines;
    std::vector<Label> labels;

    void clear();
    bool empty() const { return fills.empty() && lines.empty() && labels.empty(); }
    // Calls f with what each of its parts that other has not covers, moved right by dx (other
    // null: each of its parts).
    template<typename F>
    void eachNotIn(const Drawing *other, int dx, F f) const
    {
        eachNotIn(
            fills, other ? &other->fills : nullptr, dx, [](const Fill &x) { return x.rect; }, f);
        eachNotIn(
            lines, other ? &other->lines : nullptr, dx, [](const Line &x) { return x.bounds(); },
            f);
        eachNotIn(
            labels, other ? &other->labels : nullptr, dx, [](const Label &x) { return x.bounds(); },
            f);
    }

    bool operator==(const Drawing &o) const
    {
        return fills == o.fills && lines == o.lines && labels == o.labels;
    }
    bool operator!=(const Drawing &o) const { return !(*this == o); }

private:
    template<typename Part, typename Bounds, typename F>
    static void eachNotIn(
        const std::vector<Part> &parts, const std::vector<Part> *others, int dx, Bounds bounds, F f)
    {
        std::vector<bool> matched(others ? others->size() : 0);
        for (const Part &part : parts) {
            bool found = false;
            for (std::size_t i = 0; others && i < others->size() && !found; ++i) {
                if (!matched[i] && (*others)[i] == part)
                    found = matched[i] = true;
            }
            if (!found)
                f(bounds(part).moved(dx, 0));
        }
    }
};

// Where the parts of the trend go in an area of a size.
struct Layout {
    Size size;
    int lineHeight = 0, pad = 0;
    int columnPixels = 2; // the width of a column of the axis
    int columns = 0;
    int plotLeft = 0, plotRight = 0; // the columns span plotLeft to plotRight
    // The parts that move with time: the charts' columns and the time axis's row under them.
    // Each spans plotLeft to plotRight; the flags' is empty when no flag was set in the span.
    Rect voltage, current, flags, time;
    int flagRows = 0, flagRowHeight = 0;
    // The rows above the charts that name them (and the phases' colours): their tops.
    int voltageTitle = 0, currentTitle = 0, flagsTitle = 0;

    int columnLeft(int column) const { return plotLeft + column * columnPixels; }
    // Makes it hold so many columns, ending where they end now.
    void setColumns(int count);
    // The parts that move with time, those that are not empty.
    std::vector<Rect> movingAreas() const;
    bool operator==(const Layout &o) const;
    bool operator!=(const Layout &o) const { return !(*this == o); }
};

// One column of one series as drawn: what a test reads a drawing back with.
struct DrawnColumn {
    int column = 0;
    int high = 0, low = 0, mean = 0; // y of the range's top and bottom rows, and of the mean
    bool joined = false; // a line joins its mean to the column before it
    bool operator==(const DrawnColumn &o) const
    {
        return column == o.column && high == o.high && low == o.low && mean == o.mean
            && joined == o.joined;
    }
};
struct DrawnSeries {
    enum Chart { voltage, current } chart = voltage;
    std::string label; // "A", "B", "C"; "" for the one trace of all frames
    Colour colour = 0; // of its line; its ranges in the shade of it
    Colour shade = 0;
    std::vector<DrawnColumn> columns;
};

struct Scene {
    Layout layout;
    long long firstColumn = 0; // the axis's column 0 counted from 1970: originMs / columnMs
    long long columnMs = 0;
    // Behind everything: the background, and what is the same along the whole width of a chart.
    Drawing back;
    std::vector<Drawing> columns; // per column of the axis, x from the column's left edge
    // How far the parts of any column reach from its left edge: each lies within reachLeft
    // (zero or less) to reachRight (one past its last pixel). A paint of a small area looks only
    // at the columns that may reach into it.
    int reachLeft = 0, reachRight = 0;
    Drawing front; // over everything: axes, names, legends, values
    std::vector<DrawnSeries> series;

    // The flags that have a band, in the order of their rows.
    std::vector<int> flagsShown;
};

// Lays the trend out in size for a picture with `columns`: margins for the value axes' labels
// and the flags' names on the left, the setpoints' labels on the right; the rest columns of
// columnPixels. The picture's columns need not match: layoutFor says how many fit.
// The words are the report's (its legends say "phase A").
Layout layoutFor(Size size, const plot::Picture &picture, const TextMeasure &measure,
    int columnPixels, const ReportTexts &words);

// The scene of a picture whose axis has layout.columns columns; ticks on its axis. Builds into
// scene, reusing what it holds.
void buildScene(Scene &scene, const Layout &layout, const plot::Picture &picture,
    const plot::TimeTicks &ticks, const TextMeasure &measure, const Palette &palette,
    const ReportTexts &words);

// Paints what of the scene lies in dirty: the window's paint handler calls it with the area to
// draw again (the canvas may clip to it, and must at least draw all of it).
void paintScene(const Scene &scene, Canvas &canvas, const Rect &dirty);

} // namespace trend
