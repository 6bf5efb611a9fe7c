// SPDX-License-Identifier: MIT
#include "PortSettings.h"

#include "OutputFile.h"

#include <QSettings>

#include <cstdio>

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
    // Written to the file when the settings object goes, at once. The file is judged by the
    // output rule first: Qt writes in place where it cannot put a new file beside the old one,
    // and a settings file that is no regular file (a link to a serial port, a FIFO) must never
    // take the text. The choice is then not kept, and that is said.
    QSettings settings(organisation, application);
    const std::string file = settings.fileName().toStdString();
    if (const std::string why = output::refusal(file); !why.empty()) {
        std::fprintf(
            stderr, "relaymon: the port chosen is not kept: %s: %s\n", file.c_str(), why.c_str());
        return;
    }
    settings.setValue(portKey, QString::fromStdString(port));
}
