#include "config/ComActivation.h"

#include "pelka/MBLayer7.h"

#include <algorithm>

namespace quarn {

ActivationResult ActivateComSet(std::unique_ptr<MBLayer7>& protocol, int selection,
                                const ComParameterSet (&sets)[4], bool cpuRepeaterMode,
                                int& whichSetting, int& attemptCount) {
    ActivationResult result;
    if (selection > 4) return result;
    result.done = true;
    whichSetting = selection;

    // The old object goes first: its destructor ends the workers and closes
    // the port, which the new object may want to open again.
    protocol.reset();
    protocol = std::make_unique<MBLayer7>();
    MBLayer1& line = protocol->Layer2.Layer1;

    if (selection >= 0 && selection <= 3) {
        const ComParameterSet& set = sets[selection];
        if (line.CInit(set.COMPort, set.Baudrate, set.Databits, set.Stopbits, set.Parity, set.RTS,
                       set.DTR, set.HighSpeed) != 0) {
            int to = set.TimeoutAnswerOffset;
            int tb = set.TimeoutByte;
            if (cpuRepeaterMode) {
                to = std::max(to, kRepeaterMinTimeoutOffset);
                tb = std::max(tb, kRepeaterMinTimeoutByte);
            }
            line.MInit(set.TimeoutAnswer, to, tb, set.DeadTime, set.TimeoutParam, set.FIFOOn);
            attemptCount = set.Retries;
            result.comOn = true;
        }
    }
    if (cpuRepeaterMode) line.RepeaterFraming = 1;
    return result;
}

} // namespace quarn
