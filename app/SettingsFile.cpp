// SPDX-License-Identifier: MIT
#include "SettingsFile.h"

#include "OutputFile.h"

#include <QStandardPaths>

#include <cstdio>

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/relaymon/relaymon.conf");
}

std::unique_ptr<QSettings> openSettings(const char *what)
{
    const QString file = settingsFile();
    const std::string name = file.toStdString();
    if (const std::string why = output::refusal(name); !why.empty()) {
        std::fprintf(stderr, "relaymon: %s is not kept: %s: %s\n", what, name.c_str(), why.c_str());
        return nullptr;
    }
    // The file itself, in the format Qt keeps user settings in on this system: no other file
    // Qt would look in for defaults is opened.
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
