// SPDX-License-Identifier: MIT
#pragma once

// The trend window as both windows offer it: its entry in the port menu, its title, and what is
// kept of it per user from one run to the next (whether it was open at exit, its size, its
// span), each window keeping it by its own means (Qt's settings, the registry).

#include "TrendCanvas.h"
#include "TrendView.h"

#include <optional>

namespace trend {

// The port menu's entry, after "Record to file…" and "Stop recording".
inline constexpr const char *trendMenuText = "Trend…";
inline constexpr const char *trendWindowTitle = "Trend";
// The screen reader's name of the drawing, and the span's chooser.
inline constexpr const char *trendPlotName = "Voltage, current and relay flags over time";
inline constexpr const char *trendSpanName = "Time shown";

struct Settings {
    bool open = false; // open when the program last ended: opened again at start
    Size size { 760, 560 }; // of the window's inner area
    Span span = Span::fiveMinutes;

    // A size the window can take: what was kept, unless it is smaller than smallest or larger
    // than largest (a settings file from another screen, edited by hand), then the default.
    static constexpr Size smallest { 480, 360 };
    static constexpr Size largest { 16384, 16384 };
    Settings sanitized() const;
    bool operator==(const Settings &o) const
    {
        return open == o.open && size == o.size && span == o.span;
    }
};

// The span of a count of minutes, or none for any other count.
std::optional<Span> spanOfMinutes(long long minutes);

class TrendMemory {
public:
    virtual ~TrendMemory() = default;
    // What was kept; the defaults when nothing was.
    virtual Settings recall() const = 0;
    virtual void keep(const Settings &settings) = 0;
};

} // namespace trend
