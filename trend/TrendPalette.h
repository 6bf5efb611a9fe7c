// SPDX-License-Identifier: MIT
#pragma once

// The colours a trend is drawn in. By default the report's: the phases in the colours of their
// bus bars, the setpoints, the flags and the gaps as the report's page shows them, on white. A
// window in a high-contrast theme (Windows' high contrast, a dark desktop) passes its own
// background and text colours, and every colour is made to stand out on that background.

#include "PlotModel.h"
#include "TrendCanvas.h"

#include <array>

namespace trend {

struct Palette {
    Colour background = 0xFFFFFF; // around and behind the charts
    Colour text = 0x111111;
    Colour grid = 0xDDDDDD; // the value axes' lines across a chart
    Colour axis = 0x444444; // a chart's time axis and its ticks
    Colour bandRow = 0xF4F4F4; // behind a flag's band
    Colour gap = plot::colours::gap; // columns without record
    Colour flagSet = plot::colours::flagSet;
    Colour umax = plot::colours::umax, umin = plot::colours::umin;
    Colour calibration = plot::colours::calibration;
    std::array<Colour, phases::count> phase = phases::colours; // A, B, C
    // A relay whose phase word takes more than three values: one trace.
    Colour singleTrace = phases::singleTrace;
    // How much of a trace's colour the shade of its columns' ranges takes (the rest is the
    // background), in per cent: the report's ranges are drawn at 30 % opacity.
    int rangeShadePercent = 30;

    // The report's colours (phases::colours, plot::colours): a palette as it is made.
    static Palette report() { return {}; }
    // For a high-contrast theme: background and text as the system gives them; the grid, the
    // rows and the gaps mixed from the two; every trace, setpoint, flag and mark in its report
    // colour moved towards the text colour until it stands out on the background at least
    // 4.5 : 1 (the contrast that legible text needs).
    static Palette highContrast(Colour background, Colour text);

    // The colour a trace of a picture is drawn in, given the report's colour of it: the same
    // for the report's palette; in a high-contrast one the matching colour of this palette.
    Colour of(Colour reportColour) const;
};

// mix(a, b, p): p per cent of a, the rest b.
Colour mix(Colour a, Colour b, int percentOfA);
// The contrast ratio of two colours as WCAG defines it: 1 to 21.
double contrast(Colour a, Colour b);

} // namespace trend
