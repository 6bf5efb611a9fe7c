// SPDX-License-Identifier: MIT
#pragma once

// A record turned into a page a person would rather look at than read: one self-contained
// HTML file (no script, nothing fetched; the plots are inline SVG) that prints on A4.

#include "LogReader.h"

#include <string>
#include <vector>

// The plots are drawn this many columns wide: each column shows the least and the greatest
// value of the frames that fall in it, so a day of frames costs no more than a minute of them.
constexpr int reportPlotColumns = 800;

// Time between two rows beyond which the record has a gap (a device that went away, a paused
// watch): the larger of this and five times the usual time between rows.
constexpr long long reportShortestGapMs = 2000;

// The rows of one log, as readLog returns them; name is what the page calls the log (its file
// name). Rows need not hold a frame; an empty log gives a page that says so.
std::string htmlReport(const std::vector<LogRow> &rows, const std::string &name);
