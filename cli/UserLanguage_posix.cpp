// SPDX-License-Identifier: MIT
#include "UserLanguage.h"

#include <cstdlib>

// Picks the report language from the environment; a variable set but empty is passed over.
Language userLanguage()
{
    for (const char *name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char *value = std::getenv(name);
        if (value && *value)
            return languageOfLocale(value);
    }
    return Language::en;
}
