// What --trace prints beside the bytes, shared by the bus and the devices in
// front of it so their lines look the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mbussim {

// "68 03 03 68 …": the bytes as upper-case hex pairs, one blank between.
std::string HexText(const uint8_t* data, size_t n);
// The local time of day with milliseconds, "hh:mm:ss.mmm".
std::string WallClock();

} // namespace mbussim
