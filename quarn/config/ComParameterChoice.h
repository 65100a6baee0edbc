// What the COM parameter dialog returns: the four sets as edited, the active
// one, and the devices chosen for ports. The dialog edits a copy; the caller
// closes the line and applies the choice.
#pragma once

#include "config/ComParameterSet.h"

#include <string>

namespace quarn {

struct Settings;

struct ComParameterChoice {
    ComParameterSet Sets[4] = {};
    int WhichSetting = 4;
    // Device path chosen per port (index 1 ... 99): empty = not chosen, keep
    // the port table's entry; "-" = the port's default (entry removed).
    std::string Devices[100];
};

// Copies the sets and the active one into the settings and maps the chosen
// devices in the settings' port section and in Pelka's port table.
void ApplyComParameterChoice(const ComParameterChoice& choice, Settings& settings);

} // namespace quarn
