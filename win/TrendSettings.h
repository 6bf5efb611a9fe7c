// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// The trend window's state, kept for the user beside the port choice, as values of
// HKEY_CURRENT_USER\Software\relaymon: whether it was open, its size, and the minutes it spans.
// The size is kept in the layout's own pixels (the window's pixels over the window's scale), so
// that on a monitor of another resolution the window keeps its proportions to its text.
struct TrendState {
    bool open = false;
    SIZE size {}; // {0, 0} when none was kept
    int spanMinutes = 0; // 0 when none was kept
};

class TrendSettings {
public:
    // What was kept; a value missing or of the wrong type counts as not kept.
    TrendState recall() const;
    // A value that cannot be kept is only lost for the next start: nothing to tell anyone.
    void keepOpen(bool open);
    void keepSize(SIZE size);
    void keepSpan(int minutes);

    static constexpr const wchar_t *key = L"Software\\relaymon";
    static constexpr const wchar_t *openValue = L"TrendOpen";
    static constexpr const wchar_t *widthValue = L"TrendWidth";
    static constexpr const wchar_t *heightValue = L"TrendHeight";
    static constexpr const wchar_t *spanValue = L"TrendMinutes";
};
