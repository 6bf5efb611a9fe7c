// SPDX-License-Identifier: MIT
#include "PlotGeometry.h"

namespace plot {

// Turns each Range of a series into a ColumnShape by passing its column and values through the
// Placement. A column without a value has no Range, so column numbers may skip and an index in the
// result is not a column number.
std::vector<ColumnShape> columnShapes(
    const SeriesPicture &series, const Scale &scale, const Placement &placement)
{
    std::vector<ColumnShape> shapes;
    shapes.reserve(series.ranges.size());
    for (const Range &range : series.ranges) {
        ColumnShape shape;
        shape.column = range.column;
        shape.left = placement.columnLeft(range.column);
        // Computed just as the next column's left edge is, so neighbours meet exactly.
        shape.right = placement.columnLeft(range.column + 1);
        shape.centre = placement.centre(range.column);
        shape.high = placement.y(scale, double(range.high));
        shape.low = placement.y(scale, double(range.low));
        shape.mean = placement.y(scale, range.mean);
        shape.joined = range.joined;
        shape.lowValue = range.low;
        shape.highValue = range.high;
        shapes.push_back(shape);
    }
    return shapes;
}

} // namespace plot
