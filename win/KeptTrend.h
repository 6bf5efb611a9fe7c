// SPDX-License-Identifier: MIT
#pragma once

#include "TrendSettings.h"

#include <windows.h>

// The trend's settings kept for the user beside the port choice, as values of
// HKEY_CURRENT_USER\Software\relaymon: whether it was open, the size of its inner area and the
// minutes it spans. The size is kept in the layout's own pixels (the window's pixels over the
// window's scale), so that on a monitor of another resolution the window keeps its proportions
// to its text.
class KeptTrend : public trend::TrendMemory {
public:
    // What was kept; a value missing or of the wrong type counts as not kept, and what cannot be
    // a size or a span gives the default (trend::Settings::sanitized).
    trend::Settings recall() const override;
    // A value that cannot be kept is only lost for the next start: nothing to tell anyone.
    void keep(const trend::Settings &settings) override;

    static constexpr const wchar_t *key = L"Software\\relaymon";
    static constexpr const wchar_t *openValue = L"TrendOpen";
    static constexpr const wchar_t *widthValue = L"TrendWidth";
    static constexpr const wchar_t *heightValue = L"TrendHeight";
    static constexpr const wchar_t *spanValue = L"TrendMinutes";
};
