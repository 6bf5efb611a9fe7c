// SPDX-License-Identifier: MIT
#include "KeptTrend.h"

#include "SettingsFile.h"

namespace {

const QString openKey = QStringLiteral("trend/open");
const QString widthKey = QStringLiteral("trend/width");
const QString heightKey = QStringLiteral("trend/height");
const QString spanKey = QStringLiteral("trend/span"); // minutes

} // namespace

trend::Settings KeptTrend::recall() const
{
    const QSettings settings(settingsOrganisation(), settingsApplication());
    const trend::Settings defaults;
    trend::Settings kept;
    kept.open = settings.value(openKey, defaults.open).toBool();
    kept.size.width = settings.value(widthKey, defaults.size.width).toInt();
    kept.size.height = settings.value(heightKey, defaults.size.height).toInt();
    kept.span = trend::spanOfMinutes(settings.value(spanKey, int(defaults.span)).toInt())
                    .value_or(defaults.span);
    return kept.sanitized();
}

void KeptTrend::keep(const trend::Settings &kept)
{
    QSettings settings(settingsOrganisation(), settingsApplication());
    if (!mayKeep(settings, "the trend's window"))
        return;
    settings.setValue(openKey, kept.open);
    settings.setValue(widthKey, kept.size.width);
    settings.setValue(heightKey, kept.size.height);
    settings.setValue(spanKey, int(kept.span));
}
