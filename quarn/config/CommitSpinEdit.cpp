#include "config/CommitSpinEdit.h"

#include <cstdint>
#include <string>

namespace quarn {

namespace {
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
} // namespace

int CommitSpinEdit(std::string_view text, int lower, int upper, int step) {
    if (text.size() > 499) text = text.substr(0, 499);
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '-') kept += c;

    // The integer at the start: an optional minus, then digits. Saturates
    // instead of overflowing.
    std::size_t i = 0;
    bool negative = false;
    if (i < kept.size() && kept[i] == '-') {
        negative = true;
        ++i;
    }
    int64_t v = 0;
    for (; i < kept.size() && kept[i] >= '0' && kept[i] <= '9'; ++i) {
        if (v < (int64_t{1} << 40)) v = v * 10 + (kept[i] - '0');
    }
    if (negative) v = -v;

    if (upper < lower) upper = lower;
    if (v < lower) v = lower;
    if (v > upper) v = upper;
    if (step > 1 && v % step != 0) {
        int64_t down = FloorDiv(v, step) * step;
        int64_t up = down + step;
        // Rounding up must not leave the range: a value on (or whose next
        // multiple lies beyond) the upper bound goes down instead.
        v = (v == upper || up > upper) ? down : up;
        if (v < lower) v = lower;
    }
    return static_cast<int>(v);
}

} // namespace quarn
