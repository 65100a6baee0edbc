/*
 * Turns the slave-test switch in Pelka's global test-option record on and off and reads it back,
 * and reports a title warning only when that switch is on together with any fault flag or the
 * break option.
 */
#include "config/SlaveTestSwitch.h"

#include "pelka/Pelka.h"

#include <cstdint>
#include <cstring>

namespace quarn {

void EnableSlaveTestOptions(bool on) {
    PelkaTestOption.TestOptionEnable = on ? 1 : 0;
}

bool SlaveTestOptionsEnabled() {
    return PelkaTestOption.TestOptionEnable != 0;
}

bool SlaveTestFaultActive() {
    // The record is 26 words: the switch, the 24 fault flags, BreakOption.
    int32_t fields[26];
    // The record is read as plain words, so this check stops the build if its size ever differs
    // from 26 words.
    static_assert(sizeof fields == sizeof PelkaTestOption);
    std::memcpy(fields, &PelkaTestOption, sizeof fields);
    bool anyFault = false;
    for (int i = 1; i < 26; ++i)
        anyFault = anyFault || fields[i] != 0;
    return fields[0] != 0 && anyFault;
}

} // namespace quarn
