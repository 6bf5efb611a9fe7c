// SPDX-License-Identifier: MIT
#include "KeptTrend.h"

namespace {

// Keeps the trend's open state, size and span as separate DWORD values under one registry key of
// the current user, and reads them back one by one, so that a value missing or of another type
// costs only itself.
bool recallNumber(const wchar_t *value, DWORD &number)
{
    DWORD bytes = sizeof number;
    return RegGetValueW(
               HKEY_CURRENT_USER, KeptTrend::key, value, RRF_RT_REG_DWORD, nullptr, &number, &bytes)
        == ERROR_SUCCESS;
}

void keepNumber(const wchar_t *value, DWORD number)
{
    RegSetKeyValueW(HKEY_CURRENT_USER, KeptTrend::key, value, REG_DWORD, &number, sizeof number);
}

// A number kept as a whole number of pixels or minutes: larger ones are no size and no span.
int recallWhole(const wchar_t *value, int otherwise)
{
    DWORD number = 0;
    // The limit also turns away a negative number written as a DWORD: -1 reads back as 0xFFFFFFFF
    // and gives otherwise.
    return recallNumber(value, number) && number < 0x8000 ? int(number) : otherwise;
}

} // namespace

trend::Settings KeptTrend::recall() const
{
    const trend::Settings defaults;
    trend::Settings kept;
    DWORD open = 0;
    // With no value kept, the trend counts as closed, whatever the defaults say.
    kept.open = recallNumber(openValue, open) && open != 0;
    kept.size.width = recallWhole(widthValue, defaults.size.width);
    kept.size.height = recallWhole(heightValue, defaults.size.height);
    // A number within range can still match no span; the default then stands in.
    kept.span
        = trend::spanOfMinutes(recallWhole(spanValue, int(defaults.span))).value_or(defaults.span);
    return kept.sanitized();
}

void KeptTrend::keep(const trend::Settings &settings)
{
    keepNumber(openValue, settings.open ? 1 : 0);
    keepNumber(widthValue, DWORD(settings.size.width));
    keepNumber(heightValue, DWORD(settings.size.height));
    keepNumber(spanValue, DWORD(settings.span));
}
