// SPDX-License-Identifier: MIT
#pragma once

// The one step from a picture's columns to where they are drawn, shared by every picture of the
// plot model: the report's SVG and the live trend's painters place each column and each value
// through it, so that the same columns land on the same places whoever draws them, and a test
// can read a drawing back into columns.

#include "PlotModel.h"

#include <cstdint>
#include <vector>

namespace plot {

// Where a chart's columns and values go on a drawing surface whose y grows downwards: column c
// spans left + c * columnWidth to left + (c + 1) * columnWidth; a value at the scale's low lies
// at top + height, at its high at top.
struct Placement {
    double left = 0;
    double columnWidth = 1;
    double top = 0;
    double height = 1;

    double bottom() const { return top + height; }
    double columnLeft(int column) const { return left + column * columnWidth; }
    double centre(int column) const { return columnLeft(column) + columnWidth / 2; }
    // An instant given in columns from the axis's start (TimeAxis::at).
    double x(double atColumns) const { return left + atColumns * columnWidth; }
    double y(const Scale &scale, double value) const
    {
        return bottom() - scale.fraction(value) * height;
    }
    // The value drawn at y: what a test reads a drawing back with.
    double valueAt(const Scale &scale, double y) const
    {
        return scale.low + (bottom() - y) / height * (scale.high - scale.low);
    }
};

// One column of a series as drawn: its place, and the y of its greatest, least and mean value.
struct ColumnShape {
    int column = 0;
    double left = 0, right = 0, centre = 0;
    double high = 0, low = 0, mean = 0; // y of the greatest (above), the least, the mean
    bool joined = false; // joined to the column before it with a value (no gap between)
    std::int64_t lowValue = 0, highValue = 0;
};

// The shapes of a series' columns, in column order.
std::vector<ColumnShape> columnShapes(
    const SeriesPicture &series, const Scale &scale, const Placement &placement);

} // namespace plot
