// SPDX-License-Identifier: MIT
#pragma once

// The report's plots: a record's picture (the plot model) drawn as inline SVG, one chart each
// for the voltage (with the setpoints and the calibration changes), the current and the relay
// flags, on one time axis.

#include "PlotModel.h"
#include "ReportTexts.h"

#include <string>

class ReportCharts {
public:
    ReportCharts(
        const plot::Picture &picture, const plot::TimeTicks &ticks, const ReportTexts &texts);

    std::string voltage() const;
    std::string current() const;
    // The nine flags with a name of their own always; the seven unnamed ones where they were
    // ever set. shown: how many are drawn.
    std::string flags(int *shown) const;

    // The SVG's own units: the page scales them to its width (about 190 mm on A4).
    static constexpr int width = 980;
    static constexpr int plotLeft = 90; // room for the flags' names
    static constexpr int plotWidth = 800;

private:
    const plot::Picture &m_picture;
    const plot::TimeTicks &m_ticks;
    const ReportTexts &m_texts;
};
