// Where a window stood, as the settings file keeps it.
#pragma once

#include <cstdint>

namespace quarn {

// The fields of a window-placement record; Length -1 = nothing stored.
struct WindowPlacement {
    int32_t Length = -1, Flags = -1, ShowCmd = -1, MinX = -1, MinY = -1, MaxX = -1, MaxY = -1,
            NormalTop = -1, NormalBottom = -1, NormalLeft = -1, NormalRight = -1;
    bool Stored() const { return Length != -1; }
};

} // namespace quarn
