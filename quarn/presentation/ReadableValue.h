// A record's value as people read it: the raw value of the list ("0645")
// times the multiplier of its VIB text ("Flow Temperature 100 [m°C]") in
// the unit without its prefix where that reads better: "64.5 °C".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// "" when the value is no plain decimal number (dates, bytes, texts) or the
// VIB text names no unit in brackets.
std::string ReadableValue(std::string_view vibText, std::string_view valueText);

// The same value as a number in the unit without its prefix, with no
// reading-friendly k or M: "Energy 100 [Wh]" and "0012" give 1200 and "Wh".
// None where ReadableValue gives "".
struct ScaledReading {
    double Value = 0;
    std::string Unit;
};
std::optional<ScaledReading> ScaledValueOf(std::string_view vibText, std::string_view valueText);

} // namespace quarn
