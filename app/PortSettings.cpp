// SPDX-License-Identifier: MIT
#include "PortSettings.h"

#include "SettingsFile.h"

namespace {

const QString portKey = QStringLiteral("port");

} // namespace

std::string PortSettings::recall() const
{
    return QSettings(settingsOrganisation(), settingsApplication())
        .value(portKey)
        .toString()
        .toStdString();
}

void PortSettings::keep(const std::string &port)
{
    // Written to the file when the settings object goes, at once; the choice is made for this
    // run only when the file may not take it.
    QSettings settings(settingsOrganisation(), settingsApplication());
    if (mayKeep(settings, "the port chosen"))
        settings.setValue(portKey, QString::fromStdString(port));
}
