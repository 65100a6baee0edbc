// The operating mode of the program: the window's Mode menu, the engine and
// the CPU-repeater list all speak of it in this one type.
#pragma once

#include <cstdint>

namespace quarn {

// The numbers are what the settings file keeps under WhichMode.
enum class ProgramMode : int32_t { Master = 0, Slave = 4, Repeater = 5 };

} // namespace quarn
