// SPDX-License-Identifier: MIT
#include "PortSettings.h"

#include <QSettings>

namespace {

const QString organisation = QStringLiteral("relaymon");
const QString application = QStringLiteral("relaymon");
const QString portKey = QStringLiteral("port");

} // namespace

std::string PortSettings::recall() const
{
    return QSettings(organisation, application).value(portKey).toString().toStdString();
}

void PortSettings::keep(const std::string &port)
{
    // Written to the file when the settings object goes, at once.
    QSettings(organisation, application).setValue(portKey, QString::fromStdString(port));
}
