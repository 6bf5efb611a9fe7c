// SPDX-License-Identifier: MIT
#include "KeptTrend.h"

#include "SettingsFile.h"

namespace {

// Keeps the trend window's state under four keys that recall() and keep() share, so a renamed key
// leaves the value stored before unread and its default in use.
const QString openKey = QStringLiteral("trend/open");
const QString widthKey = QStringLiteral("trend/width");
const QString heightKey = QStringLiteral("trend/height");
const QString spanKey = QStringLiteral("trend/span"); // minutes

} // namespace

trend::Settings KeptTrend::recall() const
{
    const trend::Settings defaults;
    const std::unique_ptr<QSettings> file = openSettings("the trend's window");
    if (!file)
        return defaults;
    const QSettings &settings = *file;
    trend::Settings kept;
    kept.open = settings.value(openKey, defaults.open).toBool();
    kept.size.width = settings.value(widthKey, defaults.size.width).toInt();
    kept.size.height = settings.value(heightKey, defaults.size.height).toInt();
    // A number that is no known span, or text that is no number (read as 0), goes through
    // spanOfMinutes() and falls back to the default if refused.
    kept.span = trend::spanOfMinutes(settings.value(spanKey, int(defaults.span)).toInt())
                    .value_or(defaults.span);
    return kept.sanitized();
}

void KeptTrend::keep(const trend::Settings &kept)
{
    const std::unique_ptr<QSettings> settings = openSettings("the trend's window");
    // With no settings file the state is dropped silently; the next recall() then finds nothing
    // new.
    if (!settings)
        return;
    settings->setValue(openKey, kept.open);
    settings->setValue(widthKey, kept.size.width);
    settings->setValue(heightKey, kept.size.height);
    settings->setValue(spanKey, int(kept.span));
}
