// Pelka's texts go out through C buffers of the caller's size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace pelka {

// Copies full into text (size bytes, size >= 1), cut to fit and 0-terminated;
// a cut never splits a UTF-8 character in two.
inline void CopyCutText(const std::string& full, char* text, int size) {
    size_t n = std::min(full.size(), static_cast<size_t>(size) - 1);
    if (n < full.size())
        while (n > 0 && (static_cast<uint8_t>(full[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(text, full.data(), n);
    text[n] = 0;
}

} // namespace pelka
