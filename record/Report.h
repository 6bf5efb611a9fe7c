// SPDX-License-Identifier: MIT
#pragma once

// A record turned into a page a technician can hand over: one self-contained HTML file (no
// script, nothing fetched; the plots are inline SVG) that prints on A4, in English or Russian.

#include "RecordSummary.h"
#include "ReportTexts.h"

#include <string>
#include <vector>

struct ReportOptions {
    std::string logName; // what the page calls the log: its file name
    std::string title; // at the top; empty: "Relay record: " and the log's name
    std::vector<std::string> notes; // under the title, one a line: the relay, the site, who
    Language language = Language::en;
};

std::string htmlReport(const RecordSummary &summary, const ReportOptions &options);
