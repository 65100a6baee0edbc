/*
 * Turns bytes into spaced upper-case hex and gives the local time of day with milliseconds, for
 * trace lines.
 */
#include "TraceText.h"

#include <cstdio>
#include <ctime>

namespace mbussim {

std::string HexText(const uint8_t* data, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // Only bytes after the first get a leading blank, so the text has no trailing space.
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

std::string WallClock() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  ts.tv_nsec / 1000000L);
    return b;
}

} // namespace mbussim
