// SPDX-License-Identifier: MIT
#pragma once

#include "PortChoice.h"

// The operator's choice of port, kept for the user in the registry: the value "Port" of
// HKEY_CURRENT_USER\Software\relaymon.
class PortSettings : public PortMemory {
public:
    std::string recall() const override;
    void keep(const std::string &port) override;

    static constexpr const wchar_t *key = L"Software\\relaymon";
    static constexpr const wchar_t *value = L"Port";
};
