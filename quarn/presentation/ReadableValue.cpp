/*
 * Reads a plain decimal value and scales it by the multiplier word and unit prefix found in a VIB
 * text. For display it then shifts energy and power back to k or M. ScaledValueOf does the parsing
 * with ReadDecimal and PrefixFactor, and ReadableValue prints the result with up to ten
 * significant digits.
 */
#include "presentation/ReadableValue.h"

#include "base/TextBasics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quarn {

namespace {

// A plain decimal: optional sign, digits, optionally "." and digits. BCD
// values keep their leading zeros ("0645").
bool ReadDecimal(std::string_view s, double& value) {
    // Accepts "0645", "-1.5", "12." and ".5"; rejects "+", "1e3" and anything with text after the
    // number, since every character must be consumed.
    s = Trim(s);
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            ++digits;
    if (digits == 0 || i != s.size()) return false;
    value = std::strtod(std::string(s).c_str(), nullptr);
    return true;
}

// The units whose prefix is taken off; "m3", "m" (minutes) and "h" have none.
bool PrefixedUnit(std::string_view rest) {
    const std::string_view base = rest.substr(0, rest.find('/'));
    for (std::string_view unit : {"Wh", "W", "J", "°C", "K", "l", "g", "bar", "V", "A"})
        if (base == unit) return true;
    return false;
}

// Takes a known prefix off unit only when what remains is one of the prefixed units. "m°C" gives
// 1e-3 and "°C", and "MWh" gives 1e6 and "Wh", while "m3" keeps its unit with factor 1. The length
// check keeps a lone "K" or "m" as the unit.
double PrefixFactor(std::string_view& unit) {
    static const struct {
        std::string_view prefix;
        double factor;
    } kPrefixes[] = {{"µ", 1e-6}, {"m", 1e-3}, {"k", 1e3}, {"K", 1e3}, {"M", 1e6}, {"G", 1e9}};
    for (const auto& p : kPrefixes)
        if (unit.size() > p.prefix.size() && unit.substr(0, p.prefix.size()) == p.prefix &&
            PrefixedUnit(unit.substr(p.prefix.size()))) {
            unit.remove_prefix(p.prefix.size());
            return p.factor;
        }
    return 1;
}

std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

} // namespace

std::optional<ScaledReading> ScaledValueOf(std::string_view vibText, std::string_view valueText) {
    double value = 0;
    if (!ReadDecimal(valueText, value)) return std::nullopt;
    // The last '[' and the first ']' after it delimit the unit.
    const size_t open = vibText.rfind('[');
    const size_t close = vibText.find(']', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    std::string_view unit = vibText.substr(open + 1, close - open - 1);
    if (unit.empty()) return std::nullopt;
    // "Flow Temperature 100 [m°C]": the word before the bracket may be the
    // multiplier.
    double multiplier = 1;
    const std::string_view before = Trim(vibText.substr(0, open));
    const size_t blank = before.find_last_of(" \t");
    const std::string_view last =
        blank == std::string_view::npos ? before : before.substr(blank + 1);
    // A multiplier of zero, or a word that is no number, leaves 1. For example, "Flow Temperature
    // 100 [m°C]" with "0645" gives 645 × 100 × 1e-3 = 64.5 °C.
    double m = 0;
    if (ReadDecimal(last, m) && m != 0) multiplier = m;
    ScaledReading r;
    r.Value = value * multiplier * PrefixFactor(unit);
    r.Unit.assign(unit);
    return r;
}

std::string ReadableValue(std::string_view vibText, std::string_view valueText) {
    std::optional<ScaledReading> r = ScaledValueOf(vibText, valueText);
    if (!r) return {};
    double v = r->Value;
    std::string shownUnit = std::move(r->Unit);
    // Energy and power read best in k and M once they grow.
    if (shownUnit == "Wh" || shownUnit == "W" || shownUnit == "J") {
        // For example, 1200 Wh becomes 1.2 kWh and 2500000 W becomes 2.5 MW; the thresholds
        // compare magnitudes, so negative values scale too.
        if (std::fabs(v) >= 1e6) {
            v /= 1e6;
            shownUnit.insert(0, "M");
        } else if (std::fabs(v) >= 1e3) {
            v /= 1e3;
            shownUnit.insert(0, "k");
        }
    }
    return Number(v) + " " + shownUnit;
}

} // namespace quarn
