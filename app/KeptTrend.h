// SPDX-License-Identifier: MIT
#pragma once

#include "TrendSettings.h"

// The trend window's settings (open at exit, size, span), kept in the user's own settings file
// beside the port chosen (SettingsFile.h), under the same rule for every write.
class KeptTrend : public trend::TrendMemory {
public:
    trend::Settings recall() const override;
    void keep(const trend::Settings &settings) override;
};
