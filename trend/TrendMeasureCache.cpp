// SPDX-License-Identifier: MIT
#include "TrendMeasureCache.h"

namespace trend {

// Answers text widths and the line height from what was measured before and asks the underlying
// measure only on a miss; a full width map is emptied before the new text is measured.
int MeasureCache::textWidth(const std::string &text) const
{
    if (const auto kept = m_widths.find(text); kept != m_widths.end())
        return kept->second;
    if (m_widths.size() >= mostTexts)
        m_widths.clear();
    const int width = m_measure.textWidth(text);
    m_widths.emplace(text, width);
    return width;
}

int MeasureCache::lineHeight() const
{
    if (!m_lineHeight)
        m_lineHeight = m_measure.lineHeight();
    return *m_lineHeight;
}

void MeasureCache::forget()
{
    m_widths.clear();
    m_lineHeight.reset();
}

} // namespace trend
