// SPDX-License-Identifier: MIT
#include "TrendSettings.h"

namespace trend {

// Swaps kept values the window can't take for their defaults, size and span separately, using for
// the span the same lookup that turns minutes into a Span.
Settings Settings::sanitized() const
{
    Settings settings = *this;
    const auto within = [](int value, int low, int high) {
        return value >= low && value <= high;
    };
    // One side out of range drops both: 700 by 200 becomes 760 by 560.
    if (!within(size.width, smallest.width, largest.width)
        || !within(size.height, smallest.height, largest.height))
        settings.size = Settings().size;
    if (!spanOfMinutes(int(span)))
        settings.span = Settings().span;
    return settings;
}

std::optional<Span> spanOfMinutes(long long minutes)
{
    for (Span span : spans) {
        if (int(span) == minutes)
            return span;
    }
    return std::nullopt;
}

} // namespace trend
