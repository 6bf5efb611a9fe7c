// SPDX-License-Identifier: MIT
#include "TrendSettings.h"

namespace {

// RRF_RT_REG_DWORD makes the read fail on a value of another type, so callers use number only
// after a true result.
bool recallNumber(const wchar_t *value, DWORD &number)
{
    DWORD bytes = sizeof number;
    return RegGetValueW(HKEY_CURRENT_USER, TrendSettings::key, value, RRF_RT_REG_DWORD, nullptr,
               &number, &bytes)
        == ERROR_SUCCESS;
}

void keepNumber(const wchar_t *value, DWORD number)
{
    // Creates the key when it is not there yet, so the first value kept needs no setup.
    RegSetKeyValueW(
        HKEY_CURRENT_USER, TrendSettings::key, value, REG_DWORD, &number, sizeof number);
}

} // namespace

TrendState TrendSettings::recall() const
{
    TrendState state;
    DWORD number = 0;
    state.open = recallNumber(openValue, number) && number != 0;
    DWORD width = 0, height = 0;
    // Width and height count only as a pair: 800 with a height of 0 or 32768 leaves size at {0,
    // 0}. The bound also keeps the casts to LONG from turning negative.
    if (recallNumber(widthValue, width) && recallNumber(heightValue, height) && width > 0
        && height > 0 && width < 0x8000 && height < 0x8000)
        state.size = { LONG(width), LONG(height) };
    if (recallNumber(spanValue, number) && number < 0x8000)
        state.spanMinutes = int(number);
    return state;
}

void TrendSettings::keepOpen(bool open)
{
    keepNumber(openValue, open ? 1 : 0);
}

void TrendSettings::keepSize(SIZE size)
{
    keepNumber(widthValue, DWORD(size.cx));
    keepNumber(heightValue, DWORD(size.cy));
}

void TrendSettings::keepSpan(int minutes)
{
    // A negative count would wrap to a large DWORD, -1 to 0xFFFFFFFF, which recall() then ignores.
    keepNumber(spanValue, DWORD(minutes));
}
