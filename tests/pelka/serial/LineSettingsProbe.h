// Reads back what the kernel holds for a terminal device, including rates
// that only termios2 can express.
#pragma once

#include <string>

struct ProbedLine {
    bool ok = false;
    unsigned outputRate = 0;
    bool twoStopBits = false;
    bool hardwareFlow = false;
    bool raw = false;         // no line editing, echo, signals or output processing
    bool parityCheck = false; // INPCK
    bool softwareFlow = false;
};

ProbedLine ProbeLine(const std::string& device);
