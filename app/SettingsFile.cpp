// SPDX-License-Identifier: MIT
#include "SettingsFile.h"

#include "OutputFile.h"

#include <cstdio>

QString settingsOrganisation()
{
    return QStringLiteral("relaymon");
}

QString settingsApplication()
{
    return QStringLiteral("relaymon");
}

bool mayKeep(const QSettings &settings, const char *what)
{
    const std::string file = settings.fileName().toStdString();
    if (const std::string why = output::refusal(file); !why.empty()) {
        std::fprintf(stderr, "relaymon: %s is not kept: %s: %s\n", what, file.c_str(), why.c_str());
        return false;
    }
    return true;
}
