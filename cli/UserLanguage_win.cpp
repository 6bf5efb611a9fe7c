// SPDX-License-Identifier: MIT
#include "UserLanguage.h"

#include <windows.h>

// Compares only the primary language, so every regional variant of Russian matches.
Language userLanguage()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN ? Language::ru : Language::en;
}
