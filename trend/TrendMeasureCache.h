// SPDX-License-Identifier: MIT
#pragma once

// The widths of the trend's texts, measured once. Each update lays the trend out and builds its
// scene anew, and asks the width of every name, value, key and time it shows; most of them are
// the same from one update to the next, and a toolkit shapes a text each time it is asked
// (QFontMetrics, GetTextExtentPoint32W). So View asks through this: a text's width is asked of
// the window's measure the first time only. When the font changes, forget() drops what was kept.

#include "TrendCanvas.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace trend {

class MeasureCache : public TextMeasure {
public:
    // measure outlives the cache.
    explicit MeasureCache(const TextMeasure &measure)
        : m_measure(measure)
    {
    }

    int textWidth(const std::string &text) const override;
    int lineHeight() const override;
    // The font the measure measures in changed.
    void forget();

    // Texts kept at the most: the times under the axis are new as it moves on, so what is kept
    // is dropped whole when it grows past this, and measured again as it comes.
    static constexpr std::size_t mostTexts = 512;

private:
    const TextMeasure &m_measure;
    mutable std::unordered_map<std::string, int> m_widths;
    mutable std::optional<int> m_lineHeight;
};

} // namespace trend
