#include "base/HexInput.h"

#include "base/TextBasics.h"

namespace quarn {

bool ReadHexPair(std::string_view text, uint8_t& value) {
    if (text.empty()) return false;
    if (text.size() == 1) {
        value = static_cast<uint8_t>(0xF0 | HexDigitOrF(text[0]));
        return true;
    }
    value = static_cast<uint8_t>(HexDigitOrF(text[0]) * 16 + HexDigitOrF(text[1]));
    return true;
}

std::string NormalizeHexField(std::string_view text, int padTo) {
    std::string t(Trim(text));
    if (padTo > 0) {
        if (static_cast<int>(t.size()) > padTo) t.resize(static_cast<size_t>(padTo));
        while (static_cast<int>(t.size()) < padTo)
            t.push_back('F');
    } else if (t.empty()) {
        return "00";
    }
    std::string out;
    out.reserve(t.size() + 1);
    for (size_t i = 0; i < t.size(); i += 2) {
        // A pair that does not start with a hex digit does not parse and
        // gives 00; otherwise the lenient reading applies ("1G" -> 1F).
        uint8_t v = 0;
        if (HexDigitValue(t[i]) >= 0) ReadHexPair(std::string_view(t).substr(i, 2), v);
        AppendHex2(out, v);
    }
    // A lone last character becomes a whole byte (F0h + nibble); cut it back
    // to the field's width so a fixed-width field never grows.
    if (padTo > 0 && static_cast<int>(out.size()) > padTo) out.resize(static_cast<size_t>(padTo));
    return out;
}

} // namespace quarn
