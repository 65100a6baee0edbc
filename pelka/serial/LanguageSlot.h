// The column of Pelka's text tables for the current language setting.
#pragma once

#include "pelka/Pelka.h"

namespace pelka {

// PelkaLanguage is written by the program from its settings file; a value
// outside the three slots reads as English rather than indexing past a table.
inline int LanguageSlot() {
    const int32_t language = PelkaLanguage;
    return language >= 0 && language <= 2 ? static_cast<int>(language) : 0;
}

} // namespace pelka
