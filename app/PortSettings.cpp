// SPDX-License-Identifier: MIT
#include "PortSettings.h"

#include "SettingsFile.h"

namespace {

const QString portKey = QStringLiteral("port");

} // namespace

std::string PortSettings::recall() const
{
    const std::unique_ptr<QSettings> settings = openSettings("the port chosen");
    return settings ? settings->value(portKey).toString().toStdString() : std::string();
}

void PortSettings::keep(const std::string &port)
{
    // Written to the file when the settings object goes, at once; the choice is made for this
    // run only when the file may not take it.
    if (const std::unique_ptr<QSettings> settings = openSettings("the port chosen"))
        settings->setValue(portKey, QString::fromStdString(port));
}
