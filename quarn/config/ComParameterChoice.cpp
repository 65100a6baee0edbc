/*
 * Writes a COM parameter choice into the settings and registers the chosen port devices in the
 * library's port table.
 */
#include "config/ComParameterChoice.h"

#include "config/Settings.h"
#include "pelka/Pelka.h"

#include <algorithm>

namespace quarn {

void ApplyComParameterChoice(const ComParameterChoice& choice, Settings& settings) {
    std::copy(std::begin(choice.Sets), std::end(choice.Sets), std::begin(settings.Com));
    settings.WhichSetting = choice.WhichSetting;
    // Ports 1 … kMaxSerialPort are visited, so Devices[0] is never read; "-" stores an empty entry
    // and passes nullptr to MBSetPortDevice.
    for (int p = 1; p <= kMaxSerialPort; ++p) {
        const std::string& device = choice.Devices[p];
        if (device.empty()) continue;
        const bool byDefault = device == "-";
        settings.SerialPorts[p] = byDefault ? std::string() : device;
        MBSetPortDevice(p, byDefault ? nullptr : device.c_str());
    }
}

} // namespace quarn
