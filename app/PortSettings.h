// SPDX-License-Identifier: MIT
#pragma once

#include "PortChoice.h"

// The operator's choice of port, kept in the user's own settings file (SettingsFile.h):
// ~/.config/relaymon/relaymon.conf (under $XDG_CONFIG_HOME where set).
class PortSettings : public PortMemory {
public:
    std::string recall() const override;
    void keep(const std::string &port) override;
};
