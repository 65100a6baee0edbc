// The "Enable Slave Test Options" switch of the Options menu. Pelka's option
// records are written by the settings layer only; this is the one switch
// that changes them outside an option dialog.
#pragma once

namespace quarn {

void EnableSlaveTestOptions(bool on);
bool SlaveTestOptionsEnabled();
// The switch is on and at least one fault (or the break option) is chosen:
// the window's title warns.
bool SlaveTestFaultActive();

} // namespace quarn
